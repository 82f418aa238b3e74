#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <osg/LineWidth>
#include <osg/Point>

#include "loaders/zdl/layer-vectors.h"
#include "omvilib/world/drapedlayer.h"
#include "omvilib/world/drapedsource.h"
#include "support/draped_pieces.h"
#include "support/log_lines.h"
#include "support/zdl_documents.h"

namespace {

const DrapedLayer* vectorsOf(osg::Group* layer) {
    return layer->getNumChildren() > 0 ? dynamic_cast<const DrapedLayer*>(layer->getChild(0)) : nullptr;
}

// The segments of a source as pairs of plan end points, and the points of its dots.
std::vector<std::pair<osg::Vec2, osg::Vec2>> segmentsOf(const DrapedSource& source) {
    std::vector<std::pair<osg::Vec2, osg::Vec2>> segments;
    for (const auto& p : source.getPrimitives()) {
        if (p.shape != DrapedSource::Shape::Segment) continue;
        const osg::Vec3 &a = source.getVertices()[p.v[0]], &b = source.getVertices()[p.v[1]];
        segments.emplace_back(osg::Vec2(a.x(), a.y()), osg::Vec2(b.x(), b.y()));
    }
    return segments;
}

}  // namespace

// One draped node of red, unlit segments lying on the terrain, with a 4-pixel dot at each segment's end; half a metre
// above the terrain, as draped geometry lies, so that the terrain does not hide them; nothing beyond the world's tiles,
// where no terrain is drawn.
TEST(VectorsPlugin, SegmentsLieJustAboveTheTerrainWithADotAtEachEnd) {
    ZDLDocuments docs(250);
    std::string log;
    osg::ref_ptr<osg::Group> layer = docs.load(
        "<vectors>\n <v>100,100,110,105</v>\n <v>1;2;3;4</v>\n <v>200,200,-300,200</v>\n <v>1,2,3</v>\n"
        " <v>nan,0,1,1</v>\n <v>300.5,300,310,290</v>\n</vectors>\n<vectors><v>x</v></vectors>",
        &log);
    EXPECT_EQ(countLinesStartingWith(log, "Warning : "), 1) << log;
    ASSERT_EQ(layer->getNumChildren(), 1u);
    const DrapedLayer* vectors = vectorsOf(layer.get());
    ASSERT_NE(vectors, nullptr);
    const DrapedSource& source = vectors->getSource();
    EXPECT_EQ(segmentsOf(source),
              (std::vector<std::pair<osg::Vec2, osg::Vec2>>{
                  {{100, 100}, {110, 105}}, {{200, 200}, {-300, 200}}, {{300.5, 300}, {310, 290}}}));
    for (const osg::Vec3& v : source.getVertices()) EXPECT_EQ(v.z(), 0);
    for (const osg::Vec4ub& c : source.getColours()) EXPECT_EQ(c, osg::Vec4ub(255, 0, 0, 255));
    for (const auto& batch : source.getBatches()) {
        EXPECT_FALSE(batch.style.lit);
        EXPECT_EQ(batch.state->getMode(GL_LIGHTING), osg::StateAttribute::OFF);
        if (batch.style.kind == DrapeStyle::Point) {
            auto* point = dynamic_cast<const osg::Point*>(batch.state->getAttribute(osg::StateAttribute::POINT));
            ASSERT_NE(point, nullptr);
            EXPECT_FLOAT_EQ(point->getSize(), 4);
        } else {
            EXPECT_EQ(batch.style.kind, DrapeStyle::Line);
            auto* width =
                dynamic_cast<const osg::LineWidth*>(batch.state->getAttribute(osg::StateAttribute::LINEWIDTH));
            ASSERT_NE(width, nullptr);
            EXPECT_FLOAT_EQ(width->getWidth(), 1);
        }
    }
    settleDraping(docs.getWorld(), layer.get());
    const DrapedDrawing drawn = drapedDrawing(layer.get());
    ASSERT_FALSE(drawn.lines.empty());
    for (const osg::Vec3& p : drawn.lines) {
        EXPECT_FLOAT_EQ(p.z(), 250.5f) << p.x() << " " << p.y();
        EXPECT_GE(p.x(), 0) << "beyond the world's tiles";
    }
    std::vector<osg::Vec3> dots = drawn.points;
    std::sort(dots.begin(), dots.end());
    EXPECT_EQ(dots, (std::vector<osg::Vec3>{{110, 105, 250.5}, {310, 290, 250.5}}));
}

// A nested "vectors" once ended the outer one's segment list: now it is skipped with one warning, and the
// segments around it stay.
TEST(VectorsPlugin, NestedVectorsAreSkipped) {
    ZDLDocuments docs(250);
    const struct {
        const char* document;
        size_t segments;
    } cases[] = {
        {"<vectors><vectors/></vectors>", 0},
        {"<vectors><v>1,1,2,2</v><vectors><v>3,3,4,4</v></vectors><v>5,5,6,6</v></vectors>", 2},
        {"<vectors><v>1,1,2,2<vectors/></v></vectors>", 1},
    };
    for (const auto& c : cases) {
        std::string log;
        osg::ref_ptr<osg::Group> layer = docs.load(c.document, &log);
        ASSERT_TRUE(layer.valid()) << c.document;
        EXPECT_EQ(log, "Warning : Layer element 'vectors' skipped inside 'vectors': not expected there.\n")
            << c.document;
        ASSERT_EQ(layer->getNumChildren(), c.segments > 0 ? 1u : 0u) << c.document;
        if (c.segments == 0) continue;
        ASSERT_NE(vectorsOf(layer.get()), nullptr) << c.document;
        EXPECT_EQ(segmentsOf(vectorsOf(layer.get())->getSource()).size(), c.segments) << c.document;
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
    ASSERT_NE(vectorsOf(layer.get()), nullptr);
    EXPECT_EQ(segmentsOf(vectorsOf(layer.get())->getSource()),
              (std::vector<std::pair<osg::Vec2, osg::Vec2>>{{{100, 100}, {200, 200}}}));
    EXPECT_TRUE(std::isfinite(layer->getBound().radius()));
    EXPECT_LT(layer->getBound().radius(), 1000);
}
