/*
 * Checks the qcol tile reader: a 16-byte QuadHeader followed by n x n 32-bit samples becomes an n
 * x n RGBA8 image whose data is the body copied unchanged, and a header or length that does not
 * fit is refused as FILE_NOT_HANDLED with its message on stderr. qcolFileBytes builds whole files
 * from header values and a colour function, quadHeaderBytes only headers, and readBytes reads
 * either from memory, so most tests need no file.
 */
#include "omvilib/formats/readerwriterqcol.h"

#include <gtest/gtest.h>

#include <cstring>
#include <osgDB/ReadFile>
#include <sstream>

#include "omvilib/formats/readerwritersupport.h"
#include "support/damaged_copies.h"
#include "support/tempdir.h"
#include "support/tile_files.h"

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;

// Red and green tell the sample apart, blue and alpha are fixed.
uint32_t sampleColour(int i, int j) { return uint32_t(i) | uint32_t(j) << 8 | 0x80u << 16 | 0xffu << 24; }

// Reads from a string stream with no options, so the image gets no file name.
ReadResult readBytes(const std::string& bytes) {
    std::istringstream in(bytes);
    return ReaderWriterQcol().readImage(in, nullptr);
}

}  // namespace

// Three rows of three RGBA samples are 9 x 4 = 36 bytes, one image of depth 1, allocated with new
// and packed to 1 byte.
TEST(ReaderWriterQcol, ImageRowsAreTileColumns) {
    const std::string bytes = qcolFileBytes(1000, 2, 0, 0, sampleColour);  // n = 3
    ReadResult result = readBytes(bytes);
    ASSERT_EQ(result.status(), ReadResult::FILE_LOADED);
    const osg::Image* image = result.getImage();
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(image->s(), 3);
    EXPECT_EQ(image->t(), 3);
    EXPECT_EQ(image->r(), 1);
    EXPECT_EQ(image->getInternalTextureFormat(), GL_RGBA8);
    EXPECT_EQ(image->getPixelFormat(), static_cast<GLenum>(GL_RGBA));
    EXPECT_EQ(image->getDataType(), static_cast<GLenum>(GL_UNSIGNED_BYTE));
    EXPECT_EQ(image->getPacking(), 1u);
    EXPECT_EQ(image->getAllocationMode(), osg::Image::USE_NEW_DELETE);
    ASSERT_EQ(image->getTotalSizeInBytes(), 36u);
    // The image data must be the body byte for byte, starting right after the 16-byte header.
    EXPECT_EQ(std::memcmp(image->data(), bytes.data() + 16, 36), 0);
    // The body's fourth texel is sample (1, 0), found at s = 0, t = 1.
    uint32_t texel;
    // data(0, 1) is the first texel of image row 1; sampleColour(1, 0) puts 1 in red, so the
    // image's t follows the sample's first index and s its second.
    std::memcpy(&texel, image->data(0, 1), 4);
    EXPECT_EQ(texel, sampleColour(1, 0));
}

// The log text must match exactly, including the double line feed after a size error.
TEST(ReaderWriterQcol, BadFilesAreNotHandled) {
    const std::string good = qcolFileBytes(1000, 2, 0, 0, sampleColour);
    const struct {
        const char* what;
        std::string bytes;
        std::string log;
    } cases[] = {
        {"short header", good.substr(0, 8), "ERROR : Error reading header\n"},
        {"invalid header", quadHeaderBytes(500, 3, 0, 0), "ERROR : Error: invalid quad header!\n"},
        {"zero size", quadHeaderBytes(0, 2, 0, 0), "ERROR : Error: invalid quad header!\n"},
        // n = 32001 asks for 4 GB: refused from the file's length, nothing is allocated.
        {"huge header", quadHeaderBytes(32000, 1000, 0, 0) + std::string(36, '\0'),
         "ERROR : Error: quad file size incorrect!\n\n"},
        {"one byte short", good.substr(0, good.size() - 1), "ERROR : Error: quad file size incorrect!\n\n"},
        // 4*n*n bytes must fit 32 bits: n = 40001 is beyond the image limit though fine for heights.
        {"too many samples", quadHeaderBytes(40000, 1000, 0, 0), "ERROR : Error: quad tile too large!\n"},
    };
    // The reader reports on stderr, so it is captured per case and compared with the expected
    // text.
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        ReadResult result = readBytes(c.bytes);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.log) << c.what;
        EXPECT_EQ(result.status(), ReadResult::FILE_NOT_HANDLED) << c.what;
        EXPECT_EQ(result.getObject(), nullptr) << c.what;
    }
}

// Bytes after the body are ignored; the image still has 36 bytes.
TEST(ReaderWriterQcol, ExtraBytesAfterBodyAreIgnored) {
    ReadResult result = readBytes(qcolFileBytes(1000, 2, 0, 0, sampleColour) + "xyz");
    ASSERT_NE(result.getImage(), nullptr);
    EXPECT_EQ(result.getImage()->getTotalSizeInBytes(), 36u);
}

// Every damaged copy must give either an image or FILE_NOT_HANDLED with no object; stderr is
// captured to keep the messages out of the output.
TEST(ReaderWriterQcol, DamagedCopiesGiveAnErrorOrAnImage) {
    const std::string good = qcolFileBytes(1000, 10, 0, 0, sampleColour);
    testing::internal::CaptureStderr();
    for (const std::string& copy : damagedCopies(good, sizeof(QuadHeader))) {
        ReadResult result = readBytes(copy);
        if (result.status() == ReadResult::FILE_LOADED) {
            ASSERT_NE(result.getImage(), nullptr);
        } else {
            EXPECT_EQ(result.status(), ReadResult::FILE_NOT_HANDLED);
            EXPECT_EQ(result.getObject(), nullptr);
        }
    }
    // The captured messages are dropped unchecked.
    testing::internal::GetCapturedStderr();
}

// The .QCOL extension matches regardless of case, .quad is not handled even with the same bytes,
// and a loaded image carries the path it was read from.
TEST(ReaderWriterQcol, FileNamesByExtension) {
    TempDir dir;
    const std::string good = qcolFileBytes(1000, 2, 0, 0, sampleColour);
    ASSERT_TRUE(writeFile(dir.file("tile.QCOL"), good));
    ASSERT_TRUE(writeFile(dir.file("tile.quad"), good));
    ReaderWriterQcol rw;
    EXPECT_STREQ(rw.className(), "Qcol Binary Data Reader/Writer");
    ReadResult loaded = rw.readImage(dir.file("tile.QCOL"), nullptr);
    ASSERT_NE(loaded.getImage(), nullptr);
    EXPECT_EQ(loaded.getImage()->getFileName(), dir.file("tile.QCOL"));
    EXPECT_EQ(rw.readImage(dir.file("tile.quad"), nullptr).status(), ReadResult::FILE_NOT_HANDLED);
    EXPECT_EQ(rw.readImage(dir.file("missing.qcol"), nullptr).status(), ReadResult::FILE_NOT_FOUND);
}

// After registration, osgDB's own readRefImageFile reaches this reader by the .qcol extension.
TEST(ReaderWriterQcol, RegistryReadsQcolFiles) {
    registerTileReaderWriters();
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("t.qcol"), qcolFileBytes(1000, 2, 0, 0, sampleColour)));
    osg::ref_ptr<osg::Image> image = osgDB::readRefImageFile(dir.file("t.qcol"));
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->s(), 3);
}

// readSimple is static and takes a C path; for a file cut to 20 bytes it returns null and prints
// the size error.
TEST(ReaderWriterQcol, ReadSimple) {
    TempDir dir;
    const std::string good = qcolFileBytes(1000, 2, 0, 0, sampleColour);
    ASSERT_TRUE(writeFile(dir.file("good.qcol"), good));
    ASSERT_TRUE(writeFile(dir.file("short.qcol"), good.substr(0, 20)));
    osg::ref_ptr<osg::Image> image = ReaderWriterQcol::readSimple(dir.file("good.qcol").c_str());
    ASSERT_TRUE(image.valid());
    EXPECT_EQ(image->t(), 3);
    testing::internal::CaptureStderr();
    EXPECT_EQ(ReaderWriterQcol::readSimple(dir.file("short.qcol").c_str()), nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "ERROR : Error: quad file size incorrect!\n\n");
}
