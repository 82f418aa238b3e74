// What a layer document places on the terrain stands on it whatever detail the tile had when the layer loaded: an
// item placed over the coarse terrain is raised with it when its tile gets a finer model; an item on another tile
// stays where it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <osg/Geode>
#include <osg/NodeVisitor>
#include <osg/Transform>

#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "support/fake_storage.h"
#include "support/terrainfixtures.h"
#include "support/zdl_documents.h"

namespace {

constexpr float coarseZ = 300, fineZ = 320;

// The points where a node stands in the world: the corners of its drawables' boxes, and the origins of its geodes
// (a label's text is laid out only when drawn) and of its empty groups (the test storage's models).
class StandingPoints : public osg::NodeVisitor {
public:
    StandingPoints() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}
    void apply(osg::Transform& t) override {
        osg::Matrix m = matrices.empty() ? osg::Matrix() : matrices.back();
        t.computeLocalToWorldMatrix(m, this);
        matrices.push_back(m);
        traverse(t);
        matrices.pop_back();
    }
    void apply(osg::Geode& g) override {
        add(osg::Vec3());
        for (unsigned i = 0; i < g.getNumDrawables(); ++i) {
            const osg::BoundingBox b = g.getDrawable(i)->getBoundingBox();
            for (unsigned k = 0; k < 8; ++k) add(b.corner(k));
        }
    }
    void apply(osg::Group& g) override {
        if (g.getNumChildren() == 0) add(osg::Vec3());
        traverse(g);
    }
    std::vector<osg::Vec3> points;

private:
    void add(const osg::Vec3& p) { points.push_back(matrices.empty() ? p : p * matrices.back()); }
    std::vector<osg::Matrix> matrices;
};

// The lowest point of the items the layer places on the tile at (x0, y0): their feet.
float lowestIn(osg::Group* layer, float x0, float y0) {
    float lowest = 1e30f;
    for (unsigned i = 0; i < layer->getNumChildren(); ++i) {
        StandingPoints item;
        layer->getChild(i)->accept(item);
        for (const osg::Vec3& p : item.points)
            if (p.x() >= x0 && p.x() <= x0 + 1000 && p.y() >= y0 && p.y() <= y0 + 1000)
                lowest = std::min(lowest, p.z());
    }
    return lowest;
}

}  // namespace

TEST(TerrainFollowing, ItemsStandOnTheFinerTerrainOfTheirTileOnly) {
    const struct {
        const char* what;
        std::string document;
    } cases[] = {
        {"model",
         "<model><object>church.osg</object><location>1500,1500</location></model>"
         "<model><object>church.osg</object><location>2500,1500</location></model>"},
        {"info point",
         "<infolocation><name>A</name><info>a</info><location>1500,1500</location></infolocation>"
         "<infolocation><name>B</name><info>b</info><location>2500,1500</location></infolocation>"},
        {"place name",
         "<namedlocation><name>A</name><location>1500,1500</location></namedlocation>"
         "<namedlocation><name>B</name><location>2500,1500</location></namedlocation>"},
        {"flow arrows", "<vectors><v>1500,1500,1510,1505</v></vectors><vectors><v>2500,1500,2510,1505</v></vectors>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FakeStorage storage;
        storage.addModel("church.osg");
        ZDLDocuments docs(coarseZ, &storage);
        osg::ref_ptr<osg::Group> layer = docs.load(c.document);
        ASSERT_TRUE(layer.valid());
        ASSERT_EQ(layer->getNumChildren(), 2u);
        const float overRefined = lowestIn(layer.get(), 1000, 1000) - coarseZ;
        const float overOther = lowestIn(layer.get(), 2000, 1000) - coarseZ;
        ASSERT_GE(overRefined, 0);
        EXPECT_EQ(overOther, overRefined);

        docs.getWorld()->getQuad(1500.0, 1500.0)->setFine(flatFineModel(1000, 1000, 40, 64, fineZ).get());
        EXPECT_FLOAT_EQ(lowestIn(layer.get(), 1000, 1000) - fineZ, overRefined);
        EXPECT_FLOAT_EQ(lowestIn(layer.get(), 2000, 1000) - coarseZ, overOther);
    }
}
