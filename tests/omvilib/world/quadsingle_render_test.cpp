#include <gtest/gtest.h>

#include <cstdlib>
#include <osg/observer_ptr>
#include <osgViewer/Viewer>

#include "omvilib/world/quadsingle.h"
#include "support/terrainfixtures.h"

// A drawn fine tile keeps only the texture object: the image's pixels go once they are uploaded.
TEST(QuadSingleRender, TextureImageReleasedAfterUpload) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
    auto field = flatTileField(0, 0, 20, 100);
    osg::ref_ptr<osg::Image> image = makeRgbaImage(64, 64, 200, 100, 50, 255);
    osg::ref_ptr<QuadSingle> tile = new QuadSingle(Coords::GaussKr(0, 0), 1000, 20, 64, field.get(), image.get());
    osg::observer_ptr<osg::Image> watched = image.get();
    image = nullptr;  // the tile's texture holds the only reference now

    osgViewer::Viewer viewer;
    viewer.setUpViewInWindow(0, 0, 64, 64);
    viewer.setThreadingModel(osgViewer::Viewer::SingleThreaded);
    viewer.setSceneData(tile.get());
    viewer.getCamera()->setViewMatrixAsLookAt(osg::Vec3(500, 500, 3000), osg::Vec3(500, 500, 0), osg::Vec3(0, 1, 0));
    viewer.realize();
    ASSERT_TRUE(viewer.isRealized());
    viewer.frame();
    viewer.frame();
    EXPECT_FALSE(watched.valid());
}
