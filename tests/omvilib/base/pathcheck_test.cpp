#include "omvilib/base/pathcheck.h"

#include <gtest/gtest.h>

#include "support/log_lines.h"

// Control characters above ASCII (C1, U+0080..U+009F) are refused like those below it, and never reach a log line
// raw; other characters of UTF-8 names pass.
TEST(PathCheck, ControlCharactersOfEveryRange) {
    const struct {
        const char* name;
        bool control;
        const char* printable;
    } cases[] = {
        {"plain.png", false, "plain.png"},
        {"caf\xc3\xa9.png", false, "caf\xc3\xa9.png"},            // U+00E9
        {"\xc4\x8d\x65sen.png", false, "\xc4\x8d\x65sen.png"},    // U+010D, continuation byte 0x8d
        {"nb\xc2\xa0sp.png", false, "nb\xc2\xa0sp.png"},          // U+00A0, the first after C1
        {"zw\xe2\x80\x8bsp.png", false, "zw\xe2\x80\x8bsp.png"},  // U+200B
        {"nel\xc2\x85.png", true, "nel\\xc2\\x85.png"},           // U+0085
        {"csi\xc2\x9b[2J.png", true, "csi\\xc2\\x9b[2J.png"},     // U+009B
        {"pad\xc2\x80.png", true, "pad\\xc2\\x80.png"},           // U+0080
        {"raw\x9b[2J.png", true, "raw\\x9b[2J.png"},              // a stray C1 byte
        {"cut\xc2.png", false, "cut\xc2.png"},                    // a cut sequence, no control
        {"tab\t.png", true, "tab\\x09.png"},
        {"del\x7f.png", true, "del\\x7f.png"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(hasControlCharacter(c.name), c.control) << c.printable;
        EXPECT_EQ(printableName(c.name), c.printable);
        testing::internal::CaptureStderr();
        EXPECT_EQ(checkImageName(c.name), !c.control) << c.printable;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(countLinesStartingWith(err, std::string("ERROR : Refused unsafe name '") + c.printable + "'."),
                  c.control ? 1 : 0)
            << err;
    }
}
