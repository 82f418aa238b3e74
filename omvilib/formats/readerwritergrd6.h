#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <osg/Shape>
#include <osgDB/ReaderWriter>
#include <ostream>

// The 56-byte header of a Surfer 6 binary grid, little-endian. The extent ends one spacing beyond the last node
// (spacing = (xhi - xlo) / nx), the same for reading and writing, so the system's grids read back exactly.
struct Grd6Header {
    char id[4];  // "DSBB", no terminator
    int16_t nx;  // columns
    int16_t ny;  // rows
    double xlo;
    double xhi;
    double ylo;
    double yhi;
    double zlo;
    double zhi;

    // The most columns and rows the signed 16-bit counts hold.
    static constexpr int maxCount = INT16_MAX;
    static const char FormatID[4];
    static void makeID(Grd6Header& header);
    static bool checkID(const Grd6Header& header);
};
static_assert(sizeof(Grd6Header) == 56, "Grd6Header is the file's 56 header bytes");
static_assert(offsetof(Grd6Header, nx) == 4 && offsetof(Grd6Header, xlo) == 8 && offsetof(Grd6Header, zhi) == 48,
              "Grd6Header has no padding");

enum class Grd6ReadError { None, ShortHeader, WrongID, BadCounts, BadExtent, ShortBody };
enum class Grd6WriteError { None, BadCounts, StreamFailed };

// Decodes a grid stream into a height field: value k is column k % nx, row k / nx. Bytes after the body are left.
// An extent whose corner or spacing is not a finite float is refused: it would place the grid nowhere.
Grd6ReadError decodeGrd6HeightField(std::istream& in, osg::ref_ptr<osg::HeightField>& heightField);
// The message of a read error ("GRD file header has no finite extent"); empty for None.
const char* grd6ReadErrorMessage(Grd6ReadError error);
// True when the height field's counts fit the format's signed 16-bit counts (and are not zero).
bool grd6CountsFit(const osg::HeightField& heightField);
// Writes header and body; values are written unchanged, zlo and zhi are the extremes of the non-NaN values.
Grd6WriteError encodeGrd6HeightField(std::ostream& out, const osg::HeightField& heightField);

// Stateless: one instance serves every thread at once.
class ReaderWriterGrd6 : public osgDB::ReaderWriter {
public:
    const char* className() const override;
    bool acceptsExtension(const std::string& extension) const override;
    ReadResult readHeightField(const std::string& file, const Options* options) const override;
    WriteResult writeHeightField(const osg::HeightField& heightField, const std::string& file,
                                 const Options* options) const override;
    ReadResult readHeightField(std::istream& in, const Options* options) const override;
    WriteResult writeHeightField(const osg::HeightField& heightField, std::ostream& out,
                                 const Options* options) const override;

    // Failures give one warning on the scene library's notification stream.
    ReadResult readGrd6Stream(std::istream& in) const;
    WriteResult writeGrd6Stream(std::ostream& out, const osg::HeightField& heightField) const;
};
