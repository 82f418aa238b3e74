/*
 * Builds one geode holding a green cylinder trunk and a capsule crown at the model origin. Each
 * placeTree call wraps that same geode in a new transform, so every placement shares the geometry.
 */
#include "tree.h"

#include <osg/Shape>
#include <osg/ShapeDrawable>

namespace {

const osg::Vec4 trunkColour(0, 0.39f, 0, 1);
const osg::Vec4 crownColour(0, 0.55f, 0.27f, 1);

void addShape(osg::Geode* geode, osg::Shape* shape, const osg::Vec4& colour) {
    osg::ref_ptr<osg::ShapeDrawable> drawable = new osg::ShapeDrawable(shape);
    drawable->setColor(colour);
    geode->addDrawable(drawable.get());
}

}  // namespace

Tree::Tree() : geode(new osg::Geode), location(0, 0, 0) {
    initTreeTrunk(trunkRadius, trunkHeight);
    initTreeTop(crownRadius, crownHeight);
}

void Tree::initTreeTrunk(float radius, float height) {
    addShape(geode.get(), new osg::Cylinder(location, radius, height), trunkColour);
}

void Tree::initTreeTop(float radius, float height) {
    addShape(geode.get(), new osg::Capsule(location + osg::Vec3(0, 0, crownLift), radius, height), crownColour);
}

osg::PositionAttitudeTransform* Tree::placeTree(osg::Vec3 position) {
    osg::ref_ptr<osg::PositionAttitudeTransform> placer = new osg::PositionAttitudeTransform;
    placer->setPosition(position);
    placer->addChild(geode.get());
    treePlacer = placer.get();
    // release drops this function's reference without deleting, so the caller's ref_ptr or a
    // parent node must take the transform over; treePlacer only observes it.
    return placer.release();
}
