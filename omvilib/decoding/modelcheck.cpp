/*
 * Walks a decoded model with visitors that enter each shared node, drawable, state set or image
 * once, and uses them three ways. inlineProxyNodes collects proxies in traversal order and
 * replaces them innermost first. modelRefusal runs ModelChecker, which keeps the first reason it
 * finds: it checks texture images, then each geometry's primitives against its vertex count and
 * its arrays against their bindings. textureImages gathers images through the same texture walk
 * that the image checks use.
 */
#include "omvilib/decoding/modelcheck.h"

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/PagedLOD>
#include <osg/ProxyNode>
#include <osg/Texture>
#include <vector>

#include "omvilib/decoding/oncevisitor.h"
#include "omvilib/formats/imageheader.h"

namespace {

// The visitors below enter a shared node once: a small file may reuse its nodes along millions of paths.

class ProxyCollector : public OnceVisitor {
public:
    // A node shared along many paths is entered once, so a proxy below it is collected once.
    void apply(osg::Node& node) override {
        if (firstSight(&node)) traverse(node);
    }
    void apply(osg::ProxyNode& proxy) override {
        // The proxy is pushed before its children are walked, so an enclosing proxy comes before
        // the proxies inside it; the reversed loop in inlineProxyNodes depends on that order.
        if (!firstSight(&proxy)) return;
        proxies.push_back(&proxy);
        traverse(proxy);
    }
    std::vector<osg::ref_ptr<osg::ProxyNode>> proxies;
};

// The group takes only the proxy's name, state set and children.
osg::ref_ptr<osg::Group> groupOf(osg::ProxyNode& proxy) {
    osg::ref_ptr<osg::Group> group = new osg::Group;
    group->setName(proxy.getName());
    group->setStateSet(proxy.getStateSet());
    for (unsigned i = 0; i < proxy.getNumChildren(); ++i) group->addChild(proxy.getChild(i));
    return group;
}

// A missing array passes, and so do bindings other than these three, which need no elements. For
// example, a per-vertex colour array of 3 elements on a geometry of 4 vertices is refused.
std::string arrayRefusal(const osg::Array* array, unsigned vertices, unsigned primitiveSets) {
    if (!array) return std::string();
    unsigned needed = 0;
    switch (array->getBinding()) {
        case osg::Array::BIND_PER_VERTEX:
            needed = vertices;
            break;
        case osg::Array::BIND_PER_PRIMITIVE_SET:
            needed = primitiveSets;
            break;
        case osg::Array::BIND_OVERALL:
            needed = 1;
            break;
        default:
            return std::string();
    }
    return array->getNumElements() < needed ? "an array is shorter than its binding needs" : std::string();
}

std::string primitiveRefusal(const osg::PrimitiveSet& primitives, unsigned vertices) {
    static const std::string pastVertices = "a primitive reaches past its vertices";
    if (const auto* arrays = dynamic_cast<const osg::DrawArrays*>(&primitives)) {
        // The sum is taken in 64 bits so that first plus count cannot overflow. With first 2,
        // count 5 and 6 vertices, end is 7, which is more than 6, so it is refused.
        const int64_t end = int64_t{arrays->getFirst()} + arrays->getCount();
        return arrays->getFirst() < 0 || arrays->getCount() < 0 || end > vertices ? pastVertices : std::string();
    }
    if (const auto* lengths = dynamic_cast<const osg::DrawArrayLengths*>(&primitives)) {
        // Lengths run on from first: first 0 with lengths 3 and 4 reaches 7, which 7 vertices
        // allow and 6 do not.
        int64_t end = lengths->getFirst();
        for (const GLsizei length : *lengths) {
            if (length < 0) return pastVertices;
            end += length;
        }
        return lengths->getFirst() < 0 || end > vertices ? pastVertices : std::string();
    }
    // Each element index must be below the vertex count; an index equal to it is already past the
    // last vertex.
    if (primitives.getDrawElements()) {
        for (unsigned i = 0; i < primitives.getNumIndices(); ++i) {
            if (primitives.index(i) >= vertices) return pastVertices;
        }
        return std::string();
    }
    // Any other kind of primitive set is refused, since these checks cannot measure its reach.
    return "it holds a kind of primitive the viewer does not draw";
}

std::string geometryRefusal(const osg::Geometry& geometry) {
    // A geometry without a vertex array counts zero vertices, so any primitive that reaches a
    // vertex is refused.
    const unsigned vertices = geometry.getVertexArray() ? geometry.getVertexArray()->getNumElements() : 0;
    const unsigned sets = geometry.getNumPrimitiveSets();
    for (unsigned i = 0; i < sets; ++i) {
        if (!geometry.getPrimitiveSet(i)) return "a primitive set is missing";
        const std::string refusal = primitiveRefusal(*geometry.getPrimitiveSet(i), vertices);
        if (!refusal.empty()) return refusal;
    }
    // Slots for arrays the geometry lacks hold null, which arrayRefusal passes.
    std::vector<const osg::Array*> arrays = {geometry.getNormalArray(), geometry.getColorArray(),
                                             geometry.getSecondaryColorArray(), geometry.getFogCoordArray()};
    for (const auto& array : geometry.getTexCoordArrayList()) arrays.push_back(array.get());
    for (const auto& array : geometry.getVertexAttribArrayList()) arrays.push_back(array.get());
    for (const osg::Array* array : arrays) {
        const std::string refusal = arrayRefusal(array, vertices, sets);
        if (!refusal.empty()) return refusal;
    }
    return std::string();
}

std::string imageRefusal(const osg::Image& image) {
    // An image whose r is not 1 is refused as layered, and each side is bounded by
    // ImageLimit::anyImageSide.
    if (!image.data() || image.s() < 1 || image.t() < 1) return "an image holds no pixels";
    if (image.r() != 1) return "an image has layers";
    if (image.s() > ImageLimit::anyImageSide || image.t() > ImageLimit::anyImageSide)
        return "an image is larger than any image the viewer reads";
    return std::string();
}

// Calls use(image) for each image of the state's textures until it returns false.
template <class Use>
void forTextureImages(osg::StateSet* state, const Use& use) {
    // A null state set holds no images. Units whose TEXTURE attribute is not an osg::Texture are
    // skipped, and null images never reach use.
    if (!state) return;
    for (unsigned unit = 0; unit < state->getNumTextureAttributeLists(); ++unit) {
        auto* texture = dynamic_cast<osg::Texture*>(state->getTextureAttribute(unit, osg::StateAttribute::TEXTURE));
        if (!texture) continue;
        for (unsigned i = 0; i < texture->getNumImages(); ++i) {
            if (texture->getImage(i) && !use(*texture->getImage(i))) return;
        }
    }
}

std::string stateRefusal(osg::StateSet* state) {
    std::string refusal;
    // Returning false stops the walk at the first refused image, so refusal holds that image's
    // reason.
    forTextureImages(state, [&](osg::Image& image) {
        refusal = imageRefusal(image);
        return refusal.empty();
    });
    return refusal;
}

class ImageCollector : public OnceVisitor {
public:
    void apply(osg::Node& node) override {
        if (!firstSight(&node)) return;
        collect(node.getStateSet());
        traverse(node);
    }
    void apply(osg::Drawable& drawable) override {
        if (firstSight(&drawable)) collect(drawable.getStateSet());
    }
    std::vector<osg::Image*> images;

private:
    void collect(osg::StateSet* state) {
        // A state set shared by many nodes is scanned once; firstSight also turns away a null
        // state set.
        if (!firstSight(state)) return;
        forTextureImages(state, [&](osg::Image& image) {
            if (firstSight(&image)) images.push_back(&image);
            return true;
        });
    }
};

class ModelChecker : public OnceVisitor {
public:
    void apply(osg::Node& node) override {
        // Once a refusal is set, every later visit returns at once.
        if (!refusal.empty() || !firstSight(&node)) return;
        refusal = stateRefusal(node.getStateSet());
        if (refusal.empty()) traverse(node);
    }
    // These overrides refuse without walking further, so a model passes only after
    // inlineProxyNodes has turned its proxies into groups.
    void apply(osg::ProxyNode&) override { refusal = "it still names files to load"; }
    void apply(osg::PagedLOD&) override { refusal = "it names files to page in"; }
    void apply(osg::Drawable& drawable) override {
        if (!refusal.empty() || !firstSight(&drawable)) return;
        refusal = stateRefusal(drawable.getStateSet());
        // Only geometries get the primitive and array checks; other drawables pass once their
        // state does.
        if (refusal.empty() && drawable.asGeometry()) refusal = geometryRefusal(*drawable.asGeometry());
    }
    std::string refusal;
};

}  // namespace

void inlineProxyNodes(osg::ref_ptr<osg::Node>& model) {
    ProxyCollector collector;
    model->accept(collector);
    // Innermost first: a proxy's children are then plain groups already.
    for (auto it = collector.proxies.rbegin(); it != collector.proxies.rend(); ++it) {
        // Holding the proxy in a ref_ptr keeps it alive while replaceChild drops its parents'
        // references to it.
        osg::ref_ptr<osg::ProxyNode> proxy = *it;
        const osg::ref_ptr<osg::Group> group = groupOf(*proxy);
        // When the root itself is a proxy, the caller's pointer is moved to the new group.
        if (proxy == model) model = group;
        for (osg::Group* parent : proxy->getParents()) parent->replaceChild(proxy.get(), group.get());
    }
}

std::string modelRefusal(osg::Node& model) {
    ModelChecker checker;
    model.accept(checker);
    return checker.refusal;
}

std::vector<osg::Image*> textureImages(osg::Node& model) {
    ImageCollector collector;
    model.accept(collector);
    return collector.images;
}
