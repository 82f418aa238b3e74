#pragma once

#include <map>
#include <osg/Geode>
#include <osg/PositionAttitudeTransform>
#include <osg/Vec3d>
#include <osg/Vec4>
#include <osg/ref_ptr>
#include <utility>

// Spheres round the origin that the symbols of one document share, one per radius and colour: a symbol costs a
// transform, not a tessellated sphere of its own. One document's reader owns it; its nodes join one scene graph
// together.
class SharedSpheres {
public:
    // The scene library unlinks a node from its parents by searching their list, so freeing n parents of one
    // geode would cost n squared steps: a sphere is shared by at most this many symbols.
    static constexpr unsigned maxSharers = 1024;

    // detailRatio as the scene library's tessellation hints take it (1: 40 segments round and 20 rows up).
    explicit SharedSpheres(float detailRatio) : detailRatio(detailRatio) {}

    // The sphere of that radius and colour for one more symbol; a translucent colour blends in the transparent bin.
    osg::ref_ptr<osg::Geode> share(float radius, const osg::Vec4& colour);
    // A transform that puts that sphere at the point (the smallest of the scene library's transforms).
    osg::ref_ptr<osg::PositionAttitudeTransform> place(const osg::Vec3d& at, float radius, const osg::Vec4& colour);

private:
    struct Shared {
        osg::ref_ptr<osg::Geode> geode;
        unsigned sharers = 0;
    };
    osg::ref_ptr<osg::Geode> makeSphere(float radius, const osg::Vec4& colour) const;

    float detailRatio;
    std::map<std::pair<float, osg::Vec4>, Shared> spheres;
};
