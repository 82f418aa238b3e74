/*
 * Reads ".quad" terrain tiles into height fields and offers the header and body readers that
 * ".qcol" shares. readQuadHeader validates the 16-byte header and derives n, the samples per side;
 * readQuadTileBytes adds the raw body, while decodeQuadHeightField transposes the column-ordered
 * body into the height field's row order, reading block by block when the stream's length is
 * known. The ReaderWriterQuad methods route registry and direct reads to decodeQuadHeightField;
 * writing always reports not implemented.
 */
#include "omvilib/formats/readerwriterquad.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <new>
#include <osgDB/FileNameUtils>
#include <vector>

#include "omvilib/base/xputils.h"
#include "omvilib/formats/readerwritersupport.h"

// Samples are copied as stored, so only a host of the file's byte order gives the right floats.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "tile bodies are copied as they are stored");

namespace {

// Each sample is one 4-byte float.
constexpr size_t bytesPerSample = 4;
// Squares of samples transposed at a time: their rows stay in the first-level cache and their pages in its TLB.
constexpr int32_t transposeBlock = 16;
// About the most read at a time: the columns of a usual tile come in one read.
constexpr size_t columnReadBytes = 1 << 18;

// The file runs column by column (sample k is column k / n, row k % n), the height field row by row.
// Copies count whole columns, starting at column first, into their places.
void transposeColumns(const unsigned char* columns, int32_t first, int32_t count, int32_t n, float* heights) {
    // Sample (column first + c, row j) sits at offset (c*n + j)*4 in the block and goes to height
    // index j*n + first + c; with n = 3, file sample 5 is column 1, row 2 and lands at 2*3 + 1 =
    // 7.
    for (int32_t c0 = 0; c0 < count; c0 += transposeBlock) {
        const int32_t c1 = std::min(count, c0 + transposeBlock);
        for (int32_t j0 = 0; j0 < n; j0 += transposeBlock) {
            const int32_t j1 = std::min(n, j0 + transposeBlock);
            for (int32_t c = c0; c < c1; ++c) {
                const unsigned char* sample = columns + (size_t(c) * n + j0) * bytesPerSample;
                float* height = heights + size_t(j0) * n + first + c;
                // Along a column the source advances one sample while the target advances a whole
                // row of n floats.
                for (int32_t j = j0; j < j1; ++j, sample += bytesPerSample, height += n)
                    std::memcpy(height, sample, bytesPerSample);
            }
        }
    }
}

// Reads the body a block of columns at a time, so no second copy of a whole tile is made.
bool readColumnsInBlocks(std::istream& in, int32_t n, float* heights) {
    const size_t columnBytes = size_t(n) * bytesPerSample;
    // Columns per read is 262144 / (4n), clamped to 1..n: n = 1001 gives 65 columns, n = 201 gives
    // the whole body in one read, n = 65535 one column at a time.
    const int32_t columnsPerRead = static_cast<int32_t>(std::clamp<size_t>(columnReadBytes / columnBytes, 1, n));
    std::vector<unsigned char> block(columnsPerRead * columnBytes);
    for (int32_t first = 0; first < n; first += columnsPerRead) {
        const int32_t count = std::min(columnsPerRead, n - first);
        // A short read at any block fails the whole decode, leaving heights partly filled.
        if (!in.read(reinterpret_cast<char*>(block.data()), std::streamsize(count * columnBytes))) return false;
        transposeColumns(block.data(), first, count, n, heights);
    }
    return true;
}

}  // namespace

// Through the unsigned cast, size 0 and negative sizes wrap to large values, so only sizes 1 to
// maxSize - 1 pass.
bool QuadHeader::assertValid() const {
    if (static_cast<uint32_t>(size) - 1 >= maxSize - 1) return false;  // also catches size 0 and negative sizes
    if (resol <= 0) return false;
    // The product is taken in 64 bits so it cannot overflow; being a multiple of 1000 makes n
    // whole, e.g. size 1000, resol 5 gives 5000 and n = 6.
    const int64_t product = int64_t{size} * resol;
    return product <= INT32_MAX && product % metresPerResolution == 0;
}

int32_t quadSamplesPerSide(const QuadHeader& header) {
    // Needs a valid header: assertValid bounds the product by INT32_MAX, so this 32-bit multiply
    // cannot overflow.
    return header.size * header.resol / QuadHeader::metresPerResolution + 1;
}

int64_t quadFileBytes(const QuadHeader& header) {
    const int64_t n = quadSamplesPerSide(header);
    // Kept in 64 bits: n = 65535 gives 16 + 4*65535*65535 = 17,179,344,916 bytes.
    return static_cast<int64_t>(sizeof header) + static_cast<int64_t>(bytesPerSample) * n * n;
}

float quadSampleSpacing(const QuadHeader& header) {
    // resol 5 gives 200 m spacing, so six samples span the 1000 m edge; resol 3 gives about 333.3
    // m.
    return static_cast<float>(double{QuadHeader::metresPerResolution} / header.resol);
}

QuadReadError readQuadHeader(std::istream& in, int32_t maxSamplesPerSide, QuadHeader& header, int32_t& n) {
    // Cleared first so a failure leaves a zero header and n of 0.
    header = QuadHeader();
    n = 0;
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return QuadReadError::ShortHeader;
    if (!header.assertValid()) return QuadReadError::InvalidHeader;
    // Derived only after assertValid, whose bounds quadSamplesPerSide relies on.
    if (quadSamplesPerSide(header) > maxSamplesPerSide) return QuadReadError::TooLarge;
    n = quadSamplesPerSide(header);
    return QuadReadError::None;
}

QuadReadError readQuadTileBytes(std::istream& in, int32_t maxSamplesPerSide, QuadTileBytes& tile) {
    tile = QuadTileBytes();
    int32_t n;
    const QuadReadError error = readQuadHeader(in, maxSamplesPerSide, tile.header, n);
    if (error != QuadReadError::None) return error;
    // The byte count is formed in 64 bits; for n = 32767 it is already over 4.29e9.
    tile.body = readStreamBytes(in, bytesPerSample * uint64_t(n) * uint64_t(n));
    if (!tile.body) return QuadReadError::ShortBody;
    tile.samplesPerSide = n;
    return QuadReadError::None;
}

void logQuadReadError(QuadReadError error) {
    switch (error) {
        case QuadReadError::None:
            return;
        case QuadReadError::ShortHeader:
            logMessage(LOG_ERROR, "Error reading header");
            return;
        case QuadReadError::InvalidHeader:
            logMessage(LOG_ERROR, "Error: invalid quad header!");
            return;
        case QuadReadError::TooLarge:
            logMessage(LOG_ERROR, "Error: quad tile too large!");
            return;
        case QuadReadError::ShortBody:
            logMessage(LOG_ERROR, "Error: quad file size incorrect!\n");
            return;
    }
}

QuadReadError decodeQuadHeightField(std::istream& in, osg::ref_ptr<osg::HeightField>& heightField) {
    heightField = nullptr;
    QuadHeader header;
    int32_t n;
    const QuadReadError error = readQuadHeader(in, ReaderWriterQuad::maxSamplesPerSide, header, n);
    if (error != QuadReadError::None) return error;

    const uint64_t bodyBytes = bytesPerSample * uint64_t(n) * uint64_t(n);
    // A stream known to be too short is refused before n*n floats are allocated.
    const StreamLength length = streamHolds(in, bodyBytes);
    if (length == StreamLength::TooShort) return QuadReadError::ShortBody;
    try {
        // A stream of unknown length is read whole first, so no height field is made for a body that never comes.
        std::unique_ptr<unsigned char[]> body;
        // Unknown length: the whole body is read in chunks, so a truncated stream fails before the
        // height array exists.
        if (length == StreamLength::Unknown && !(body = readStreamBytes(in, bodyBytes)))
            return QuadReadError::ShortBody;

        std::vector<float> heights(size_t(n) * n);
        // A body read whole is transposed at once; otherwise the stream is known to hold it and is
        // read in column blocks.
        if (body)
            transposeColumns(body.get(), 0, n, n, heights.data());
        else if (!readColumnsInBlocks(in, n, heights.data()))
            return QuadReadError::ShortBody;

        // With the heights already in place, allocate only records the counts (the library's own fill is slow).
        osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
        // The swap must come before allocate, so allocate finds the heights already in place.
        field->getHeightList().swap(heights);
        field->allocate(n, n);
        const float spacing = quadSampleSpacing(header);
        field->setOrigin(osg::Vec3(static_cast<float>(header.xLL), static_cast<float>(header.yLL), 0.0f));
        field->setXInterval(spacing);
        field->setYInterval(spacing);
        heightField = field;
        return QuadReadError::None;
    } catch (const std::bad_alloc&) {
        return QuadReadError::TooLarge;
    }
}

const char* ReaderWriterQuad::className() const { return "Quad Binary Data Reader/Writer"; }

bool ReaderWriterQuad::acceptsExtension(const std::string& extension) const {
    return osgDB::equalCaseInsensitive(extension, "quad");
}

osgDB::ReaderWriter::ReadResult ReaderWriterQuad::readHeightField(const std::string& file,
                                                                  const Options* options) const {
    return readDataFile(*this, file, options, [this](std::istream& in) { return readQuadStream(in); });
}

osgDB::ReaderWriter::WriteResult ReaderWriterQuad::writeHeightField(const osg::HeightField&, const std::string&,
                                                                    const Options*) const {
    return WriteResult(WriteResult::NOT_IMPLEMENTED);
}

osgDB::ReaderWriter::ReadResult ReaderWriterQuad::readHeightField(std::istream& in, const Options*) const {
    return readQuadStream(in);
}

osgDB::ReaderWriter::WriteResult ReaderWriterQuad::writeHeightField(const osg::HeightField& heightField,
                                                                    std::ostream& out, const Options*) const {
    return writeQuadStream(out, heightField);
}

osgDB::ReaderWriter::ReadResult ReaderWriterQuad::readQuadStream(std::istream& in) const {
    osg::ref_ptr<osg::HeightField> heightField;
    const QuadReadError error = decodeQuadHeightField(in, heightField);
    if (error != QuadReadError::None) {
        logQuadReadError(error);
        // Every error, including a short body, is logged and reported as not handled.
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    }
    return ReadResult(heightField.get());
}

osgDB::ReaderWriter::WriteResult ReaderWriterQuad::writeQuadStream(std::ostream&, const osg::HeightField&) const {
    return WriteResult(WriteResult::NOT_IMPLEMENTED);
}

// release() hands over the object without deleting it; its reference count is then zero, so the
// caller should hold it in a ref_ptr.
osg::HeightField* ReaderWriterQuad::readSimple(const char* path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return nullptr;
    osg::ref_ptr<osg::HeightField> heightField;
    const QuadReadError error = decodeQuadHeightField(in, heightField);
    // Logs nothing on success; on failure the field stays null and null is returned.
    logQuadReadError(error);
    return heightField.release();
}
