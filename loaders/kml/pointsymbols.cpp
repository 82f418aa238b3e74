/*
 * Places points as transforms over a shared symbol geode per colour, and starts a fresh geode
 * whenever the current one reaches maxSharers points.
 */
#include "pointsymbols.h"

osg::ref_ptr<osg::PositionAttitudeTransform> PointSymbols::place(const osg::Vec3d& at, const osg::Vec4& colour) {
    Shared& shared = byColour[colour];
    // The 1025th point of a colour gets a new geode; the earlier transforms keep the old one as
    // their child.
    if (!shared.geode || shared.sharers >= maxSharers) {
        shared.geode = makeSymbol(colour);
        shared.sharers = 0;
    }
    ++shared.sharers;
    osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
    transform->setPosition(at);
    transform->addChild(shared.geode.get());
    return transform;
}
