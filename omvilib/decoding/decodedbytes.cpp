#include "omvilib/decoding/decodedbytes.h"

#include <osg/Geometry>
#include <osg/NodeVisitor>
#include <osg/Texture>
#include <unordered_set>

namespace {

// Visits each object once, so that a model sharing its nodes many times over costs time linear in its size.
class ObjectBytes : public osg::NodeVisitor {
public:
    ObjectBytes() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

    void apply(osg::Node& node) override {
        if (!firstSight(&node)) return;
        addState(node.getStateSet());
        traverse(node);
    }
    void apply(osg::Drawable& drawable) override {
        if (!firstSight(&drawable)) return;
        addState(drawable.getStateSet());
        const osg::Geometry* geometry = drawable.asGeometry();
        if (!geometry) return;
        osg::Geometry::ArrayList arrays;
        geometry->getArrayList(arrays);
        for (const auto& array : arrays) {
            if (firstSight(array.get())) bytes += array->getTotalDataSize();
        }
        for (const auto& primitives : geometry->getPrimitiveSetList()) {
            if (firstSight(primitives.get())) bytes += primitives->getTotalDataSize();
        }
    }

    int64_t bytes = 0;

private:
    // Counts the object's own share the first time it is seen; false for null or a second sight.
    bool firstSight(const osg::Object* object) {
        if (!object || !seen.insert(object).second) return false;
        bytes += decodedObjectBytes;
        return true;
    }

    void addState(const osg::StateSet* state) {
        if (!firstSight(state)) return;
        for (unsigned unit = 0; unit < state->getNumTextureAttributeLists(); ++unit) {
            const auto* texture =
                dynamic_cast<const osg::Texture*>(state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
            if (!texture) continue;
            for (unsigned i = 0; i < texture->getNumImages(); ++i) {
                const osg::Image* image = texture->getImage(i);
                if (firstSight(image)) bytes += decodedBytes(*image);
            }
        }
    }

    std::unordered_set<const osg::Object*> seen;
};

}  // namespace

int64_t decodedBytes(const osg::Image& image) { return image.getTotalSizeInBytesIncludingMipmaps(); }

int64_t decodedBytes(osg::Node& model) {
    ObjectBytes objects;
    model.accept(objects);
    return objects.bytes;
}
