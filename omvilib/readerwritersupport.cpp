/*
 * Shared pieces of the tile reader-writers. readDataFile does the extension check, the search and
 * the open before a format's stream reader runs. readStreamBytes reads a body of a stated size
 * without allocating more than the stream can supply. registerOnce adds a reader-writer to the
 * osgDB registry unless one of that type is already there.
 */
#include "readerwritersupport.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <new>
#include <osgDB/FileNameUtils>
#include <osgDB/FileUtils>
#include <osgDB/Registry>
#include <vector>

#include "readerwritergrd6.h"
#include "readerwriterqcol.h"
#include "readerwriterquad.h"

namespace {

// Largest piece read at a time from a stream whose length is unknown.
constexpr uint64_t unknownLengthChunk = 1 << 20;

// Bytes between the read position and the end, or -1 when the stream cannot tell.
int64_t bytesLeft(std::istream& in) {
    const std::istream::pos_type here = in.tellg();
    if (here == std::istream::pos_type(-1)) return -1;
    if (!in.seekg(0, std::ios::end)) {
        in.clear();
        return -1;
    }
    const std::istream::pos_type end = in.tellg();
    in.seekg(here);
    // A failed measure clears the error state, so the stream can still be read in chunks.
    if (end == std::istream::pos_type(-1) || !in) {
        in.clear();
        return -1;
    }
    return static_cast<int64_t>(end - here);
}

std::unique_ptr<unsigned char[]> readInChunks(std::istream& in, uint64_t count) {
    std::vector<unsigned char> bytes;
    while (bytes.size() < count) {
        const size_t start = bytes.size();
        // Reads at most 1 MiB per step. For 3 MiB + 5 bytes the pieces are 1 MiB three times, then
        // 5 bytes. A stream that ends early fails with the buffer grown at most one piece past its
        // data.
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(count - start, unknownLengthChunk));
        bytes.resize(start + piece);
        if (!in.read(reinterpret_cast<char*>(bytes.data() + start), piece)) return nullptr;
    }
    std::unique_ptr<unsigned char[]> out(new unsigned char[count]);
    std::copy(bytes.begin(), bytes.end(), out.get());
    return out;
}

template <class RW>
void registerOnce() {
    // One mutex per instantiated type, so two callers for the same type cannot both add one.
    static std::mutex registering;
    std::lock_guard<std::mutex> lock(registering);
    osgDB::Registry* registry = osgDB::Registry::instance();
    for (const auto& rw : registry->getReaderWriterList())
        if (dynamic_cast<RW*>(rw.get())) return;
    registry->addReaderWriter(new RW);
}

}  // namespace

osgDB::ReaderWriter::ReadResult readDataFile(
    const osgDB::ReaderWriter& rw, const std::string& file, const osgDB::ReaderWriter::Options* options,
    const std::function<osgDB::ReaderWriter::ReadResult(std::istream&)>& read) {
    using ReadResult = osgDB::ReaderWriter::ReadResult;
    if (!rw.acceptsExtension(osgDB::getLowerCaseFileExtension(file))) return ReadResult(ReadResult::FILE_NOT_HANDLED);
    const std::string found = osgDB::findDataFile(file, options);
    if (found.empty()) return ReadResult(ReadResult::FILE_NOT_FOUND);
    std::ifstream in(found, std::ios::in | std::ios::binary);
    // A file that is found but cannot be opened is reported as not handled, not as not found.
    if (!in) return ReadResult(ReadResult::FILE_NOT_HANDLED);
    return read(in);
}

std::unique_ptr<unsigned char[]> readStreamBytes(std::istream& in, uint64_t count) {
    try {
        const int64_t left = bytesLeft(in);
        if (left < 0) return readInChunks(in, count);
        // A known length shorter than the body fails before any allocation, so a header cannot
        // force a huge buffer for a small file.
        if (static_cast<uint64_t>(left) < count) return nullptr;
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
