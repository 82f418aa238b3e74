/*
 * Estimates the memory of a decoded model by walking it with a visitor that skips whatever it has
 * already seen. Every first-seen node, drawable, state set, array, primitive set and image adds
 * decodedObjectBytes. Arrays and primitive sets also add their data size, and texture images add
 * their pixels with mipmaps through the image overload.
 */
#include "omvilib/decoding/decodedbytes.h"

#include <osg/Geometry>
#include <osg/Texture>

#include "omvilib/decoding/oncevisitor.h"

namespace {

// Counts each object once, however often the model shares it.
class ObjectBytes : public OnceVisitor {
public:
    void apply(osg::Node& node) override {
        // A node seen before returns here without traverse, so a subgraph shared by two parents is
        // walked and counted once.
        if (!counted(&node)) return;
        addState(node.getStateSet());
        traverse(node);
    }
    void apply(osg::Drawable& drawable) override {
        if (!counted(&drawable)) return;
        addState(drawable.getStateSet());
        const osg::Geometry* geometry = drawable.asGeometry();
        // Drawables other than geometry add only their own share and that of their state.
        if (!geometry) return;
        osg::Geometry::ArrayList arrays;
        geometry->getArrayList(arrays);
        for (const auto& array : arrays) {
            if (counted(array.get())) bytes += array->getTotalDataSize();
        }
        for (const auto& primitives : geometry->getPrimitiveSetList()) {
            if (counted(primitives.get())) bytes += primitives->getTotalDataSize();
        }
    }

    int64_t bytes = 0;

private:
    // Counts the object's own share the first time it is seen; false for null or a second sight.
    bool counted(const osg::Object* object) {
        if (!firstSight(object)) return false;
        bytes += decodedObjectBytes;
        return true;
    }

    void addState(const osg::StateSet* state) {
        if (!counted(state)) return;
        // Each texture unit is checked for a texture attribute; the texture itself adds nothing,
        // only its images do, each of them once.
        for (unsigned unit = 0; unit < state->getNumTextureAttributeLists(); ++unit) {
            const auto* texture =
                dynamic_cast<const osg::Texture*>(state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
            if (!texture) continue;
            for (unsigned i = 0; i < texture->getNumImages(); ++i) {
                const osg::Image* image = texture->getImage(i);
                if (counted(image)) bytes += decodedBytes(*image);
            }
        }
    }
};

}  // namespace

// No object share is added here: a 256×256 RGBA image of bytes without mipmaps gives 262144, and
// 262544 when counted through addState.
int64_t decodedBytes(const osg::Image& image) { return image.getTotalSizeInBytesIncludingMipmaps(); }

int64_t decodedBytes(osg::Node& model) {
    ObjectBytes objects;
    model.accept(objects);
    return objects.bytes;
}
