/*
 * Checks the GRD reader and writer: a 56-byte header with counts, extents and height extremes is
 * followed by one float per node, row after row, and is read into or written from an
 * osg::HeightField through streams or file names. smallGrid gives a fixture that grd6FileBytes
 * turns into file bytes, readBytes and writeBytes run the reader and writer on in-memory streams,
 * and NotifyCapture collects the warnings each failure logs. Writing back what was read must give
 * the same bytes, while a bad header, a short body or an unwritable size must give an error
 * status, no object and its own warning.
 */
#include "omvilib/formats/readerwritergrd6.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <osgDB/ReadFile>
#include <osgDB/WriteFile>
#include <sstream>

#include "omvilib/formats/readerwritersupport.h"
#include "support/damaged_copies.h"
#include "support/notify_capture.h"
#include "support/tempdir.h"
#include "support/tile_files.h"
#include "support/unseekable_stream.h"

namespace {

using ReadResult = osgDB::ReaderWriter::ReadResult;
using WriteResult = osgDB::ReaderWriter::WriteResult;

// A node with no height; the writer must leave it out of zlo and zhi.
const float noData = std::numeric_limits<float>::quiet_NaN();

// Three columns from x 100, two rows from y 200, spacing 10; zlo and zhi as the writer computes them.
Grd6Fixture smallGrid() {
    Grd6Fixture grid;
    grid.nx = 3;
    grid.ny = 2;
    grid.xlo = 100;
    grid.xhi = 130;
    grid.ylo = 200;
    grid.yhi = 220;
    grid.zlo = -2;
    grid.zhi = 7;
    // File order is row y 200 first with x increasing: 5, 1, -2, then 7, 3.5, 0, so -2 and 7 are
    // the extremes in zlo and zhi.
    grid.values = {5, 1, -2, 7, 3.5f, 0};
    return grid;
}

// Nothing beyond the reader itself takes part, since no options are passed.
ReadResult readBytes(const std::string& bytes) {
    std::istringstream in(bytes);
    return ReaderWriterGrd6().readHeightField(in, nullptr);
}

// The status is checked with EXPECT, not ASSERT, so the bytes are returned even when the write
// fails and the caller can still check them, as the refusals below do.
std::string writeBytes(const osg::HeightField& field, WriteResult::WriteStatus want = WriteResult::FILE_SAVED) {
    std::ostringstream out;
    EXPECT_EQ(ReaderWriterGrd6().writeHeightField(field, out, nullptr).status(), want);
    return out.str();
}

// memcpy reads the 8 bytes at offset without an unaligned access.
double headerDouble(const std::string& bytes, size_t offset) {
    double v;
    std::memcpy(&v, bytes.data() + offset, sizeof v);
    return v;
}

}  // namespace

// A zeroed header has no valid id; makeID puts "DSBB" in its first four characters.
TEST(Grd6Header, IdentifierHelpers) {
    Grd6Header header;
    std::memset(&header, 0, sizeof header);
    EXPECT_FALSE(Grd6Header::checkID(header));
    Grd6Header::makeID(header);
    EXPECT_EQ(std::string(header.id, 4), "DSBB");
    EXPECT_TRUE(Grd6Header::checkID(header));
}

// The spacing is the extent over the node count, not over the gaps: (130 - 100) / 3 = 10 and (220
// - 200) / 2 = 10. getHeight takes column first, then row.
TEST(ReaderWriterGrd6, ReadsRowAfterRowWithSpacingPerNode) {
    ReadResult result = readBytes(grd6FileBytes(smallGrid()));
    ASSERT_EQ(result.status(), ReadResult::FILE_LOADED);
    const osg::HeightField* field = result.getHeightField();
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->getNumColumns(), 3u);
    EXPECT_EQ(field->getNumRows(), 2u);
    EXPECT_EQ(field->getOrigin(), osg::Vec3(100, 200, 0));
    EXPECT_EQ(field->getXInterval(), 10.0f);
    EXPECT_EQ(field->getYInterval(), 10.0f);
    EXPECT_EQ(field->getHeight(2, 0), -2.0f);
    EXPECT_EQ(field->getHeight(0, 1), 7.0f);  // the fourth value
    EXPECT_EQ(field->getHeight(2, 1), 0.0f);
}

// The round trip must hold both through streams and through files, and an upper-case .GRD name is
// written as well.
TEST(ReaderWriterGrd6, WriteReadRoundTripIsByteForByte) {
    const std::string original = grd6FileBytes(smallGrid());
    ReadResult result = readBytes(original);
    ASSERT_NE(result.getHeightField(), nullptr);
    EXPECT_EQ(writeBytes(*result.getHeightField()), original);

    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.grd"), original));
    ReaderWriterGrd6 rw;
    ReadResult fromFile = rw.readHeightField(dir.file("in.grd"), nullptr);
    ASSERT_NE(fromFile.getHeightField(), nullptr);
    EXPECT_EQ(rw.writeHeightField(*fromFile.getHeightField(), dir.file("out.GRD"), nullptr).status(),
              WriteResult::FILE_SAVED);
    EXPECT_EQ(readFile(dir.file("out.GRD")), original);
}

// With no height at all, zlo and zhi stay at 1e308 and -1e308, the values they start from before
// any node is seen.
TEST(ReaderWriterGrd6, ExtremesSkipNaN) {
    const struct {
        std::vector<float> values;
        double zlo, zhi;
    } cases[] = {{{5, noData, -2, 7}, -2, 7}, {{noData, noData, noData, noData}, 1e308, -1e308}};
    for (const auto& c : cases) {
        osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
        field->allocate(2, 2);
        // k % 2 is the column and k / 2 the row, so values[1] lands at column 1, row 0.
        for (int k = 0; k < 4; ++k) field->setHeight(k % 2, k / 2, c.values[k]);
        const std::string bytes = writeBytes(*field);
        // 56 header bytes plus four 4-byte floats.
        ASSERT_EQ(bytes.size(), 56u + 16u);
        // zlo lies at byte 40 of the header and zhi at byte 48.
        EXPECT_EQ(headerDouble(bytes, 40), c.zlo);
        EXPECT_EQ(headerDouble(bytes, 48), c.zhi);
        ReadResult back = readBytes(bytes);
        ASSERT_NE(back.getHeightField(), nullptr);
        // A missing height must come back as NaN after writing and reading.
        EXPECT_EQ(std::isnan(back.getHeightField()->getHeight(1, 0)), std::isnan(c.values[1]));
    }
}

TEST(ReaderWriterGrd6, BadFilesGiveTheirResultAndWarning) {
    const std::string good = grd6FileBytes(smallGrid());
    // The body length is set apart from the counts, so a header can claim more or fewer nodes than
    // the file holds.
    auto withCounts = [](int16_t nx, int16_t ny, size_t values) {
        Grd6Fixture grid = smallGrid();
        grid.nx = nx;
        grid.ny = ny;
        grid.values.assign(values, 1.0f);
        return grd6FileBytes(grid);
    };
    Grd6Fixture later = smallGrid();
    // A file with another id is not an error: the reader reports FILE_NOT_HANDLED.
    later.id = "DSRB";
    auto withExtent = [](double xlo, double xhi, double ylo) {
        Grd6Fixture grid = smallGrid();
        grid.xlo = xlo;
        grid.xhi = xhi;
        grid.ylo = ylo;
        return grd6FileBytes(grid);
    };
    // Each warning ends in a line feed and must be the only text logged for its case.
    const std::string extent = "GRD file header has no finite extent\n";
    const std::string header = "GRD file header cannot be read\n";
    const std::string counts = "GRD file header has no valid grid size\n";
    const std::string body = "GRD file cannot be read or ended prematurely\n";
    const struct {
        const char* what;
        std::string bytes;
        ReadResult::ReadStatus status;
        std::string warning;
    } cases[] = {
        {"40 bytes", good.substr(0, 40), ReadResult::ERROR_IN_READING_FILE, header},
        {"other format", grd6FileBytes(later), ReadResult::FILE_NOT_HANDLED,
         "GRD file header does not begin with the correct ID\n"},
        {"zero columns", withCounts(0, 2, 6), ReadResult::ERROR_IN_READING_FILE, counts},
        {"negative rows", withCounts(3, -2, 6), ReadResult::ERROR_IN_READING_FILE, counts},
        {"NaN west edge", withExtent(NAN, 10, 0), ReadResult::ERROR_IN_READING_FILE, extent},
        {"infinite east edge", withExtent(0, INFINITY, 0), ReadResult::ERROR_IN_READING_FILE, extent},
        {"south edge beyond a float", withExtent(0, 10, -1e300), ReadResult::ERROR_IN_READING_FILE, extent},
        {"header only", good.substr(0, 56), ReadResult::ERROR_IN_READING_FILE, body},
        {"one value short", good.substr(0, good.size() - 4), ReadResult::ERROR_IN_READING_FILE, body},
        // 32767 x 32767 values would be 4 GB; the file's length refuses them before anything is allocated.
        {"huge counts", withCounts(32767, 32767, 6), ReadResult::ERROR_IN_READING_FILE, body},
    };
    for (const auto& c : cases) {
        // A capture per case, so each text holds only that case's warning.
        NotifyCapture notes;
        ReadResult result = readBytes(c.bytes);
        EXPECT_EQ(result.status(), c.status) << c.what;
        EXPECT_EQ(result.getObject(), nullptr) << c.what;
        EXPECT_EQ(notes.text(), c.warning) << c.what;
    }
}

// The same huge counts as above but from a stream that cannot seek; the read must still end in an
// error. The capture only keeps the warning quiet.
TEST(ReaderWriterGrd6, HugeCountsOnUnseekableStreamFail) {
    Grd6Fixture grid = smallGrid();
    grid.nx = grid.ny = 32767;
    UnseekableStream in(grd6FileBytes(grid));
    NotifyCapture notes;
    EXPECT_EQ(ReaderWriterGrd6().readHeightField(in, nullptr).status(), ReadResult::ERROR_IN_READING_FILE);
}

// Bytes after the last node are ignored; the last height is still 0.
TEST(ReaderWriterGrd6, ExtraBytesAfterBodyAreIgnored) {
    ReadResult result = readBytes(grd6FileBytes(smallGrid()) + "tail");
    ASSERT_NE(result.getHeightField(), nullptr);
    EXPECT_EQ(result.getHeightField()->getHeight(2, 1), 0.0f);
}

// Whatever damagedCopies changes, the reader must either load a height field or fail with one of
// the two failing statuses and no object. The warnings are captured but not checked.
TEST(ReaderWriterGrd6, DamagedCopiesGiveAnErrorOrAHeightField) {
    Grd6Fixture grid = smallGrid();
    grid.nx = 10;
    grid.ny = 8;
    grid.values.assign(80, 2.5f);
    NotifyCapture notes;
    for (const std::string& copy : damagedCopies(grd6FileBytes(grid), sizeof(Grd6Header))) {
        ReadResult result = readBytes(copy);
        if (result.status() == ReadResult::FILE_LOADED) {
            ASSERT_NE(result.getHeightField(), nullptr);
        } else {
            EXPECT_TRUE(result.status() == ReadResult::ERROR_IN_READING_FILE ||
                        result.status() == ReadResult::FILE_NOT_HANDLED);
            EXPECT_EQ(result.getObject(), nullptr);
        }
    }
}

// 32767 is the most an int16_t count can hold, so 32768 does not fit; zero columns or rows are
// refused as well.
TEST(ReaderWriterGrd6, GridsBeyondTheFormatAreNotWritten) {
    const struct { unsigned columns, rows; } cases[] = {{32768, 1}, {1, 32768}, {0, 5}, {5, 0}};
    TempDir dir;
    for (const auto& c : cases) {
        osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
        field->allocate(c.columns, c.rows);
        NotifyCapture notes;
        EXPECT_TRUE(writeBytes(*field, WriteResult::ERROR_IN_WRITING_FILE).empty()) << c.columns << "x" << c.rows;
        EXPECT_EQ(notes.text(), "GRD file cannot hold a grid of this size\n");
        ASSERT_TRUE(writeFile(dir.file("kept.grd"), "old"));
        EXPECT_EQ(ReaderWriterGrd6().writeHeightField(*field, dir.file("kept.grd"), nullptr).status(),
                  WriteResult::ERROR_IN_WRITING_FILE);
        // A refused size leaves an existing file as it was, so the check comes before the file is
        // opened for writing.
        EXPECT_EQ(readFile(dir.file("kept.grd")), "old");
    }
}

// A stream already in a bad state must give a write error and its warning, not FILE_SAVED.
TEST(ReaderWriterGrd6, FailedStreamIsAWriteError) {
    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    field->allocate(2, 2);
    std::ostringstream out;
    out.setstate(std::ios::badbit);
    NotifyCapture notes;
    EXPECT_EQ(ReaderWriterGrd6().writeHeightField(*field, out, nullptr).status(), WriteResult::ERROR_IN_WRITING_FILE);
    EXPECT_EQ(notes.text(), "GRD file cannot be written\n");
}

// Extensions match regardless of case, .grdx is not taken, a missing file is FILE_NOT_FOUND, and
// an unwritable path is a write error.
TEST(ReaderWriterGrd6, FileNamesByExtension) {
    TempDir dir;
    const std::string good = grd6FileBytes(smallGrid());
    ASSERT_TRUE(writeFile(dir.file("a.GRD"), good));
    ASSERT_TRUE(writeFile(dir.file("a.grdx"), good));
    ReaderWriterGrd6 rw;
    EXPECT_STREQ(rw.className(), "Surfer 6 GRD Reader/Writer");
    EXPECT_EQ(rw.readHeightField(dir.file("a.GRD"), nullptr).status(), ReadResult::FILE_LOADED);
    EXPECT_EQ(rw.readHeightField(dir.file("a.grdx"), nullptr).status(), ReadResult::FILE_NOT_HANDLED);
    EXPECT_EQ(rw.readHeightField(dir.file("missing.grd"), nullptr).status(), ReadResult::FILE_NOT_FOUND);

    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    field->allocate(2, 2);
    EXPECT_EQ(rw.writeHeightField(*field, dir.file("b.grdx"), nullptr).status(), WriteResult::FILE_NOT_HANDLED);
    EXPECT_EQ(rw.writeHeightField(*field, dir.file("no/such/dir/b.grd"), nullptr).status(),
              WriteResult::ERROR_IN_WRITING_FILE);
}

// After registration, osgDB's own readRefHeightFieldFile and writeHeightFieldFile reach this
// reader and writer by the .grd extension, and the output equals the fixture's bytes.
TEST(ReaderWriterGrd6, RegistryReadsAndWritesGrids) {
    registerGrd6ReaderWriter();
    TempDir dir;
    ASSERT_TRUE(writeFile(dir.file("in.grd"), grd6FileBytes(smallGrid())));
    osg::ref_ptr<osg::HeightField> field = osgDB::readRefHeightFieldFile(dir.file("in.grd"));
    ASSERT_TRUE(field.valid());
    EXPECT_TRUE(osgDB::writeHeightFieldFile(*field, dir.file("out.grd")));
    EXPECT_EQ(readFile(dir.file("out.grd")), grd6FileBytes(smallGrid()));
}
