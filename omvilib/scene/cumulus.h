#pragma once

#include <osg/Array>
#include <osg/Image>

#include "omvilib/scene/cloud.h"

// A heaped cloud of textured point sprites: each sub-cloud grows from its own fractal height map and exists in
// four densities switched by the distance to the eye. Built on the loader's worker thread.
class Cumulus : public Cloud {
public:
    // Widths from here on would make the angle step of the point columns vanish.
    static constexpr float maxSizeX = 1000.0f;

    Cumulus(WorldStorage* _storage, int _numParticles, int _partSize, float _sizeX, float _sizeY, float _thick,
            const osg::Vec3& _sunPos, time_t _startTime, int _subClouds);

    // One sub-cloud per index; none (with a warning) when the sizes are unusable.
    void placeParticles() override;

    // Appends the points of one density: columns over the elliptical footprint, as high as the map says.
    void generateFromFractal(float a, float b, float c, float deltaPhi, float deltaTheta, float offPercent,
                             const osg::Image* image, bool isNear, osg::Vec3Array* v);
    // Colours per vertex: brighter towards the sun and on the lit side (top by day, bottom at night).
    osg::Vec4Array* shadeCloud(const osg::Vec3Array* vertices, const osg::Vec3& lightColour, double azimuth,
                               double altitude);
    static void getCloudColour(float altitude, osg::Vec3& cloudHighlight, osg::Vec3& cloudShadow);
    // One jittered point per angle pair on an ellipsoid of the given half-axes.
    void generateEllipsoid(float a, float b, float c, float deltaPhi, float deltaTheta, float offPercent,
                           osg::Vec3Array* v);

private:
    bool sizesUsable() const;

    int subClouds;
};
