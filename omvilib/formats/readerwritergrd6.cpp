/*
 * Reads and writes Surfer 6 binary grids as scene-library height fields. decodeGrd6HeightField
 * reads the 56-byte header, checks its ID, counts and extent, fetches the nx*ny float body through
 * readStreamBytes and copies it into a new height field. encodeGrd6HeightField does the reverse,
 * deriving zlo and zhi from the values. The ReaderWriterGrd6 methods only route: the file variants
 * go through readDataFile or open an ofstream, the stream variants call readGrd6Stream or
 * writeGrd6Stream, and these turn the error enums into registry results plus one warning.
 */
#include "omvilib/formats/readerwritergrd6.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <osg/Notify>
#include <osgDB/FileNameUtils>

#include "omvilib/formats/readerwritersupport.h"

// Header and body are copied byte for byte between file and memory, so a host of the other byte
// order would get swapped numbers; compiling there is refused instead.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "grid headers and bodies are copied as they are stored");

const char Grd6Header::FormatID[4] = {'D', 'S', 'B', 'B'};

namespace {

// Start values of the extremes, kept when every value is NaN.
constexpr double noLowest = 1e308;
// With at least one non-NaN value both start values are replaced; an all-NaN grid keeps them and
// is written with zlo above zhi.
constexpr double noHighest = -1e308;

void warn(const char* message) { osg::notify(osg::WARN) << message << std::endl; }

// Only called after a failure; None falls out of the switch to the empty string.
const char* writeErrorMessage(Grd6WriteError error) {
    switch (error) {
        case Grd6WriteError::None:
            break;
        case Grd6WriteError::BadCounts:
            return "GRD file cannot hold a grid of this size";
        case Grd6WriteError::StreamFailed:
            return "GRD file cannot be written";
    }
    return "";
}

}  // namespace

// One fixed message per error, for the single warning readGrd6Stream gives.
const char* grd6ReadErrorMessage(Grd6ReadError error) {
    switch (error) {
        case Grd6ReadError::None:
            break;
        case Grd6ReadError::ShortHeader:
            return "GRD file header cannot be read";
        case Grd6ReadError::WrongID:
            return "GRD file header does not begin with the correct ID";
        case Grd6ReadError::BadCounts:
            return "GRD file header has no valid grid size";
        case Grd6ReadError::BadExtent:
            return "GRD file header has no finite extent";
        case Grd6ReadError::ShortBody:
            return "GRD file cannot be read or ended prematurely";
    }
    return "";
}

void Grd6Header::makeID(Grd6Header& header) { std::memcpy(header.id, FormatID, sizeof header.id); }

bool Grd6Header::checkID(const Grd6Header& header) { return std::memcmp(header.id, FormatID, sizeof header.id) == 0; }

Grd6ReadError decodeGrd6HeightField(std::istream& in, osg::ref_ptr<osg::HeightField>& heightField) {
    heightField = nullptr;
    Grd6Header header;
    // The raw 56 bytes go straight into the struct; a stream holding fewer fails here.
    if (!in.read(reinterpret_cast<char*>(&header), sizeof header)) return Grd6ReadError::ShortHeader;
    if (!Grd6Header::checkID(header)) return Grd6ReadError::WrongID;
    // The counts are signed 16-bit, so after this check nx and ny are 1 to 32767 and the body is
    // at most 32767*32767 floats, about 4.3 GB.
    if (header.nx <= 0 || header.ny <= 0) return Grd6ReadError::BadCounts;
    const osg::Vec3 origin(static_cast<float>(header.xlo), static_cast<float>(header.ylo), 0.0f);
    // Spacing is worked out in double and then narrowed, e.g. xlo 0, xhi 100, nx 10 gives 10 m; an
    // infinite or NaN corner, or a spacing past the float range, fails the finiteness check below.
    const float xInterval = static_cast<float>((header.xhi - header.xlo) / header.nx);
    const float yInterval = static_cast<float>((header.yhi - header.ylo) / header.ny);
    if (!std::isfinite(origin.x()) || !std::isfinite(origin.y()) || !std::isfinite(xInterval) ||
        !std::isfinite(yInterval))
        return Grd6ReadError::BadExtent;

    // Both factors are widened before multiplying, so the product cannot overflow int.
    const size_t count = size_t(header.nx) * size_t(header.ny);
    // Null both for a stream too short for the body and for a failed allocation.
    const std::unique_ptr<unsigned char[]> body = readStreamBytes(in, count * sizeof(float));
    if (!body) return Grd6ReadError::ShortBody;

    osg::ref_ptr<osg::HeightField> field = new osg::HeightField;
    try {
        // A grid too large to allocate is reported with the same error as a short body.
        field->allocate(header.nx, header.ny);
    } catch (const std::bad_alloc&) {
        return Grd6ReadError::ShortBody;
    }
    field->setOrigin(origin);
    field->setXInterval(xInterval);
    field->setYInterval(yInterval);
    // The file's row-by-row order is the height field's own.
    std::memcpy(&field->getFloatArray()->front(), body.get(), count * sizeof(float));
    // The output is only set here, so on every error path the caller is left holding null.
    heightField = field;
    return Grd6ReadError::None;
}

// Both counts must be 1 to 32767, which makes the int16_t casts in encodeGrd6HeightField lossless.
bool grd6CountsFit(const osg::HeightField& heightField) {
    const unsigned columns = heightField.getNumColumns(), rows = heightField.getNumRows();
    constexpr unsigned maxCount = Grd6Header::maxCount;
    return columns > 0 && rows > 0 && columns <= maxCount && rows <= maxCount;
}

Grd6WriteError encodeGrd6HeightField(std::ostream& out, const osg::HeightField& heightField) {
    // Checked before any byte is written, so a refused grid leaves the stream untouched.
    if (!grd6CountsFit(heightField)) return Grd6WriteError::BadCounts;
    const unsigned columns = heightField.getNumColumns(), rows = heightField.getNumRows();
    const osg::Vec3& origin = heightField.getOrigin();
    Grd6Header header;
    Grd6Header::makeID(header);
    header.nx = static_cast<int16_t>(columns);
    header.ny = static_cast<int16_t>(rows);
    header.xlo = origin.x();
    header.ylo = origin.y();
    // The upper edge lies one spacing past the last node, matching the division in
    // decodeGrd6HeightField: 10 columns of 2.5 m from 1000 give xhi 1025, read back as (1025 -
    // 1000) / 10 = 2.5.
    header.xhi = static_cast<float>(columns) * heightField.getXInterval() + origin.x();
    header.yhi = static_cast<float>(rows) * heightField.getYInterval() + origin.y();
    header.zlo = noLowest;
    header.zhi = noHighest;
    const std::vector<float>& values = heightField.getFloatArray()->asVector();
    // NaN values are left out of the extremes but still written to the body unchanged.
    for (float v : values) {
        if (std::isnan(v)) continue;
        if (v < header.zlo) header.zlo = v;
        if (v > header.zhi) header.zhi = v;
    }
    out.write(reinterpret_cast<const char*>(&header), sizeof header);
    out.write(reinterpret_cast<const char*>(values.data()),
              static_cast<std::streamsize>(values.size() * sizeof(float)));
    // The stream state is checked once after both writes; a failed header write leaves the stream
    // failed, so this catches either.
    return out ? Grd6WriteError::None : Grd6WriteError::StreamFailed;
}

const char* ReaderWriterGrd6::className() const { return "Surfer 6 GRD Reader/Writer"; }

bool ReaderWriterGrd6::acceptsExtension(const std::string& extension) const {
    return osgDB::equalCaseInsensitive(extension, "grd");
}

osgDB::ReaderWriter::ReadResult ReaderWriterGrd6::readHeightField(const std::string& file,
                                                                  const Options* options) const {
    // readDataFile checks the extension, finds and opens the file before this lambda runs.
    return readDataFile(*this, file, options, [this](std::istream& in) { return readGrd6Stream(in); });
}

osgDB::ReaderWriter::WriteResult ReaderWriterGrd6::writeHeightField(const osg::HeightField& heightField,
                                                                    const std::string& file, const Options*) const {
    // Any extension other than grd is declined without touching the file.
    if (!acceptsExtension(osgDB::getLowerCaseFileExtension(file))) return WriteResult(WriteResult::FILE_NOT_HANDLED);
    // Refused before the file is opened, so an existing file is not emptied.
    if (!grd6CountsFit(heightField)) {
        warn(writeErrorMessage(Grd6WriteError::BadCounts));
        return WriteResult(WriteResult::ERROR_IN_WRITING_FILE);
    }
    std::ofstream out(file, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!out) return WriteResult(WriteResult::ERROR_IN_WRITING_FILE);
    return writeGrd6Stream(out, heightField);
}

osgDB::ReaderWriter::ReadResult ReaderWriterGrd6::readHeightField(std::istream& in, const Options*) const {
    return readGrd6Stream(in);
}

osgDB::ReaderWriter::WriteResult ReaderWriterGrd6::writeHeightField(const osg::HeightField& heightField,
                                                                    std::ostream& out, const Options*) const {
    return writeGrd6Stream(out, heightField);
}

// Only a wrong ID is reported as not handled; every other error is an error in reading the file.
osgDB::ReaderWriter::ReadResult ReaderWriterGrd6::readGrd6Stream(std::istream& in) const {
    osg::ref_ptr<osg::HeightField> heightField;
    const Grd6ReadError error = decodeGrd6HeightField(in, heightField);
    switch (error) {
        case Grd6ReadError::None:
            return ReadResult(heightField.get());
        case Grd6ReadError::WrongID:
            warn(grd6ReadErrorMessage(error));
            return ReadResult(ReadResult::FILE_NOT_HANDLED);
        default:
            warn(grd6ReadErrorMessage(error));
            return ReadResult(ReadResult::ERROR_IN_READING_FILE);
    }
}

osgDB::ReaderWriter::WriteResult ReaderWriterGrd6::writeGrd6Stream(std::ostream& out,
                                                                   const osg::HeightField& heightField) const {
    const Grd6WriteError error = encodeGrd6HeightField(out, heightField);
    if (error == Grd6WriteError::None) return WriteResult(WriteResult::FILE_SAVED);
    warn(writeErrorMessage(error));
    return WriteResult(WriteResult::ERROR_IN_WRITING_FILE);
}
