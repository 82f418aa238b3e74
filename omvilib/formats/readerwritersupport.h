#pragma once

#include <cstdint>
#include <functional>
#include <istream>
#include <memory>
#include <osgDB/ReaderWriter>
#include <string>

// Steps shared by the file-name readers of the tile and grid reader-writers: extension check, data-file search,
// binary open, then the format's stream reader.
osgDB::ReaderWriter::ReadResult readDataFile(const osgDB::ReaderWriter& rw, const std::string& file,
                                             const osgDB::ReaderWriter::Options* options,
                                             const std::function<osgDB::ReaderWriter::ReadResult(std::istream&)>& read);

enum class StreamLength { Holds, TooShort, Unknown };
// Whether count more bytes are there to read: asks the stream buffer first (one call for files and strings), then
// seeks to the end and back. Unknown for streams that can neither tell nor seek.
StreamLength streamHolds(std::istream& in, uint64_t count);

// Reads exactly count bytes into a buffer made with array new. A seekable stream that holds fewer bytes is refused
// before anything is allocated; other streams are read in bounded chunks, so a lying header costs no more memory
// than the data that really arrives. Null when the stream ends early or memory runs out.
std::unique_ptr<unsigned char[]> readStreamBytes(std::istream& in, uint64_t count);

// Registers the quad, qcol and Surfer 6 grid reader-writers with the scene library's registry, in this order and
// once per process. Programs register through static proxies in their main.cpp instead; tests call these.
void registerTileReaderWriters();
// The Surfer 6 grid reader-writer alone, as the grid conversion tool has it.
void registerGrd6ReaderWriter();
