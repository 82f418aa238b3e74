/*
 * Reads quad tiles: a raw header followed by 4-byte height samples in the machine's own
 * little-endian order. readQuadTileBytes validates the header, bounds the side length and reads
 * the body. decodeQuadHeightField turns the tile into an osg::HeightField placed at the header's
 * lower-left corner. The plug-in entry points and readSimple log any QuadReadError. Writing is not
 * implemented.
 */
#include "readerwriterquad.h"

#include <cstring>
#include <fstream>
#include <new>
#include <osgDB/FileNameUtils>

#include "readerwritersupport.h"
#include "xputils.h"

static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "tile bodies are copied as they are stored");

namespace {
constexpr size_t bytesPerSample = 4;
}

bool QuadHeader::assertValid() const {
    // Keeps size within 1 to maxSize - 1.
    if (static_cast<uint32_t>(size) - 1 >= maxSize - 1) return false;  // also catches size 0 and negative sizes
    if (resol <= 0) return false;
    const int64_t product = int64_t{size} * resol;
    // The product fits an int32 and divides exactly, so quadSamplesPerSide neither overflows nor
    // truncates.
    return product <= INT32_MAX && product % metresPerResolution == 0;
}

int32_t quadSamplesPerSide(const QuadHeader& header) {
    // Example, with M = metresPerResolution: size * resol = 3M gives 4 samples per side, one more
    // than the number of intervals.
    return header.size * header.resol / QuadHeader::metresPerResolution + 1;
}

float quadSampleSpacing(const QuadHeader& header) {
    return static_cast<float>(double{QuadHeader::metresPerResolution} / header.resol);
}

QuadReadError readQuadTileBytes(std::istream& in, int32_t maxSamplesPerSide, QuadTileBytes& tile) {
    // Reset first, so a failed read leaves an empty tile with no body.
    tile = QuadTileBytes();
    // The header struct is filled straight from the bytes, in its in-memory layout.
    if (!in.read(reinterpret_cast<char*>(&tile.header), sizeof tile.header)) return QuadReadError::ShortHeader;
    if (!tile.header.assertValid()) return QuadReadError::InvalidHeader;
    const int32_t n = quadSamplesPerSide(tile.header);
    // The side is bounded before the body is sized, so a header cannot ask for a huge read.
    if (n > maxSamplesPerSide) return QuadReadError::TooLarge;
    // 64-bit arithmetic, because 4 * n * n may not fit in 32 bits.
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
    // Cleared first, so the caller finds null after any error.
    heightField = nullptr;
    QuadTileBytes tile;
    const QuadReadError error = readQuadTileBytes(in, ReaderWriterQuad::maxSamplesPerSide, tile);
    if (error != QuadReadError::None) return error;

    const int32_t n = tile.samplesPerSide;
    const float spacing = quadSampleSpacing(tile.header);
    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    try {
        field->allocate(n, n);
    } catch (const std::bad_alloc&) {
        // An allocation the process cannot make is reported as a tile too large.
        return QuadReadError::TooLarge;
    }
    field->setOrigin(osg::Vec3(static_cast<float>(tile.header.xLL), static_cast<float>(tile.header.yLL), 0.0f));
    field->setXInterval(spacing);
    field->setYInterval(spacing);

    // The file runs column by column, the height field row by row.
    float* heights = &field->getFloatArray()->front();
    const unsigned char* sample = tile.body.get();
    // The file's i-th run of n samples becomes column i of the field. With n = 3, the file's
    // fourth sample (i = 1, j = 0) goes to heights[1].
    for (int32_t i = 0; i < n; ++i) {
        for (int32_t j = 0; j < n; ++j, sample += bytesPerSample)
            std::memcpy(&heights[size_t(j) * n + i], sample, bytesPerSample);
    }
    heightField = field;
    return QuadReadError::None;
}

const char* ReaderWriterQuad::className() const { return "Quad Binary Data Reader/Writer"; }

bool ReaderWriterQuad::acceptsExtension(const std::string& extension) const {
    return osgDB::equalCaseInsensitive(extension, "quad");
}

osgDB::ReaderWriter::ReadResult ReaderWriterQuad::readHeightField(const std::string& file,
                                                                  const Options* options) const {
    // readDataFile checks the extension, finds and opens the file, and only then hands the stream
    // here.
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
        // Any decode error is logged and reported as not handled.
        return ReadResult(ReadResult::FILE_NOT_HANDLED);
    }
    return ReadResult(heightField.get());
}

osgDB::ReaderWriter::WriteResult ReaderWriterQuad::writeQuadStream(std::ostream&, const osg::HeightField&) const {
    return WriteResult(WriteResult::NOT_IMPLEMENTED);
}

osg::HeightField* ReaderWriterQuad::readSimple(const char* path) {
    std::ifstream in(path, std::ios::in | std::ios::binary);
    if (!in) return nullptr;
    osg::ref_ptr<osg::HeightField> heightField;
    const QuadReadError error = decodeQuadHeightField(in, heightField);
    logQuadReadError(error);
    // Null when the file fails to open or the decode fails. Otherwise it returns the height field
    // with no reference held here, for the caller to own.
    return heightField.release();
}
