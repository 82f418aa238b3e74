// Tile decoding: ".quad" height fields through the decoder and the reader-writer's stream reader.
#include <sstream>
#include <string>

#include "omvilib/formats/readerwriterquad.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const osg::ref_ptr<ReaderWriterQuad> rw = new ReaderWriterQuad;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    osg::ref_ptr<osg::HeightField> field;
    decodeQuadHeightField(in, field);
    std::istringstream again(bytes);
    rw->readQuadStream(again);
    return 0;
}
