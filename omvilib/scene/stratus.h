#pragma once

#include <osg/Geode>
#include <osg/Image>

#include "omvilib/scene/cloud.h"

// A layer cloud: from afar a quad with a round grey fractal texture, within 2000 m a volume of point sprites
// coloured from the same texture. The first stratus of the process builds the texture and the volume; every
// later one shares them. Built on the loader's worker thread.
class Stratus : public Cloud {
public:
    // A near volume with more points would take memory out of all proportion to one cloud.
    static constexpr double maxNearPoints = 2000000;

    Stratus(WorldStorage* _storage, int _numParticles, int _partSize, float _sizeX, float _sizeY, float _thick,
            const osg::Vec3& _sunPos, time_t _startTime, float _rangeMin, float _rangeMax);

    void placeParticles() override;

    // The grey range of the texture: rangeMin to rangeMax by day, darker and narrower towards the night.
    void getStratusColour(float altitude, float& colourHi, float& colourLow) const;
    // Point sprites over the cloud's box, coloured from the map; points off the map's circle are transparent.
    osg::Geode* generateCloudFromImage(const osg::Image* cloudMap);
    // Tints the colour of every pixel with the sunlight of that altitude.
    static void shadeCloud(osg::Image* image, float altitude);

private:
    void buildShared();

    float rangeMin;
    float rangeMax;

    static osg::ref_ptr<osg::Image> stratusTexture;
    static osg::ref_ptr<osg::Geode> cloudNear;
};
