// Draped grids built on a worker while the main thread changes the tiles under them, as an import meets the
// loader's tile swaps; the sanitizer tree checks that the two never touch the same state unguarded.
#include <gtest/gtest.h>

#include <osg/Geometry>
#include <thread>
#include <vector>

#include "omvilib/base/jobprogress.h"
#include "omvilib/scene/drapedgridsurface.h"
#include "omvilib/world/quad.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

constexpr int surfaces = 6;
constexpr int nodes = 300;
constexpr float depth = 1.5f;
// Updates enough to follow the terrain of one surface, slice by slice.
constexpr int maxUpdates = 100000;

}  // namespace

TEST(DrapedGridSurfaceStress, BuiltWhileTilesChangeThenFollowedOnTheMainThread) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, osg::Vec3f(2500, 2500, 400));
    osg::ref_ptr<osg::HeightField> grid =
        makeHeightField(nodes, nodes, 1800, 1800, 2.0f, [](int, int) { return depth; });
    std::vector<osg::ref_ptr<DrapedGridSurface>> built(surfaces);
    JobProgress progress;
    std::thread builder([&]() {
        for (auto& surface : built) surface = new DrapedGridSurface(grid, osg::Vec4(0, 0, 1, 0.2f), 5, *w, &progress);
    });
    for (int round = 0; round < 40; ++round)
        w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, round % 2 ? 10 : 20, 32, 300 + round).get());
    builder.join();
    // Of another resolution than the last: a model of the same one is taken for the same terrain.
    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 20, 32, 350).get());
    for (auto& surface : built) {
        for (int i = 0; i < maxUpdates && (i == 0 || surface->following()); ++i) surface->followTerrain();
        ASSERT_FALSE(surface->following());
        for (unsigned d = 0; d < surface->getNumDrawables(); ++d) {
            const auto* v = static_cast<const osg::Vec3Array*>(surface->getDrawable(d)->asGeometry()->getVertexArray());
            for (const osg::Vec3& p : *v) {
                const bool inTile = p.x() >= 2000 && p.y() >= 2000;
                ASSERT_NEAR(p.z(), (inTile ? 350 : 300) + depth + 0.5f, 1e-3) << p.x() << " " << p.y();
            }
        }
    }
    // Freed on this thread while the tiles go on changing: none is called afterwards.
    built.clear();
    w->getQuad(QuadC(2, 2))->clearFine();
}
