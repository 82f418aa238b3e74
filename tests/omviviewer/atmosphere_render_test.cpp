// Draws the sun, the sky and the head-up display over a flat world under Xvfb and checks the picture by colour
// regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <osg/Geode>
#include <osg/Geometry>

#include "omvilib/scene/sun.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/world.h"
#include "omviviewer/hud.h"
#include "omviviewer/skydome.h"
#include "support/offscreen_render.h"
#include "support/recordingloader.h"
#include "support/sky_dome_model.h"
#include "support/tempdir.h"
#include "support/terrainfixtures.h"

namespace {

const osg::Vec3 start(462000, 101000, 0);   // Ljubljana
constexpr time_t summerNoon = 1782039600;   // 2026-06-21 11:00 UTC, sun 67 degrees high
constexpr time_t summerNight = 1782082800;  // 23:00 UTC, sun 20 degrees below the horizon
constexpr int width = 320, height = 240;
constexpr float domeRadius = 300;
constexpr float groundHeight = 300;

// The HUD camera: window pixels, drawn last over the 3D view.
osg::ref_ptr<osg::Camera> hudCamera(HUD* hud) {
    osg::ref_ptr<osg::Camera> camera = new osg::Camera;
    camera->setReferenceFrame(osg::Transform::ABSOLUTE_RF);
    camera->setProjectionMatrixAsOrtho(0, width, 0, height, -1, 1);
    camera->setViewMatrix(osg::Matrix::identity());
    camera->setClearMask(GL_DEPTH_BUFFER_BIT);
    camera->setRenderOrder(osg::Camera::POST_RENDER);
    camera->addChild(hud);
    return camera;
}

// Sun and sky over a flat world of 1000 m tiles around the start point, lit by the sun light, with the HUD.
class AtmosphereRender : public testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display (run under Xvfb)";
        // Scaled by 1000, the dome lies beyond the sun disc (150 km), which it would hide otherwise.
        storage = storageWithSkyDome(dir.path(), makeSkyDomeModel(domeRadius).get());
        ASSERT_TRUE(storage.valid());
        auto coarse =
            makeHeightField(41, 41, start.x() - 2000, start.y() - 2000, 100, [](int, int) { return groundHeight; });
        world = new World("render-world", 1000, &loader);
        ASSERT_TRUE(world->setup(start + osg::Vec3(0, 0, groundHeight + 2), nullptr, coarse.get(), nullptr));
        hud = new HUD(new osg::Viewport(0, 0, width, height), world.get(), nullptr, nullptr);
        hud->setViewport(new osg::Viewport(0, 0, width, height));
    }

    osg::ref_ptr<osg::Group> scene(time_t when) {
        osg::ref_ptr<osg::Group> root = new osg::Group;
        osg::StateSet* ss = root->getOrCreateStateSet();
        for (GLenum mode : {GL_LIGHTING, GL_LIGHT0, GL_NORMALIZE}) ss->setMode(mode, osg::StateAttribute::ON);
        sun = new Sun(when, start);
        root->addChild(sun.get());
        root->addChild(new SkyDome(start, 50000, storage.get(), world.get(), 2, when));
        world->addChild(sun->getLightSource());
        root->addChild(world.get());
        return root;
    }

    osg::ref_ptr<osg::Image> render(time_t when, const osg::Vec3d& eye, const osg::Vec3d& centre) {
        osg::ref_ptr<osg::Image> image =
            renderOffscreen(scene(when).get(), eye, centre, width, height, hudCamera(hud.get()).get());
        EXPECT_TRUE(image.valid()) << "no graphics context on the display";
        return image;
    }

    osg::ref_ptr<osg::Image> lookNorth(time_t when) {
        const osg::Vec3d eye = start + osg::Vec3(0, 0, groundHeight + 2);
        return render(when, eye, eye + osg::Vec3d(0, 1000, 0));
    }

    TempDir dir;
    RecordingLoader loader;
    osg::ref_ptr<WorldStorage> storage;
    osg::ref_ptr<World> world;
    osg::ref_ptr<HUD> hud;
    osg::ref_ptr<Sun> sun;
};

// The upper third of the view, left of the compass.
osg::Vec4 skyColour(const osg::Image* image) { return meanColour(image, 0, height * 2 / 3, width - 80, height); }

float brightest(const osg::Vec4& c) { return std::max({c.r(), c.g(), c.b()}); }

}  // namespace

TEST_F(AtmosphereRender, NoonSkyIsBlueAboveGreenGround) {
    osg::ref_ptr<osg::Image> image = lookNorth(summerNoon);
    ASSERT_TRUE(image.valid());
    const osg::Vec4 sky = skyColour(image.get());
    EXPECT_GT(sky.b(), sky.r() + 0.1f) << sky.r() << " " << sky.g() << " " << sky.b();
    EXPECT_GT(sky.g(), 0.3f);
    // Below the HUD's panel and left of its map.
    const osg::Vec4 ground = meanColour(image.get(), 0, 0, width - 40, 18);
    EXPECT_GT(ground.g(), ground.b() + 0.2f) << ground.r() << " " << ground.g() << " " << ground.b();
}

// The HUD is drawn over the view: the compass rose's red arrows, the red map cursor and dark text on the panel.
TEST_F(AtmosphereRender, HudOverTheView) {
    osg::ref_ptr<osg::Image> image = lookNorth(summerNoon);
    ASSERT_TRUE(image.valid());
    auto reddish = [](const osg::Vec4& c) { return c.r() > c.g() + 0.2f && c.r() > c.b() + 0.2f; };
    auto red = [](const osg::Vec4& c) { return c.r() > 0.9f && c.g() < 0.2f && c.b() < 0.2f; };
    auto dark = [](const osg::Vec4& c) { return c.r() + c.g() + c.b() < 0.9f; };
    EXPECT_GT(countPixels(image.get(), width - 75, height - 75, width - 15, height - 15, reddish), 30);
    const osg::Vec3d cursor = hud->getMapPosition()->getPosition() + hud->getMapCursor()->getPosition();
    const int cx = static_cast<int>(cursor.x()), cy = static_cast<int>(cursor.y());
    EXPECT_GE(countPixels(image.get(), cx - 4, cy - 4, cx + 5, cy + 5, red), 4) << cx << "," << cy;
    const osg::Vec3d panel = hud->getTextPosition()->getPosition();
    EXPECT_GT(countPixels(image.get(), panel.x() + 10, panel.y() + 10, panel.x() + 150, panel.y() + 100, dark), 50);
}

TEST_F(AtmosphereRender, NightSkyIsDark) {
    osg::ref_ptr<osg::Image> image = lookNorth(summerNight);
    ASSERT_TRUE(image.valid());
    const osg::Vec4 sky = skyColour(image.get());
    EXPECT_LT(brightest(sky), 0.1f) << sky.r() << " " << sky.g() << " " << sky.b();
}

// Looking at the disc's centre, about 9000 m above the sun position, shows the pale yellow disc.
TEST_F(AtmosphereRender, SunDiscIsDrawnWhereTheSunIs) {
    osg::ref_ptr<Sun> noon = new Sun(summerNoon, start);
    const osg::Vec3d disc = Sun::offsetForAngles(noon->getAzimuth(), noon->getAltitude()) + osg::Vec3d(0, 0, 9000);
    const osg::Vec3d eye = start + osg::Vec3(0, 0, groundHeight + 2);
    osg::ref_ptr<osg::Image> image =
        render(summerNoon, eye, osg::Vec3d(start.x() + disc.x(), start.y() + disc.y(), disc.z()));
    ASSERT_TRUE(image.valid());
    const osg::Vec4 centre =
        brightestColour(image.get(), width / 2 - 10, height / 2 - 10, width / 2 + 10, height / 2 + 10);
    EXPECT_GT(centre.r(), 0.9f);
    EXPECT_GT(centre.g(), 0.9f);
    EXPECT_LT(centre.b(), centre.r());
    const osg::Vec4 aside = meanColour(image.get(), 0, 0, 8, 8);
    EXPECT_GT(aside.b(), aside.r()) << "the blue sky beside the disc";
}
