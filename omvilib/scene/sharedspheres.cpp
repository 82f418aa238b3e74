/*
 * Makes one sphere geode for each radius and colour and hands it to symbols, each under its own
 * transform. Once maxSharers symbols hold a geode, it is replaced by a fresh one.
 */
#include "omvilib/scene/sharedspheres.h"

#include <osg/Shape>
#include <osg/ShapeDrawable>

#include "omvilib/scene/osgutils.h"

osg::ref_ptr<osg::Geode> SharedSpheres::makeSphere(float radius, const osg::Vec4& colour) const {
    osg::ref_ptr<osg::TessellationHints> hints = new osg::TessellationHints;
    hints->setDetailRatio(detailRatio);
    osg::ref_ptr<osg::ShapeDrawable> sphere = new osg::ShapeDrawable(new osg::Sphere(osg::Vec3(), radius), hints.get());
    sphere->setColor(colour);
    osgBlendIfTranslucent(sphere.get(), colour);
    osg::ref_ptr<osg::Geode> geode = new osg::Geode;
    geode->addDrawable(sphere.get());
    return geode;
}

osg::ref_ptr<osg::Geode> SharedSpheres::share(float radius, const osg::Vec4& colour) {
    Shared& shared = spheres[{radius, colour}];
    // A new map entry starts with no geode. A full geode stays with the symbols that already hold
    // it, and later symbols get a new one, counted from zero.
    if (!shared.geode || shared.sharers >= maxSharers) {
        shared.geode = makeSphere(radius, colour);
        shared.sharers = 0;
    }
    ++shared.sharers;
    return shared.geode;
}

osg::ref_ptr<osg::PositionAttitudeTransform> SharedSpheres::place(const osg::Vec3d& at, float radius,
                                                                  const osg::Vec4& colour) {
    osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
    transform->setPosition(at);
    transform->addChild(share(radius, colour).get());
    return transform;
}
