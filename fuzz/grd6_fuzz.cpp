// Surfer 6 grids: decoding, and writing back what decoded (the tool converts grids both ways).
#include <sstream>
#include <string>

#include "omvilib/formats/readerwritergrd6.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const osg::ref_ptr<ReaderWriterGrd6> rw = new ReaderWriterGrd6;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    std::istringstream in(bytes);
    osg::ref_ptr<osg::HeightField> field;
    if (decodeGrd6HeightField(in, field) == Grd6ReadError::None) {
        std::ostringstream out;
        encodeGrd6HeightField(out, *field);
    }
    std::istringstream again(bytes);
    rw->readGrd6Stream(again);
    return 0;
}
