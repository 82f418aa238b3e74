#pragma once

#include <ctime>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/Texture2D>
#include <osg/Vec3>

class WorldStorage;

// Common base of the procedural cloud kinds: the shared parameters and the translucent, unlit render state that
// everything below the cloud inherits. Built on the loader's worker thread; draws from the process-wide rand().
class Cloud : public osg::Group {
public:
    // An empty group: each kind sets its own fields and then builds its children with placeParticles.
    Cloud(WorldStorage* _storage, int _numParticles, int _partSize, float _sizeX, float _sizeY, float _thick,
          const osg::Vec3& _sunPos, time_t _startTime);

    // Builds the cloud's children; this version scatters translucent points over the cloud's box.
    virtual void placeParticles();

    // The colour of the sunlight on a cloud for a sun altitude in degrees.
    static osg::Vec3 getLightColour(float altitude);

protected:
    // The sun's azimuth and altitude in degrees over sunPosition at startTime.
    void getSunAngles(double& azimuth, double& altitude) const;
    // Point sprites of particleSize pixels textured with the storage's "smoke.rgb" (left out when it has none).
    void addPointSprites(osg::StateSet* state) const;
    // A horizontal quad from (0, 0) to (sizeX, sizeY) carrying a whole texture on unit 0, in one colour.
    osg::Geometry* makeQuad(const osg::Vec4& colour) const;
    // A mipmapped texture stretched once over a quad.
    static osg::Texture2D* makeQuadTexture(osg::Image* image);

    int numParticles;
    int particleSize;
    float sizeX;
    float sizeY;
    float thickness;
    osg::Vec3 sunPosition;
    time_t startTime;
    WorldStorage* storage;
};

// rand() as a fraction in [0, 0.99] in steps of 0.01.
float cloudRandomFraction();
