/*
 * Checks the viewer's command-line handling in two ways. parse hands a word list straight to
 * parseCommandLine and inspects the returned status and the filled ViewerOptions. runViewer starts
 * the built viewer as a child process and inspects its exit status and output. A status of -1
 * means parsing succeeded and the viewer carries on; exitAfterHelp and exitWrongCommandLine end
 * it, and the process tests see those as exit codes 181 and 42. parseStartDate is checked on its
 * own under a fixed time zone.
 */
#include "omviviewer/rozidar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>

#include "support/process.h"
#include "support/tempdir.h"

namespace {

// Parses a command line in-process; returns the status parseCommandLine gave.
int parse(std::vector<std::string> words, ViewerOptions& options) {
    // The program name goes first so the real options start at argv[1], as they do when main
    // passes its arguments on.
    words.insert(words.begin(), "omviviewer");
    std::vector<char*> argv;
    // These pointers point into the strings held by words, which is not changed again before the
    // call, so they stay valid for the whole parse.
    for (auto& w : words) argv.push_back(&w[0]);
    // argc below counts only the words, which leaves this null as the terminator argv[argc].
    argv.push_back(nullptr);
    // Usage and error text go to stdout; capturing it and dropping it keeps the test log quiet.
    testing::internal::CaptureStdout();
    const int status = parseCommandLine(static_cast<int>(words.size()), argv.data(), options);
    testing::internal::GetCapturedStdout();
    return status;
}

// Runs the real viewer against a storage that does not exist, so nothing after the report can hang.
ProcessResult runViewer(std::vector<std::string> args) {
    // One directory serves every call, and the test never creates no-storage in it, so the storage
    // path names nothing.
    static TempDir dir;
    args.insert(args.begin(), builtProgram("omviviewer"));
    // Appended last so it overrides any --storage in args, since the last occurrence of an option
    // wins.
    args.push_back("--storage");
    args.push_back(dir.file("no-storage"));
    return runProcess(args, {"-DISPLAY"}, "", 60);
}

// Compared byte for byte, spacing included, with only the first line of the viewer's stdout.
constexpr const char* usageLine =
    "Usage: omvi-viewer [-h | --help] [--storage <storage-url>] [--start-track <filename>] [--fps <fps>] "
    "[--view-size <width> <height>][--rotation-speed <speed>] [--translation-speed <speed>][--far-plane <dist>] "
    "[--fog-size <dist>] [--start-gkr <x> <y> | --start-wgs84 <latitude> <longitude>] [--start-altitude <z>]\n";

// Compared as a prefix of stdout. With no --layers nothing follows the Visible layers header, and
// whatever the viewer prints after it is not checked.
constexpr const char* defaultReport =
    "OMVI Viewer configuration:\n"
    "  Quad loader loads quad height maps and textures.\n"
    "  Default detail level set: 0\n"
    "  Available layers: \n"
    "    - buildings\n"
    "    - places\n"
    "    - weather\n"
    "    - restaurants\n"
    "    - models\n"
    "    - surface-flood-mali-graben-1d-200-10\n"
    "    - vectors-flood-mali-graben-2d\n"
    "  Visible layers: \n";

}  // namespace

// Each row gives words and the status they must yield. Help wins on either side of a bad option.
// Each view size side must lie in 1..8192. Start coordinates and altitudes past the float range
// fail as infinity would, while ±3.4e38 still pass. A bad value fails even after an earlier good
// one. Bare words and --fps 0 are accepted.
TEST(CommandLine, StatusTable) {
    const struct {
        std::vector<std::string> words;
        int want;
    } cases[] = {
        {{}, -1},
        {{"-h", "--bogus"}, exitAfterHelp},
        {{"--bogus", "--help"}, exitAfterHelp},
        {{"--bogus"}, exitWrongCommandLine},
        {{"--fps"}, exitWrongCommandLine},
        {{"--fps", "many"}, exitWrongCommandLine},
        {{"--start-gkr", "1", "2", "--start-wgs84", "46", "15"}, exitWrongCommandLine},
        {{"--view-size", "640"}, exitWrongCommandLine},
        {{"--view-size", "0", "0"}, exitWrongCommandLine},
        {{"--view-size", "640", "-480"}, exitWrongCommandLine},
        {{"--view-size", "100000", "100000"}, exitWrongCommandLine},
        {{"--view-size", "8193", "600"}, exitWrongCommandLine},
        {{"--view-size", "800", "8193"}, exitWrongCommandLine},
        {{"--view-size", "8192", "8192"}, -1},
        {{"--view-size", "1", "1"}, -1},
        {{"--start-wgs84", "91", "200"}, exitWrongCommandLine},
        {{"--start-wgs84", "nan", "15"}, exitWrongCommandLine},
        {{"--start-wgs84", "46", "15"}, -1},
        // Beyond the float range a start point or altitude reads as infinite, as "inf" would.
        {{"--start-gkr", "inf", "5"}, exitWrongCommandLine},
        {{"--start-gkr", "1e300", "5"}, exitWrongCommandLine},
        {{"--start-gkr", "4e38", "80000"}, exitWrongCommandLine},
        {{"--start-gkr", "519500", "-4e38"}, exitWrongCommandLine},
        {{"--start-altitude", "1e300"}, exitWrongCommandLine},
        {{"--start-altitude", "-1e39"}, exitWrongCommandLine},
        {{"--start-altitude", "400", "--start-altitude", "1e300"}, exitWrongCommandLine},
        {{"--start-wgs84", "1e300", "15"}, exitWrongCommandLine},
        {{"--start-gkr", "3.4e38", "-3.4e38"}, -1},
        {{"--start-gkr", "519500", "80050", "--start-altitude", "400"}, -1},
        {{"--start-altitude", "-3.4e38"}, -1},
        {{"plainword"}, -1},
        {{"--fps", "0"}, -1},
    };
    for (const auto& c : cases) {
        // A fresh ViewerOptions for each row keeps one row's values from leaking into the next.
        ViewerOptions options;
        EXPECT_EQ(parse(c.words, options), c.want) << testing::PrintToString(c.words);
    }
}

TEST(CommandLine, DefaultsAndLastOccurrenceWins) {
    ViewerOptions defaults;
    ASSERT_EQ(parse({}, defaults), -1);
    EXPECT_EQ(defaults.storageUrl, std::string("http://") + "localhost:8080" + "/orvend-0.2.0/raw");
    EXPECT_EQ(defaults.fps, 30);
    EXPECT_EQ(defaults.viewWidth, 800);
    EXPECT_EQ(defaults.viewHeight, 600);
    EXPECT_FLOAT_EQ(defaults.rotationSpeed, 0.31415927f);
    EXPECT_FLOAT_EQ(defaults.translationSpeed, 10);
    EXPECT_FLOAT_EQ(defaults.farPlane, 50000);
    EXPECT_EQ(defaults.floodPath, ".");
    // With no --start-altitude the altitude is NaN, not zero.
    EXPECT_TRUE(std::isnan(defaults.startAltitude));
    EXPECT_FALSE(defaults.hasStartGkr || defaults.hasStartWgs84);

    ViewerOptions options;
    // The bare "word" between options is collected into remainingArgs and parsing goes on after
    // it; each repeated option keeps its last value.
    ASSERT_EQ(parse({"--fps", "10", "word", "--fps", "20", "--view-size", "1", "2", "--view-size", "3", "4",
                     "--start-wgs84", "46.5", "15.25", "--storage", "a", "--storage", "b"},
                    options),
              -1);
    EXPECT_EQ(options.fps, 20);
    EXPECT_EQ(options.viewWidth, 3);
    EXPECT_EQ(options.viewHeight, 4);
    EXPECT_TRUE(options.hasStartWgs84);
    EXPECT_FLOAT_EQ(options.startLatitude, 46.5f);
    EXPECT_FLOAT_EQ(options.startLongitude, 15.25f);
    EXPECT_EQ(options.storageUrl, "b");
    EXPECT_EQ(options.remainingArgs, std::vector<std::string>{"word"});
}

TEST(CommandLine, StartDatesAreLocalTime) {
    // setenv may invalidate the pointer getenv returned, so its text is copied before TZ is
    // changed.
    const char* saved = std::getenv("TZ");
    const std::string savedValue = saved ? saved : "";
    setenv("TZ", "UTC", 1);
    // tzset makes the C library reread TZ, so the expected epoch values hold on any machine.
    tzset();
    const time_t now = 1000;
    const struct {
        const char* text;
        time_t want;
    } cases[] = {
        {"20080615-1230", 1213533000},
        {"20081315-0000", 1231977600},  // month 13 is January of the next year
        {"2008061", now},
        {"letters", now},
    };
    // A warning on stderr is expected exactly for the rows whose result is now, which are the
    // malformed ones.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        EXPECT_EQ(parseStartDate(c.text, now), c.want) << c.text;
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, c.want == now ? "Warning : Wrong date string: using current time as start date.\n" : "")
            << c.text;
    }
    // An unset TZ is restored as unset rather than as an empty value, which the C library does not
    // treat the same way.
    if (saved) {
        setenv("TZ", savedValue.c_str(), 1);
    } else {
        unsetenv("TZ");
    }
    tzset();
}

TEST(ViewerProcess, HelpPrintsTheUsageAndExits181) {
    // --nonsense comes before -h to show that help is still chosen over an unknown option.
    const ProcessResult r = runViewer({"--nonsense", "-h"});
    EXPECT_EQ(r.exitStatus, 181);
    // If stdout has no newline, find gives npos and npos + 1 wraps to 0, so the comparison sees an
    // empty string and fails instead of throwing.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), usageLine);
    EXPECT_NE(r.out.find("  -h or --help      Displays this message.\n"), std::string::npos);
}

TEST(ViewerProcess, WrongCommandLinesExit42WithTheParsersMessages) {
    ProcessResult r = runViewer({"--start-gkr", "1", "2", "--start-wgs84", "46", "15"});
    EXPECT_EQ(r.exitStatus, 42);
    EXPECT_NE(r.out.find("You may only set starting location in Gauss-Krueger or WGS-84 coordinates, not both!"),
              std::string::npos);
    // The report is absent because a wrong command line ends the viewer before it reports its
    // configuration.
    EXPECT_EQ(r.out.find("OMVI Viewer configuration:"), std::string::npos);

    r = runViewer({"--view-size", "0", "0"});
    EXPECT_EQ(r.exitStatus, 42);
    EXPECT_NE(r.out.find("The view size must be positive: 0 x 0"), std::string::npos) << r.out;

    // Once a size the window system and the graphics library cannot give, which ended the viewer with SIGSEGV.
    r = runViewer({"--view-size", "100000", "100000"});
    EXPECT_EQ(r.exitStatus, 42);
    EXPECT_NE(r.out.find("The view size must be at most 8192 x 8192: 100000 x 100000"), std::string::npos) << r.out;

    r = runViewer({"--start-wgs84", "91", "200"});
    EXPECT_EQ(r.exitStatus, 42);
    EXPECT_NE(r.out.find("The WGS-84 start location lies outside the Gauss-Krueger projection."), std::string::npos)
        << r.out;

    r = runViewer({"--start-gkr", "1e300", "5"});
    EXPECT_EQ(r.exitStatus, 42);
    EXPECT_NE(r.out.find("The Gauss-Krueger start location lies beyond the range of coordinates."), std::string::npos)
        << r.out;

    r = runViewer({"--start-altitude", "1e300"});
    EXPECT_EQ(r.exitStatus, 42);
    EXPECT_NE(r.out.find("The start altitude lies beyond the range of altitudes."), std::string::npos) << r.out;

    r = runViewer({"--no-such-option"});
    EXPECT_EQ(r.exitStatus, 42);
    // The unknown option must be named in the message.
    EXPECT_NE(r.out.find("--no-such-option"), std::string::npos);
}

TEST(ViewerProcess, ReportsTheDefaultConfiguration) {
    const ProcessResult r = runViewer({});
    // substr never throws at position 0, so a shorter output simply compares unequal.
    EXPECT_EQ(r.out.substr(0, std::string(defaultReport).size()), defaultReport);
}

TEST(ViewerProcess, LayerListSkipsEmptyItemsAndDuplicates) {
    // Leading, trailing and doubled commas give no empty layers, and the repeated buildings is
    // listed only once as visible.
    const ProcessResult r = runViewer({"--layers", ",buildings,,places,buildings,"});
    EXPECT_NE(r.out.find("  Visible layers: \n    - buildings\n    - places\n"), std::string::npos) << r.out;
    // The log still shows an Adding layer line for the duplicate, so duplicates are dropped after
    // they are logged.
    EXPECT_NE(r.err.find("Info : Adding layer: buildings\nInfo : Adding layer: places\n"
                         "Info : Adding layer: buildings\n"),
              std::string::npos)
        << r.err;
}
