// Labels loaded before the viewer's first frame are drawn in later frames, from any view.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/offscreen_render.h"
#include "support/zdl_documents.h"

namespace {

constexpr int width = 320, height = 240;
// Frames before the look: the first one's update traversal gives the label its text.
constexpr int warmUpFrames = 3;
// A label of a dozen letters covers far more than this many pixels.
constexpr int minLabelPixels = 30;

// The black letters darken the magenta of the empty view.
int letterPixels(const osg::Image* image) {
    return countPixels(image, 0, 0, width, height, [](const osg::Vec4& c) { return c.r() < 0.6f; });
}

}  // namespace

TEST(TextRender, LabelLoadedBeforeTheFirstFrameIsDrawnAndStaysDrawnAfterAMove) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    ZDLDocuments docs(300);
    osg::ref_ptr<osg::Group> layer =
        docs.load("<namedlocation><name>Mali Graben</name><location>2500,1200</location></namedlocation>");
    ASSERT_TRUE(layer.valid());
    OffscreenView view(layer.get(), width, height);
    if (!view.valid()) GTEST_SKIP() << "no offscreen graphics context";

    const osg::Vec3d label(2500, 1200, 400);
    const struct {
        const char* what;
        osg::Vec3d eye;
    } views[] = {
        {"from the south", label + osg::Vec3d(0, -800, 50)},
        {"after a move to the south-east", label + osg::Vec3d(400, -600, 120)},
    };
    for (const auto& v : views) {
        osg::ref_ptr<osg::Image> image;
        for (int i = 0; i < warmUpFrames; ++i) image = view.frame(v.eye, label);
        ASSERT_TRUE(image.valid());
        EXPECT_GT(letterPixels(image.get()), minLabelPixels) << v.what;
    }
}
