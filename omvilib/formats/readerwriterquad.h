#pragma once

#include <cstdint>
#include <istream>
#include <memory>
#include <osg/Shape>
#include <osgDB/ReaderWriter>

// The 16-byte header that opens ".quad" and ".qcol" tiles, little-endian.
struct QuadHeader {
    int32_t size;   // edge length in metres
    int32_t resol;  // samples per 1000 m
    int32_t xLL;    // lower-left corner, Gauss-Krueger metres
    int32_t yLL;

    static constexpr uint32_t maxSize = 10000000;
    static constexpr int32_t metresPerResolution = 1000;

    // True when size, resolution and their product describe a tile; the product must also fit 32 bits.
    bool assertValid() const;
};
static_assert(sizeof(QuadHeader) == 16, "QuadHeader is the file's 16 header bytes");

// Samples per side n of a valid header.
int32_t quadSamplesPerSide(const QuadHeader& header);
// Spacing of the samples in metres.
float quadSampleSpacing(const QuadHeader& header);

enum class QuadReadError { None, ShortHeader, InvalidHeader, TooLarge, ShortBody };

// A tile file as stored: its header and the 4*n*n body bytes, column after column.
struct QuadTileBytes {
    QuadHeader header{};
    int32_t samplesPerSide = 0;
    std::unique_ptr<unsigned char[]> body;  // array new, so an image may take it over
};

// The length of a whole tile file of a valid header: the header and its samples.
int64_t quadFileBytes(const QuadHeader& header);
// Reads and checks the header; n is its samples per side, at most maxSamplesPerSide.
QuadReadError readQuadHeader(std::istream& in, int32_t maxSamplesPerSide, QuadHeader& header, int32_t& n);
// Reads header and body; maxSamplesPerSide is the caller's limit on n. Bytes after the body are left unread.
QuadReadError readQuadTileBytes(std::istream& in, int32_t maxSamplesPerSide, QuadTileBytes& tile);
// Writes the error's one ERROR log line.
void logQuadReadError(QuadReadError error);

// Decodes a ".quad" stream into a height field with height(i, j) = sample (i, j).
QuadReadError decodeQuadHeightField(std::istream& in, osg::ref_ptr<osg::HeightField>& heightField);

// Stateless: one instance serves every thread at once.
class ReaderWriterQuad : public osgDB::ReaderWriter {
public:
    // Heights are counted in 32 unsigned bits.
    static constexpr int32_t maxSamplesPerSide = 65535;

    const char* className() const override;
    bool acceptsExtension(const std::string& extension) const override;
    ReadResult readHeightField(const std::string& file, const Options* options) const override;
    WriteResult writeHeightField(const osg::HeightField& heightField, const std::string& file,
                                 const Options* options) const override;
    ReadResult readHeightField(std::istream& in, const Options* options) const override;
    WriteResult writeHeightField(const osg::HeightField& heightField, std::ostream& out,
                                 const Options* options) const override;

    ReadResult readQuadStream(std::istream& in) const;
    // The library has no writer for the headered format: writes nothing and fails.
    WriteResult writeQuadStream(std::ostream& out, const osg::HeightField& heightField) const;

    // Reads a tile without the registry; a new height field the caller takes over, or null.
    static osg::HeightField* readSimple(const char* path);
};
