// Draws the sun and the sky over flat ground under Xvfb and checks the picture by colour regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <osg/Geode>
#include <osg/Geometry>

#include "omvilib/storage.h"
#include "omvilib/sun.h"
#include "omviviewer/skydome.h"
#include "support/offscreen_render.h"
#include "support/sky_dome_model.h"
#include "support/tempdir.h"

namespace {

const osg::Vec3 start(462000, 101000, 0);   // Ljubljana
constexpr time_t summerNoon = 1782039600;   // 2026-06-21 11:00 UTC, sun 67 degrees high
constexpr time_t summerNight = 1782082800;  // 23:00 UTC, sun 20 degrees below the horizon
constexpr int width = 160, height = 120;
constexpr float domeRadius = 300;

osg::ref_ptr<osg::Geode> flatGround(const osg::Vec3& centre, float half) {
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (const auto& c : {osg::Vec2(-1, -1), osg::Vec2(1, -1), osg::Vec2(1, 1), osg::Vec2(-1, 1)})
        v->push_back(centre + osg::Vec3(c.x() * half, c.y() * half, 0));
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    g->setVertexArray(v.get());
    osg::ref_ptr<osg::Vec3Array> normals = new osg::Vec3Array;
    normals->push_back(osg::Vec3(0, 0, 1));
    g->setNormalArray(normals.get(), osg::Array::BIND_OVERALL);
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->push_back(osg::Vec4(0.2f, 0.7f, 0.2f, 1));
    g->setColorArray(colours.get(), osg::Array::BIND_OVERALL);
    g->addPrimitiveSet(new osg::DrawArrays(GL_QUADS, 0, 4));
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(g.get());
    geode->getOrCreateStateSet()->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    return geode;
}

// The viewer's environment: sun and sky, over ground lit by the sun light.
class AtmosphereRender : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
        // Scaled by 1000, the dome lies beyond the sun disc (150 km), which it would hide otherwise.
        storage = storageWithSkyDome(dir.path(), makeSkyDomeModel(domeRadius).get());
        ASSERT_TRUE(storage.valid());
    }

    osg::ref_ptr<osg::Group> scene(time_t when) {
        osg::ref_ptr<osg::Group> root = new osg::Group;
        osg::StateSet* ss = root->getOrCreateStateSet();
        for (GLenum mode : {GL_LIGHTING, GL_LIGHT0, GL_NORMALIZE}) ss->setMode(mode, osg::StateAttribute::ON);
        sun = new Sun(when, start);
        root->addChild(sun.get());
        root->addChild(sun->getLightSource());
        root->addChild(new SkyDome(start, 50000, storage.get(), nullptr, 2, when));
        root->addChild(flatGround(start, 800).get());
        return root;
    }

    osg::ref_ptr<osg::Image> lookNorth(time_t when) {
        const osg::Vec3d eye = start + osg::Vec3(0, 0, 2);
        osg::ref_ptr<osg::Image> image =
            renderOffscreen(scene(when).get(), eye, eye + osg::Vec3d(0, 1000, 0), width, height);
        EXPECT_TRUE(image.valid()) << "no graphics context on the display";
        return image;
    }

    TempDir dir;
    osg::ref_ptr<WorldStorage> storage;
    osg::ref_ptr<Sun> sun;
};

float brightest(const osg::Vec4& c) { return std::max({c.r(), c.g(), c.b()}); }

}  // namespace

TEST_F(AtmosphereRender, NoonSkyIsBlueAboveGreenGround) {
    osg::ref_ptr<osg::Image> image = lookNorth(summerNoon);
    ASSERT_TRUE(image.valid());
    const osg::Vec4 sky = meanColour(image.get(), 0, height * 2 / 3, width, height);
    EXPECT_GT(sky.b(), sky.r() + 0.1f) << sky.r() << " " << sky.g() << " " << sky.b();
    EXPECT_GT(sky.g(), 0.3f);
    const osg::Vec4 ground = meanColour(image.get(), 0, 0, width, height / 3);
    EXPECT_GT(ground.g(), ground.r() + 0.2f) << ground.r() << " " << ground.g() << " " << ground.b();
}

TEST_F(AtmosphereRender, NightSkyIsDark) {
    osg::ref_ptr<osg::Image> image = lookNorth(summerNight);
    ASSERT_TRUE(image.valid());
    const osg::Vec4 sky = meanColour(image.get(), 0, height * 2 / 3, width, height);
    EXPECT_LT(brightest(sky), 0.1f) << sky.r() << " " << sky.g() << " " << sky.b();
}

// Looking at the disc's centre, about 9000 m above the sun position, shows the pale yellow disc.
TEST_F(AtmosphereRender, SunDiscIsDrawnWhereTheSunIs) {
    osg::ref_ptr<osg::Group> root = scene(summerNoon);
    const osg::Vec3d disc = Sun::offsetForAngles(sun->getAzimuth(), sun->getAltitude()) + osg::Vec3d(0, 0, 9000);
    const osg::Vec3d eye = start + osg::Vec3(0, 0, 2);
    osg::ref_ptr<osg::Image> image = renderOffscreen(
        root.get(), eye, osg::Vec3d(start.x() + disc.x(), start.y() + disc.y(), disc.z()), width, height);
    ASSERT_TRUE(image.valid());
    const osg::Vec4 centre =
        brightestColour(image.get(), width / 2 - 10, height / 2 - 10, width / 2 + 10, height / 2 + 10);
    EXPECT_GT(centre.r(), 0.9f);
    EXPECT_GT(centre.g(), 0.9f);
    EXPECT_LT(centre.b(), centre.r());
    const osg::Vec4 aside = meanColour(image.get(), 0, 0, 8, 8);
    EXPECT_GT(aside.b(), aside.r()) << "the blue sky beside the disc";
}
