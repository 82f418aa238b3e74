#pragma once

#include <functional>
#include <map>
#include <osg/Geode>
#include <osg/PositionAttitudeTransform>
#include <osg/Vec3d>
#include <osg/Vec4>
#include <osg/ref_ptr>

// Places the symbol of a colour at many points of one document: each point costs a transform over a symbol geode
// that points of its colour share, not a tessellated shape of its own.
// One document's reader owns it; its nodes join one scene graph together.
class PointSymbols {
public:
    // The scene library unlinks a node from its parents by searching their list, so freeing n transforms over one
    // geode would cost n squared steps: a geode is shared by at most this many points.
    static constexpr unsigned maxSharers = 1024;

    using MakeSymbol = std::function<osg::ref_ptr<osg::Geode>(const osg::Vec4& colour)>;
    // makeSymbol builds the symbol of a colour round the origin.
    explicit PointSymbols(MakeSymbol makeSymbol) : makeSymbol(std::move(makeSymbol)) {}

    // A transform that puts the colour's symbol at the point (the smallest of the scene library's transforms).
    osg::ref_ptr<osg::PositionAttitudeTransform> place(const osg::Vec3d& at, const osg::Vec4& colour);

private:
    struct Shared {
        osg::ref_ptr<osg::Geode> geode;
        unsigned sharers = 0;
    };
    MakeSymbol makeSymbol;
    std::map<osg::Vec4, Shared> byColour;
};
