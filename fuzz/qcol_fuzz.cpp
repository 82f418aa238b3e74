// Tile decoding: ".qcol" colour tiles through the decoder and the reader-writer's stream reader.
#include <sstream>
#include <string>

#include "omvilib/formats/readerwriterqcol.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const osg::ref_ptr<ReaderWriterQcol> rw = new ReaderWriterQcol;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    osg::ref_ptr<osg::Image> image;
    decodeQcolImage(in, image);
    std::istringstream again(bytes);
    rw->readQcolStream(again);
    return 0;
}
