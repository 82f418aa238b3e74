#include "omvilib/scene/watersurfacegeometry.h"

#include <gtest/gtest.h>

#include <osg/Geode>
#include <osg/MatrixTransform>
#include <vector>

#include "omvilib/world/quad.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/terrainfixtures.h"

namespace {

// The test world's coarse terrain lies at 300 m; the water points lie in its tile (2, 2).
const osg::Vec3f centre(2500, 2500, 400);
const std::vector<float> waterHeights = {299, 310, 350};
const osg::Vec4 drawnColour(0.1f, 0.2f, 0.7f, 0.4f);

osg::ref_ptr<osg::Geometry> drawnSurface() {
    osg::ref_ptr<osg::Geometry> g = new osg::Geometry;
    osg::ref_ptr<osg::Vec3Array> v = new osg::Vec3Array;
    for (size_t i = 0; i < waterHeights.size(); ++i) v->push_back(osg::Vec3(2100 + 100 * i, 2100, waterHeights[i]));
    g->setVertexArray(v.get());
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(osg::Array::BIND_OVERALL);
    colours->push_back(drawnColour);
    g->setColorArray(colours.get());
    g->addPrimitiveSet(new osg::DrawArrays(GL_POINTS, 0, v->size()));
    return g;
}

std::vector<float> heightsOf(const osg::Drawable* d) {
    std::vector<float> z;
    for (const osg::Vec3& p : *static_cast<const osg::Vec3Array*>(d->asGeometry()->getVertexArray()))
        z.push_back(p.z());
    return z;
}

}  // namespace

// A flood's absolute surface is all water: where a tile's model lies over it, it is drawn half a metre above that
// model, whichever model the tile shows; the model read from the file stays as it was.
TEST(WaterSurfaceCopy, AllOfItIsDrawnJustAboveTheModelThatLiesOverIt) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    osg::ref_ptr<osg::Geode> model = new osg::Geode;
    model->addDrawable(drawnSurface().get());
    osg::ref_ptr<osg::Node> copy = waterSurfaceCopy(*model, w.get());
    const osg::Drawable* water = copy->asGeode()->getDrawable(0);
    EXPECT_EQ(heightsOf(water), (std::vector<float>{300.5f, 310, 350}));

    Quad* tile = w->getQuad(QuadC(2, 2));
    tile->setFine(flatFineModel(2000, 2000, 10, 32, 320).get());
    EXPECT_EQ(heightsOf(water), (std::vector<float>{320.5f, 320.5f, 350}));
    tile->clearFine();
    EXPECT_EQ(heightsOf(water), (std::vector<float>{300.5f, 310, 350}));

    EXPECT_EQ(heightsOf(model->getDrawable(0)), waterHeights);
    const auto* colours = static_cast<const osg::Vec4Array*>(water->asGeometry()->getColorArray());
    ASSERT_EQ(colours->size(), 1u);
    EXPECT_EQ((*colours)[0], drawnColour);
}

// Vertices under a transform are not where the terrain is read: they stay as they are.
TEST(WaterSurfaceCopy, WhatLiesUnderATransformStaysAsItIs) {
    RecordingLoader loader;
    osg::ref_ptr<World> w = makeTestWorld(&loader, centre);
    osg::ref_ptr<osg::MatrixTransform> model = new osg::MatrixTransform;
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(drawnSurface().get());
    model->addChild(geode.get());
    osg::ref_ptr<osg::Node> copy = waterSurfaceCopy(*model, w.get());
    w->getQuad(QuadC(2, 2))->setFine(flatFineModel(2000, 2000, 10, 32, 320).get());
    EXPECT_EQ(heightsOf(copy->asGroup()->getChild(0)->asGeode()->getDrawable(0)), waterHeights);
}
