/*
 * Shared helpers for the tile readers and their registration. readDataFile checks the extension,
 * finds the file and opens it unbuffered before handing the stream to a format's read callback.
 * streamHolds and readStreamBytes use the bytes left in a stream to choose between one allocation,
 * chunked reading of unknown lengths, or refusing a short stream up front. The register functions
 * add each reader/writer type to the registry at most once.
 */
#include "omvilib/formats/readerwritersupport.h"

#include <algorithm>
#include <fstream>
#include <new>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <vector>

#include "omvilib/formats/readerwritergrd6.h"
#include "omvilib/formats/readerwriterqcol.h"
#include "omvilib/formats/readerwriterquad.h"

namespace {

// Largest piece read at a time from a stream whose length is unknown.
constexpr uint64_t unknownLengthChunk = 1 << 20;

// Growing a megabyte at a time means a truncated stream fails having allocated only what arrived
// plus one piece; 2.5 MB comes as 1, 1 and 0.5 MB.
std::unique_ptr<unsigned char[]> readInChunks(std::istream& in, uint64_t count) {
    std::vector<unsigned char> bytes;
    while (bytes.size() < count) {
        const size_t start = bytes.size();
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(count - start, unknownLengthChunk));
        bytes.resize(start + piece);
        if (!in.read(reinterpret_cast<char*>(bytes.data() + start), piece)) return nullptr;
    }
    // The bytes are copied into an array-new buffer because callers may hand it to an image that
    // frees it with delete[]; for a moment both copies exist.
    std::unique_ptr<unsigned char[]> out(new unsigned char[count]);
    std::copy(bytes.begin(), bytes.end(), out.get());
    return out;
}

// Each type has its own static, so registerGrd6ReaderWriter after registerTileReaderWriters adds
// no second grid reader/writer.
template <class RW>
void registerOnce() {
    // A function-local static is initialised once, even when several threads call at the same time.
    static const bool registered = (osgDB::Registry::instance()->addReaderWriter(new RW), true);
    (void)registered;
}

}  // namespace

osgDB::ReaderWriter::ReadResult readDataFile(
    const osgDB::ReaderWriter& rw, const std::string& file, const osgDB::ReaderWriter::Options* options,
    const std::function<osgDB::ReaderWriter::ReadResult(std::istream&)>& read) {
    using ReadResult = osgDB::ReaderWriter::ReadResult;
    if (!rw.acceptsExtension(osgDB::getLowerCaseFileExtension(file))) return ReadResult(ReadResult::FILE_NOT_HANDLED);
    const std::string found = osgDB::findDataFile(file, options);
    // An empty result from the data-file search means the file was not found on any data path.
    if (found.empty()) return ReadResult(ReadResult::FILE_NOT_FOUND);
    // Unbuffered: the readers read whole headers and bodies, and the stream then tells the bytes left in one call.
    std::ifstream in;
    in.rdbuf()->pubsetbuf(nullptr, 0);
    in.open(found, std::ios::in | std::ios::binary);
    if (!in) return ReadResult(ReadResult::FILE_NOT_HANDLED);
    return read(in);
}

namespace {

// Bytes between the read position and the end, or -1 when the stream cannot tell.
int64_t streamBytesLeft(std::istream& in) {
    using pos = std::streambuf::pos_type;
    std::streambuf* buffer = in.rdbuf();
    // Seeks to the end and back; if the return seek fails, -1 makes the caller treat the length as
    // unknown rather than read from a moved position.
    const pos here = buffer->pubseekoff(0, std::ios::cur, std::ios::in);
    if (here == pos(-1)) return -1;
    const pos end = buffer->pubseekoff(0, std::ios::end, std::ios::in);
    if (end == pos(-1) || buffer->pubseekpos(here, std::ios::in) != here) return -1;
    // Read position 16 and end 1016 give 1000 bytes left.
    return static_cast<int64_t>(end - here);
}

}  // namespace

StreamLength streamHolds(std::istream& in, uint64_t count) {
    if (!in.rdbuf()) return StreamLength::TooShort;
    // Bytes already buffered may answer without seeking; 0 or -1 from in_avail falls through to
    // the seek test.
    const std::streamsize ready = in.rdbuf()->in_avail();
    if (ready > 0 && static_cast<uint64_t>(ready) >= count) return StreamLength::Holds;
    const int64_t left = streamBytesLeft(in);
    if (left < 0) return StreamLength::Unknown;
    return static_cast<uint64_t>(left) >= count ? StreamLength::Holds : StreamLength::TooShort;
}

std::unique_ptr<unsigned char[]> readStreamBytes(std::istream& in, uint64_t count) {
    try {
        const StreamLength length = streamHolds(in, count);
        if (length == StreamLength::Unknown) return readInChunks(in, count);
        if (length == StreamLength::TooShort) return nullptr;
        std::unique_ptr<unsigned char[]> out(new unsigned char[count]);
        if (!in.read(reinterpret_cast<char*>(out.get()), static_cast<std::streamsize>(count))) return nullptr;
        return out;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void registerTileReaderWriters() {
    registerOnce<ReaderWriterQuad>();
    registerOnce<ReaderWriterQcol>();
    registerOnce<ReaderWriterGrd6>();
}

void registerGrd6ReaderWriter() { registerOnce<ReaderWriterGrd6>(); }
