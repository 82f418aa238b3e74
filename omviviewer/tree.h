#pragma once

#include <osg/Geode>
#include <osg/Group>
#include <osg/PositionAttitudeTransform>
#include <osg/Vec3>
#include <osg/observer_ptr>
#include <osg/ref_ptr>

// A small procedural tree: a trunk and a crown in one geode, planted by placement transforms that share it.
class Tree : public osg::Group {
public:
    static constexpr float trunkRadius = 1;
    static constexpr float trunkHeight = 5;
    static constexpr float crownRadius = 2;
    static constexpr float crownHeight = 2;
    // Height of the crown's centre above the model origin.
    static constexpr float crownLift = 4.5f;

    Tree();

    // Adds a cylinder along z centred on the model origin.
    void initTreeTrunk(float radius, float height);
    // Adds a capsule along z centred crownLift above the model origin.
    void initTreeTop(float radius, float height);
    // A new transform at position carrying the tree's geode, for the caller to add to the scene.
    osg::PositionAttitudeTransform* placeTree(osg::Vec3 position);

    osg::Geode* getGeode() const { return geode.get(); }
    // The latest placement while someone still holds it, else null.
    osg::PositionAttitudeTransform* getTreePlacer() const { return treePlacer.get(); }

protected:
    ~Tree() override = default;

private:
    osg::ref_ptr<osg::Geode> geode;
    osg::Vec3 location;
    // Owned by the scene it is added to.
    osg::observer_ptr<osg::PositionAttitudeTransform> treePlacer;
};
