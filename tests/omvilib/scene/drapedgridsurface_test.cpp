// Grids of depths draped on the terrain (omvilib/scene/drapedgridsurface), beyond what the surface tests of osgutils
// pin.
#include "omvilib/scene/drapedgridsurface.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <osg/Geometry>

#include "omvilib/base/jobprogress.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

const osg::Vec3f centre(2500, 2500, 400);
const osg::Vec4 water(0, 0, 0.75f, 0.2f);
constexpr float depthAt = 1.5f;
// Updates enough to follow any test grid's terrain, slice by slice.
constexpr int maxUpdates = 100000;

// The drawn heights of every grid point with data, with its expected depth above the terrain height(x, y).
void expectLying(DrapedGridSurface& surface, const std::function<float(float x, float y)>& terrain) {
    for (unsigned i = 0; i < surface.getNumDrawables(); ++i) {
        const auto* v = static_cast<const osg::Vec3Array*>(surface.getDrawable(i)->asGeometry()->getVertexArray());
        for (const osg::Vec3& p : *v)
            ASSERT_NEAR(p.z(), terrain(p.x(), p.y()) + depthAt + 0.5f, 1e-3) << p.x() << " " << p.y();
    }
}

void follow(DrapedGridSurface& surface) {
    for (int i = 0; i < maxUpdates && (i == 0 || surface.following()); ++i) surface.followTerrain();
    EXPECT_FALSE(surface.following());
}

}  // namespace

// A grid of several blocks whose tiles refine and go back: once the updates have run, every grid point lies at its
// depth above the terrain of the moment, in every block, those across the changed tile's edge included.
TEST(DrapedGridSurface, FollowsTheTilesUnderItAcrossBlocks) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre, 300);
    const int nodes = 2 * DrapedGridSurface::blockQuads + 20;
    osg::ref_ptr<osg::HeightField> grid =
        makeHeightField(nodes, nodes, 1900, 1900, 1.0f, [](int, int) { return depthAt; });
    osg::ref_ptr<DrapedGridSurface> surface = new DrapedGridSurface(grid, water, 5, *w);
    EXPECT_EQ(surface->getNumDrawables(), 9u);
    expectLying(*surface, [](float, float) { return 300.0f; });

    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 10, 32, 320).get());
    follow(*surface);
    const auto inTile = [](float x, float y) { return x >= 2000 && y >= 2000 && x <= 3000 && y <= 3000; };
    expectLying(*surface, [&](float x, float y) { return inTile(x, y) ? 320.0f : 300.0f; });

    // A change while the grid is still following: the block being placed starts again.
    w->getQuad(QuadC(2, 2))->clearFine();
    surface->followTerrain();
    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 10, 32, 310).get());
    follow(*surface);
    expectLying(*surface, [&](float x, float y) { return inTile(x, y) ? 310.0f : 300.0f; });
}

// Grid points without data draw no quad: a grid with none gives no drawable; a cancelled build stops before its
// first block.
TEST(DrapedGridSurface, NoDataAndACancelledBuildDrawNothing) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre, 300);
    osg::ref_ptr<osg::HeightField> empty =
        makeHeightField(4, 4, 2100, 2100, 10, [](int, int) { return std::numeric_limits<float>::quiet_NaN(); });
    EXPECT_EQ(osg::ref_ptr<DrapedGridSurface>(new DrapedGridSurface(empty, water, 5, *w))->getNumDrawables(), 0u);

    osg::ref_ptr<osg::HeightField> full = makeHeightField(4, 4, 2100, 2100, 10, [](int, int) { return depthAt; });
    JobProgress cancelled;
    cancelled.cancel();
    EXPECT_EQ(osg::ref_ptr<DrapedGridSurface>(new DrapedGridSurface(full, water, 5, *w, &cancelled))->getNumDrawables(),
              0u);
}
