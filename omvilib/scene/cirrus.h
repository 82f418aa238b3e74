#pragma once

#include <osg/Vec4>

#include "omvilib/scene/cloud.h"

// A thin, high veil: one horizontal quad whose fractal opacity fades out towards its border, tinted by the sun's
// altitude. Built on the loader's worker thread.
class Cirrus : public Cloud {
public:
    Cirrus(WorldStorage* _storage, int _numParticles, int _partSize, float _sizeX, float _sizeY, float _thick,
           const osg::Vec3& _sunPos, time_t _startTime);

    void placeParticles() override;

    // White from 8 degrees up, darker towards the horizon, never below 0.3.
    static osg::Vec4 getCirrusColour(float altitude);
};
