// A small file may share its nodes along more paths than could ever be walked: a chain of groups, each holding the
// next one twice, has 2^64 paths to its end. The checks see each node once and still judge what lies at the end.
#include "omvilib/decoding/modelcheck.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/Geometry>
#include <osg/ProxyNode>
#include <osg/Texture2D>

namespace {

constexpr int chain = 64;

// A chain of `chain` groups, each holding the next twice, ending in `end` (held twice too).
osg::ref_ptr<osg::Node> sharedChainTo(osg::Node* end) {
    osg::ref_ptr<osg::Group> top = new osg::Group;
    osg::Group* link = top.get();
    for (int i = 1; i < chain; ++i) {
        osg::ref_ptr<osg::Group> next = new osg::Group;
        link->addChild(next.get());
        link->addChild(next.get());
        link = next.get();
    }
    link->addChild(end);
    link->addChild(end);
    return top;
}

// A textured triangle; `count` vertices drawn of the three it has.
osg::ref_ptr<osg::Geode> triangle(int count) {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    for (const osg::Vec3& v : {osg::Vec3(0, 0, 0), osg::Vec3(1, 0, 0), osg::Vec3(0, 1, 0)}) vertices->push_back(v);
    geometry->setVertexArray(vertices.get());
    geometry->addPrimitiveSet(new osg::DrawArrays(GL_TRIANGLES, 0, count));
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(4, 4, 1, GL_RGB, GL_UNSIGNED_BYTE);
    geometry->getOrCreateStateSet()->setTextureAttribute(0, new osg::Texture2D(image.get()));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

}  // namespace

TEST(ModelCheck, SharedNodesAreJudgedOnce) {
    const struct {
        const char* what;
        osg::ref_ptr<osg::Node> end;
        std::string refusal;
        size_t images;
    } cases[] = {
        {"a good triangle", triangle(3), "", 1},
        {"a primitive past its vertices", triangle(4), "a primitive reaches past its vertices", 1},
        {"a proxy node", new osg::ProxyNode, "it still names files to load", 0},
    };
    for (const auto& c : cases) {
        osg::ref_ptr<osg::Node> model = sharedChainTo(c.end.get());
        EXPECT_EQ(modelRefusal(*model), c.refusal) << c.what;
        EXPECT_EQ(textureImages(*model).size(), c.images) << c.what;
    }
}

// A proxy that its parent holds twice is replaced in both places.
TEST(ModelCheck, SharedProxyIsInlinedEverywhere) {
    osg::ref_ptr<osg::ProxyNode> proxy = new osg::ProxyNode;
    proxy->addChild(triangle(3).get());
    osg::ref_ptr<osg::Node> model = sharedChainTo(proxy.get());
    inlineProxyNodes(model);
    EXPECT_EQ(proxy->getNumParents(), 0u);
    EXPECT_EQ(modelRefusal(*model), "");
    EXPECT_EQ(textureImages(*model).size(), 1u);
}
