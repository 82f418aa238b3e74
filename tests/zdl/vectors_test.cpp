#include <gtest/gtest.h>

#include <cmath>
#include <osg/Geometry>
#include <osg/Point>
#include <osg/PolygonMode>

#include "loaders/zdl/layer-vectors.h"
#include "support/log_lines.h"
#include "support/zdl_documents.h"

namespace {

std::vector<unsigned> indicesOf(const osg::PrimitiveSet* p) {
    std::vector<unsigned> out;
    for (unsigned i = 0; i < p->getNumIndices(); ++i) out.push_back(p->index(i));
    return out;
}

}  // namespace

// Half a metre above the terrain, as draped geometry lies, so that the terrain does not hide them.
TEST(VectorsPlugin, SegmentsLieJustAboveTheTerrainWithADotAtEachEnd) {
    ZDLDocuments docs(250);
    std::string log;
    osg::ref_ptr<osg::Group> layer = docs.load(
        "<vectors>\n <v>100,100,110,105</v>\n <v>1;2;3;4</v>\n <v>200,200,-300,200</v>\n <v>1,2,3</v>\n"
        " <v>nan,0,1,1</v>\n <v>300.5,300,310,290</v>\n</vectors>\n<vectors><v>x</v></vectors>",
        &log);
    EXPECT_EQ(countLinesStartingWith(log, "Warning : "), 1) << log;
    ASSERT_EQ(layer->getNumChildren(), 1u);
    osg::Geode* geode = layer->getChild(0)->asGeode();
    ASSERT_NE(geode, nullptr);
    const osg::Geometry* g = geode->getDrawable(0)->asGeometry();
    const auto& v = *static_cast<const osg::Vec3Array*>(g->getVertexArray());
    const std::vector<osg::Vec3> want = {{100, 100, 250.5}, {110, 105, 250.5},   {200, 200, 250.5},
                                         {-300, 200, 0.5},  {300.5, 300, 250.5}, {310, 290, 250.5}};
    // The segments' ends come first; a segment that crosses the terrain's samples is cut along them.
    ASSERT_GE(v.size(), want.size());
    for (unsigned i = 0; i < want.size(); ++i) EXPECT_EQ(v[i], want[i]) << i;
    ASSERT_EQ(g->getNumPrimitiveSets(), 2u);
    EXPECT_EQ(g->getPrimitiveSet(0)->getMode(), GL_LINES);
    const std::vector<unsigned> lines = indicesOf(g->getPrimitiveSet(0));
    ASSERT_GE(lines.size(), 6u);
    EXPECT_EQ(lines.front(), 0u);
    EXPECT_EQ(lines.back(), 5u);
    EXPECT_EQ(g->getPrimitiveSet(1)->getMode(), GL_POINTS);
    EXPECT_EQ(indicesOf(g->getPrimitiveSet(1)), (std::vector<unsigned>{1, 3, 5}));
    const auto* colours = static_cast<const osg::Vec4Array*>(g->getColorArray());
    ASSERT_EQ(colours->size(), 1u);
    EXPECT_EQ((*colours)[0], osg::Vec4(1, 0, 0, 1));
    EXPECT_EQ(colours->getBinding(), osg::Array::BIND_OVERALL);
    const osg::StateSet* state = g->getStateSet();
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
    auto* point = dynamic_cast<const osg::Point*>(state->getAttribute(osg::StateAttribute::POINT));
    ASSERT_NE(point, nullptr);
    EXPECT_FLOAT_EQ(point->getSize(), 4);
    auto* mode = dynamic_cast<const osg::PolygonMode*>(state->getAttribute(osg::StateAttribute::POLYGONMODE));
    ASSERT_NE(mode, nullptr);
    EXPECT_EQ(mode->getMode(osg::PolygonMode::FRONT_AND_BACK), osg::PolygonMode::LINE);
}

// A nested "vectors" once ended the outer one's segment list: now it is skipped with one warning, and the
// segments around it stay.
TEST(VectorsPlugin, NestedVectorsAreSkipped) {
    ZDLDocuments docs(250);
    const struct {
        const char* document;
        size_t vertices;
    } cases[] = {
        {"<vectors><vectors/></vectors>", 0},
        {"<vectors><v>1,1,2,2</v><vectors><v>3,3,4,4</v></vectors><v>5,5,6,6</v></vectors>", 4},
        {"<vectors><v>1,1,2,2<vectors/></v></vectors>", 2},
    };
    for (const auto& c : cases) {
        std::string log;
        osg::ref_ptr<osg::Group> layer = docs.load(c.document, &log);
        ASSERT_TRUE(layer.valid()) << c.document;
        EXPECT_EQ(log, "Warning : Layer element 'vectors' skipped inside 'vectors': not expected there.\n")
            << c.document;
        ASSERT_EQ(layer->getNumChildren(), c.vertices > 0 ? 1u : 0u) << c.document;
        if (c.vertices == 0) continue;
        const osg::Geometry* g = layer->getChild(0)->asGeode()->getDrawable(0)->asGeometry();
        EXPECT_EQ(g->getVertexArray()->getNumElements(), c.vertices) << c.document;
    }
}

// A segment with an end far outside the world would give the layer an endless bound and blank the view.
TEST(VectorsPlugin, SegmentsFarOutsideTheWorldAreRefused) {
    ZDLDocuments docs(250);
    std::string log;
    osg::ref_ptr<osg::Group> layer =
        docs.load("<vectors><v>-3e38,-3e38,3e38,3e38</v><v>100,100,200,200</v><v>0,0,0,2e6</v></vectors>", &log);
    EXPECT_EQ(countLinesStartingWith(log, "Warning : Layer element 'v' skipped: its location"), 2) << log;
    ASSERT_EQ(layer->getNumChildren(), 1u);
    const auto* v = static_cast<const osg::Vec3Array*>(
        layer->getChild(0)->asGeode()->getDrawable(0)->asGeometry()->getVertexArray());
    ASSERT_GE(v->size(), 2u);
    EXPECT_EQ(osg::Vec2((*v)[0].x(), (*v)[0].y()), osg::Vec2(100, 100));
    EXPECT_EQ(osg::Vec2((*v)[1].x(), (*v)[1].y()), osg::Vec2(200, 200));
    EXPECT_TRUE(std::isfinite(layer->getBound().radius()));
    EXPECT_LT(layer->getBound().radius(), 1000);
}
