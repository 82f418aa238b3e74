// The viewer's reading of the model a decoding helper sends back: whatever the bytes, the scene library's reader
// (which loads no file and takes the images it names from those the helper sent) gives no model or one that the viewer
// can cull, draw and upload without reading past anything: every image holds the bytes its size and format declare,
// every index a primitive draws is a vertex. The model's images are two that passed the protocol's checks, as a
// helper's reply brings them.
#include <cstdlib>
#include <cstring>
#include <new>
#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/Texture>
#include <string>
#include <vector>

#include "omvilib/decoding/decodeprotocol.h"
#include "omvilib/decoding/helpermodel.h"

// The scene library's binary reader allocates what a string's or an array's length declares before it reads the
// bytes, so a few bytes can make it allocate and fill gigabytes: known, and out of this harness's reach. Here no
// single allocation beyond the largest model a reply may carry is granted while a model is read, so that the fuzzer
// looks past that for faults of memory safety.
namespace {
thread_local bool capped = false;
}  // namespace

void* operator new(size_t size) {
    if (capped && size > DecodeReply::maxModelBytes) throw std::bad_alloc();
    if (void* memory = std::malloc(size ? size : 1)) return memory;
    throw std::bad_alloc();
}
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    try {
        return operator new(size);
    } catch (...) {
        return nullptr;
    }
}
void* operator new[](size_t size, const std::nothrow_t& nothrow) noexcept { return operator new(size, nothrow); }
void operator delete(void* memory) noexcept { std::free(memory); }
void operator delete[](void* memory) noexcept { std::free(memory); }
void operator delete(void* memory, size_t) noexcept { std::free(memory); }
void operator delete[](void* memory, size_t) noexcept { std::free(memory); }
void operator delete(void* memory, const std::nothrow_t&) noexcept { std::free(memory); }
void operator delete[](void* memory, const std::nothrow_t&) noexcept { std::free(memory); }

namespace {

void touchLastByte(const osg::Image& image) {
    const unsigned bytes = image.getTotalSizeInBytesIncludingMipmaps();
    if (bytes == 0) return;
    volatile unsigned char last = image.data()[bytes - 1];
    (void)last;
}

void touchState(const osg::StateSet* state) {
    if (!state) return;
    for (unsigned unit = 0; unit < state->getNumTextureAttributeLists(); ++unit) {
        const auto* texture =
            dynamic_cast<const osg::Texture*>(state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
        for (unsigned i = 0; texture && i < texture->getNumImages(); ++i) {
            if (texture->getImage(i)) touchLastByte(*texture->getImage(i));
        }
    }
}

// Reads each vertex a primitive draws, and the last element of every array.
void touchGeometry(const osg::Geometry& geometry) {
    const osg::Array* vertices = geometry.getVertexArray();
    if (!vertices || vertices->getNumElements() == 0) return;
    const auto* bytes = static_cast<const unsigned char*>(vertices->getDataPointer());
    for (unsigned i = 0; i < geometry.getNumPrimitiveSets(); ++i) {
        const osg::PrimitiveSet& primitives = *geometry.getPrimitiveSet(i);
        for (unsigned j = 0; j < primitives.getNumIndices(); ++j) {
            volatile unsigned char first = bytes[primitives.index(j) * vertices->getElementSize()];
            (void)first;
        }
    }
    for (const osg::Array* array : {vertices, geometry.getNormalArray(), geometry.getColorArray()}) {
        if (!array || array->getNumElements() == 0) continue;
        volatile unsigned char last =
            static_cast<const unsigned char*>(array->getDataPointer())[array->getTotalDataSize() - 1];
        (void)last;
    }
}

class Toucher : public osg::NodeVisitor {
public:
    Toucher() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Node& node) override {
        touchState(node.getStateSet());
        traverse(node);
    }
    void apply(osg::Drawable& drawable) override {
        touchState(drawable.getStateSet());
        if (drawable.asGeometry()) touchGeometry(*drawable.asGeometry());
    }
};

// What the protocol lets through beside the model: images whose bytes match their size and format.
std::vector<osg::ref_ptr<osg::Image>> checkedImages() {
    std::vector<osg::ref_ptr<osg::Image>> images;
    for (const GLenum format : {GL_RGB, GL_LUMINANCE_ALPHA}) {
        images.push_back(new osg::Image);
        images.back()->allocateImage(3, 2, 1, format, GL_UNSIGNED_BYTE);
        std::memset(images.back()->data(), 0x7f, images.back()->getTotalSizeInBytes());
    }
    return images;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<osg::ref_ptr<osg::Image>> images = checkedImages();
    std::string error;
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    capped = true;
    const osg::ref_ptr<osg::Node> model = readHelperModel("fuzz", bytes, images, error);
    capped = false;
    if (!model) return 0;
    model->getBound();
    Toucher toucher;
    model->accept(toucher);
    return 0;
}
