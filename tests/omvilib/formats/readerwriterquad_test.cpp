/*
 * Tests ReaderWriterQuad, which turns a 16-byte header and a body of 32-bit floats into an
 * osg::HeightField. The tests read from in-memory streams, unseekable streams, files, the osgDB
 * registry and readSimple. Header fields give the origin, the samples per side and the spacing.
 * Every bad input must log exactly one line on stderr and return FILE_NOT_HANDLED with no object.
 * Damaged copies may load or fail, but they must never give a half-built result.
 */
#include "omvilib/formats/readerwriterquad.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <osgDB/ReadFile>
#include <sstream>

#include "omvilib/formats/readerwritersupport.h"
#include "support/damaged_copies.h"
#include "support/tempdir.h"
#include "support/tile_files.h"
#include "support/unseekable_stream.h"

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

// Each sample encodes both of its indices, so a swapped or misplaced sample shows up: (1,0) is
// 1000 while (0,1) is 1.
float sampleHeight(int i, int j) { return static_cast<float>(i * 1000 + j); }

// Reads through the istream overload with no options, so the parsing is tested apart from file
// names and extensions.
ReadResult readBytes(const std::string& bytes) {
    std::istringstream in(bytes);
    return ReaderWriterQuad().readHeightField(in, nullptr);
}

}  // namespace

// Copies the generated bytes straight into QuadHeader, so the struct's layout must match the
// file's 16 bytes. The samples per side are resol + 1 = 81 and the spacing is size / resol = 1000
// / 80 = 12.5.
TEST(QuadHeader, IsTheFilesSixteenBytes) {
    const std::string bytes = quadHeaderBytes(1000, 80, 4500000, 5400000);
    QuadHeader header;
    ASSERT_EQ(bytes.size(), sizeof header);
    std::memcpy(&header, bytes.data(), sizeof header);
    EXPECT_EQ(header.size, 1000);
    EXPECT_EQ(header.resol, 80);
    EXPECT_EQ(header.xLL, 4500000);
    EXPECT_EQ(header.yLL, 5400000);
    EXPECT_TRUE(header.assertValid());
    EXPECT_EQ(quadSamplesPerSide(header), 81);
    EXPECT_FLOAT_EQ(quadSampleSpacing(header), 12.5f);
}

// Zero or negative sizes and resolutions are refused, and so is a size of 10000000, while 9999000
// is accepted.
TEST(QuadHeader, Invariants) {
    const struct {
        int32_t size, resol;
        bool valid;
    } cases[] = {{1000, 80, true},   {1000, 3, true},       {500, 3, false},    {0, 80, false},
                 {-1000, 80, false}, {10000000, 1, false},  {9999000, 1, true}, {1000, 0, false},
                 {1000, -80, false}, {9999000, 1000, false} /* product beyond 32 bits */};
    for (const auto& c : cases) {
        const QuadHeader header{c.size, c.resol, 0, 0};
        EXPECT_EQ(header.assertValid(), c.valid) << c.size << " " << c.resol;
    }
}

// The file length is 16 + 81 × 81 × 4 = 26260 bytes. Float number 81, at byte 16 + 81 × 4, holds
// sample (1,0), so the file stores 81 samples of one i and then moves on to the next i.
TEST(ReaderWriterQuad, ReadsTileColumnAfterColumn) {
    const std::string bytes = quadFileBytes(1000, 80, 4500000, 5400000, sampleHeight);
    ASSERT_EQ(bytes.size(), 26260u);
    float eightySecond;
    std::memcpy(&eightySecond, bytes.data() + 16 + 81 * 4, 4);
    EXPECT_EQ(eightySecond, sampleHeight(1, 0));

    ReadResult result = readBytes(bytes);
    ASSERT_EQ(result.status(), ReadResult::FILE_LOADED);
    const osg::HeightField* field = result.getHeightField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getNumColumns(), 81u);
    EXPECT_EQ(field->getNumRows(), 81u);
    // xLL and yLL become the origin's x and y, and z stays 0.
    EXPECT_EQ(field->getOrigin(), osg::Vec3(4500000.0f, 5400000.0f, 0.0f));
    EXPECT_EQ(field->getXInterval(), 12.5f);
    EXPECT_EQ(field->getYInterval(), 12.5f);
    for (int i : {0, 1, 40, 80})
        for (int j : {0, 1, 57, 80}) EXPECT_EQ(field->getHeight(i, j), sampleHeight(i, j)) << i << "," << j;
    // The reader sets no skirt and no border, so both must equal those of a freshly built
    // HeightField.
    osg::ref_ptr<osg::HeightField> defaults = new osg::HeightField;
    EXPECT_EQ(field->getSkirtHeight(), defaults->getSkirtHeight());
    EXPECT_EQ(field->getBorderWidth(), defaults->getBorderWidth());
}

// With resolution 3 there are 4 samples per side, and the interval is 1000 / 3 worked out in
// double and only then cast to float.
TEST(ReaderWriterQuad, ResolutionThreeHasFourSamplesPerSide) {
    ReadResult result = readBytes(quadFileBytes(1000, 3, 0, 0, sampleHeight));
    ASSERT_NE(result.getHeightField(), nullptr);
    EXPECT_EQ(result.getHeightField()->getNumColumns(), 4u);
    EXPECT_EQ(result.getHeightField()->getXInterval(), static_cast<float>(1000.0 / 3));
}

// A NaN sample is copied as it is. Checking the transposed sample (7,3) shows that only the one
// position holds it.
TEST(ReaderWriterQuad, NaNHeightsPassThrough) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    ReadResult result =
        readBytes(quadFileBytes(1000, 10, 0, 0, [&](int i, int j) { return i == 3 && j == 7 ? nan : 1.0f; }));
    ASSERT_NE(result.getHeightField(), nullptr);
    EXPECT_TRUE(std::isnan(result.getHeightField()->getHeight(3, 7)));
    EXPECT_EQ(result.getHeightField()->getHeight(7, 3), 1.0f);
}

// Bytes after the 16 + n × n × 4 needed are never read, so a file with trailing data still loads.
TEST(ReaderWriterQuad, ExtraBytesAfterBodyAreIgnored) {
    ReadResult result = readBytes(quadFileBytes(1000, 10, 0, 0, sampleHeight) + "garbage");
    ASSERT_NE(result.getHeightField(), nullptr);
    EXPECT_EQ(result.getHeightField()->getHeight(10, 10), sampleHeight(10, 10));
}

// Each case pairs bad bytes with the single stderr line they must produce. Fewer than 16 bytes
// gives a header error, a header refused by its checks gives the invalid-header line, and a body
// shorter than the header asks for gives the size error.
TEST(ReaderWriterQuad, BadFilesAreNotHandledWithTheirMessage) {
    const std::string good = quadFileBytes(1000, 10, 0, 0, sampleHeight);
    const std::string shortBody = "ERROR : Error: quad file size incorrect!\n\n";
    const struct {
        const char* what;
        std::string bytes;
        std::string log;
    } cases[] = {
        {"empty", "", "ERROR : Error reading header\n"},
        {"short header", good.substr(0, 15), "ERROR : Error reading header\n"},
        {"size not multiple", quadHeaderBytes(500, 3, 0, 0) + std::string(400, '\0'),
         "ERROR : Error: invalid quad header!\n"},
        {"zero size", quadHeaderBytes(0, 10, 0, 0), "ERROR : Error: invalid quad header!\n"},
        {"negative size", quadHeaderBytes(-1000, 10, 0, 0), "ERROR : Error: invalid quad header!\n"},
        {"size too big", quadHeaderBytes(10000000, 1, 0, 0), "ERROR : Error: invalid quad header!\n"},
        {"zero resolution", quadHeaderBytes(1000, 0, 0, 0), "ERROR : Error: invalid quad header!\n"},
        {"more samples per side than counted", quadHeaderBytes(70000, 1000, 0, 0),
         "ERROR : Error: quad tile too large!\n"},
        {"header only", good.substr(0, 16), shortBody},
        {"one byte short", good.substr(0, good.size() - 1), shortBody},
        // n = 65001 asks for 16 GB: refused from the file's length, nothing is allocated.
        {"huge header", quadHeaderBytes(65000, 1000, 0, 0) + std::string(100, '\0'), shortBody},
    };
    for (const auto& c : cases) {
        // Stderr is captured anew for each case, so every case's message is compared on its own.
        testing::internal::CaptureStderr();
        ReadResult result = readBytes(c.bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.what;
        EXPECT_EQ(result.status(), ReadResult::FILE_NOT_HANDLED) << c.what;
        EXPECT_EQ(result.getObject(), nullptr) << c.what;
    }
}

// An unseekable stream has no length to check up front. Only the failure status is required here,
// and the log is captured just to keep it quiet.
TEST(ReaderWriterQuad, HugeHeaderOnUnseekableStreamFailsWithoutHugeAllocation) {
    UnseekableStream in(quadHeaderBytes(65000, 1000, 0, 0) + std::string(100, '\0'));
    testing::internal::CaptureStderr();
    ReadResult result = ReaderWriterQuad().readHeightField(in, nullptr);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(result.status(), ReadResult::FILE_NOT_HANDLED);
}

// A valid tile read through a stream that cannot seek must give the same samples as a seekable
// one.
TEST(ReaderWriterQuad, UnseekableStreamReadsLikeAFile) {
    UnseekableStream in(quadFileBytes(1000, 10, 0, 0, sampleHeight));
    ReadResult result = ReaderWriterQuad().readHeightField(in, nullptr);
    ASSERT_NE(result.getHeightField(), nullptr);
    EXPECT_EQ(result.getHeightField()->getHeight(4, 9), sampleHeight(4, 9));
}

// Each damaged copy of a good file must either load with a field or fail with FILE_NOT_HANDLED and
// no object. Stderr is swallowed because many of the copies log an error.
TEST(ReaderWriterQuad, DamagedCopiesGiveAnErrorOrAHeightField) {
    const std::string good = quadFileBytes(1000, 10, 0, 0, sampleHeight);
    testing::internal::CaptureStderr();
    for (const std::string& copy : damagedCopies(good, sizeof(QuadHeader))) {
        ReadResult result = readBytes(copy);
        if (result.status() == ReadResult::FILE_LOADED) {
            ASSERT_NE(result.getHeightField(), nullptr);
        } else {
            EXPECT_EQ(result.status(), ReadResult::FILE_NOT_HANDLED);
            EXPECT_EQ(result.getObject(), nullptr);
        }
    }
    testing::internal::GetCapturedStderr();
}

// The extension check ignores case, since ".QUAD" loads. ".qcol" and ".quadx" are refused even
// though their contents are a valid tile. A missing file gives FILE_NOT_FOUND, which is not the
// same as not handled.
TEST(ReaderWriterQuad, FileNamesByExtension) {
    TempDir dir;
    const std::string good = quadFileBytes(1000, 10, 0, 0, sampleHeight);
    ASSERT_TRUE(writeFile(dir.file("tile.QUAD"), good));
    ASSERT_TRUE(writeFile(dir.file("tile.qcol"), good));
    ASSERT_TRUE(writeFile(dir.file("tile.quadx"), good));
    ReaderWriterQuad rw;
    EXPECT_STREQ(rw.className(), "Quad Binary Data Reader/Writer");
    EXPECT_EQ(rw.readHeightField(dir.file("tile.QUAD"), nullptr).status(), ReadResult::FILE_LOADED);
    EXPECT_EQ(rw.readHeightField(dir.file("tile.qcol"), nullptr).status(), ReadResult::FILE_NOT_HANDLED);
    EXPECT_EQ(rw.readHeightField(dir.file("tile.quadx"), nullptr).status(), ReadResult::FILE_NOT_HANDLED);
    EXPECT_EQ(rw.readHeightField(dir.file("missing.quad"), nullptr).status(), ReadResult::FILE_NOT_FOUND);
}

// Registering twice must leave exactly one ReaderWriterQuad in the registry. osgDB's own
// height-field loader must then find it by the ".quad" extension.
TEST(ReaderWriterQuad, RegistryReadsQuadFiles) {
    registerTileReaderWriters();
    registerTileReaderWriters();  // a second call adds nothing
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("a.quad"), quadFileBytes(1000, 10, 7000, 8000, sampleHeight)));
    osg::ref_ptr<osg::HeightField> field = osgDB::readRefHeightFieldFile(dir.file("a.quad"));
    ASSERT_TRUE(field.valid());
    EXPECT_EQ(field->getOrigin(), osg::Vec3(7000.0f, 8000.0f, 0.0f));
    int quadReaders = 0;
    for (const auto& rw : osgDB::Registry::instance()->getReaderWriterList())
        if (dynamic_cast<ReaderWriterQuad*>(rw.get())) ++quadReaders;
    EXPECT_EQ(quadReaders, 1);
}

// Writing is refused, and nothing is put into the output stream.
TEST(ReaderWriterQuad, WritingIsNotSupported) {
    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    field->allocate(2, 2);
    std::ostringstream out;
    EXPECT_FALSE(ReaderWriterQuad().writeHeightField(*field, out, nullptr).success());
    EXPECT_TRUE(out.str().empty());
}

// readSimple takes a C string path and returns the field or nullptr. A header that is too short
// logs the same line as the stream reader does, and a missing file also gives nullptr.
TEST(ReaderWriterQuad, ReadSimple) {
    TempDir dir;
    const std::string good = quadFileBytes(1000, 10, 0, 0, sampleHeight);
    ASSERT_TRUE(writeFile(dir.file("good.quad"), good));
    ASSERT_TRUE(writeFile(dir.file("short.quad"), good.substr(0, 10)));
    osg::ref_ptr<osg::HeightField> field = ReaderWriterQuad::readSimple(dir.file("good.quad").c_str());
    ASSERT_TRUE(field.valid());
    EXPECT_EQ(field->getHeight(2, 5), sampleHeight(2, 5));
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReaderWriterQuad::readSimple(dir.file("short.quad").c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : Error reading header\n");
    EXPECT_EQ(ReaderWriterQuad::readSimple(dir.file("missing.quad").c_str()), nullptr);
}
