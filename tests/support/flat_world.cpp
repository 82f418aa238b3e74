/*
 * Builds a world over a flat coarse field of 21 x 21 samples 100 m apart, with an RGB texture of
 * matching size. It is driven by a loader that deletes every task pushed to it, so no pushed task
 * ever runs.
 */
#include "support/flat_world.h"

#include <cmath>
#include <osg/Image>
#include <osg/Shape>

namespace {

constexpr int quadSize = 1000;
constexpr int samples = 21;  // 2000 m at 100 m: two tiles each way
constexpr float interval = 100;

}  // namespace

void DroppingDataLoader::pushTask(LoaderTask* task) {
    ++pushed;
    // Counted, then deleted at once, so the world never gets its result.
    delete task;
}

FlatWorld::FlatWorld(float height, float x, float y) {
    osg::ref_ptr<osg::HeightField> heights = new osg::HeightField;
    heights->allocate(samples, samples);
    heights->setOrigin(osg::Vec3(0, 0, 0));
    heights->setXInterval(interval);
    heights->setYInterval(interval);
    for (int r = 0; r < samples; ++r)
        for (int c = 0; c < samples; ++c) heights->setHeight(c, r, height);
    osg::ref_ptr<osg::Image> texture = new osg::Image;
    texture->allocateImage(samples, samples, 1, GL_RGB, GL_UNSIGNED_BYTE);
    world = new World("flat", quadSize, &loader);
    world->setup(osg::Vec3f(x, y, NAN), nullptr, heights.get(), texture.get());
}
