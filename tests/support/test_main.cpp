// The main of every test program: the reader allow-list is in place before any test reads, as in the programs.
#include <gtest/gtest.h>

#include "omvilib/decoding/readerallowlist.h"

int main(int argc, char** argv) {
    installReaderAllowList();
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
