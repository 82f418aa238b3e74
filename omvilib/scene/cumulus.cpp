/*
 * Builds a cumulus from point sprites. For each sub-cloud, placeParticles makes a fresh fractal
 * height map and turns it into four point sets of rising coarseness with generateFromFractal. It
 * colours each set with shadeCloud from the sun's angles and light colour, hangs the sets under an
 * LOD that picks one by eye distance, and shifts the sub-cloud to its slot around the centre with
 * a transform. The render state set in the constructor lies above all of these.
 */
#include "omvilib/scene/cumulus.h"

#include <cmath>
#include <osg/Depth>
#include <osg/Geode>
#include <osg/Geometry>
#include <osg/LOD>
#include <osg/PositionAttitudeTransform>

#include "omvilib/base/xputils.h"
#include "omvilib/scene/omviimgutils.h"

namespace {

constexpr int fractalSize = 129;
constexpr double fullTurn = 6.283185307179586;
constexpr double halfTurn = 3.141592653589793;
constexpr float sunDistance = 10000.0f;
constexpr float pointAlpha = 0.2f;
// Finer angle steps would loop over millions of columns.
constexpr float minAngleStep = 0.005f;

// Both steps must be at least 0.005 rad, or the generators add nothing. With sizeX capped at
// maxSizeX, the finest step used is 2° × 0.5 ≈ 0.0175 rad, above the limit.
bool anglesUsable(float deltaPhi, float deltaTheta) { return deltaPhi >= minAngleStep && deltaTheta >= minAngleStep; }

// The four densities of a sub-cloud, from near to very far.
struct Density {
    float stepFactor;
    float offPercent;
    bool isNear;
    float rangeMin, rangeMax;
};
// Each row gives the angle-step multiplier, the jitter fraction, whether the near column spacing
// applies, and the eye-distance range of the LOD child. Coarser steps and stronger jitter go with
// greater distances, so far sets hold fewer, looser points.
constexpr Density densities[] = {
    {0.5f, 0.24f, true, 0.0f, 1200.0f},
    {1.0f, 0.32f, false, 1201.0f, 3000.0f},
    {2.5f, 0.6f, false, 3000.1f, 9000.0f},
    {4.5f, 0.88f, false, 9000.1f, 1e10f},
};
constexpr int densityCount = 4;

osg::Vec3 subCloudOffset(int index, float sizeX) {
    // m is 0.8 × sizeX cut to a whole number; for sizeX 500, m = 400 and index 1 sits at (400,
    // 200, 0). Index 0 and any index above 6 stay at the centre.
    const float m = static_cast<float>(static_cast<int>(sizeX * 0.8));
    switch (index) {
        case 1:
            return osg::Vec3(m, m * 0.5f, 0);
        case 2:
            return osg::Vec3(0, m, 0);
        case 3:
            return osg::Vec3(-m, m * 0.5f, 0);
        case 4:
            return osg::Vec3(-m, -m * 0.5f, 0);
        case 5:
            return osg::Vec3(0, -m, 0);
        case 6:
            return osg::Vec3(m, -m * 0.5f, 0);
        default:
            return osg::Vec3(0, 0, 0);
    }
}

// A fractal height fraction from 0 to 1 over the whole image.
osg::ref_ptr<osg::Image> makeHeightMap() {
    osg::ref_ptr<osg::Image> image = new osg::Image;
    image->allocateImage(fractalSize, fractalSize, 1, GL_RGBA, GL_FLOAT, 1);
    image->setInternalTextureFormat(GL_RGBA);
    OmviImage::initImage(image.get());
    OmviImage::generateFractal(image.get(), 0.8f, false, true, true);
    OmviImage::setGrayRange(image.get(), 0.0f, 1.0f, true);
    return image;
}

osg::Geode* pointGeode(osg::Vec3Array* vertices, osg::Vec4Array* colours) {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    geometry->setVertexArray(vertices);
    colours->setBinding(osg::Array::BIND_PER_VERTEX);
    geometry->setColorArray(colours);
    geometry->addPrimitiveSet(
        new osg::DrawArrays(osg::PrimitiveSet::POINTS, 0, static_cast<GLsizei>(vertices->size())));
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

// (fraction − 0.5) lies in [−0.5, 0.49], so the offset stays within half of scale × offPercent on
// either side.
float jitter(float scale, float offPercent) { return (cloudRandomFraction() - 0.5f) * scale * offPercent; }

}  // namespace

Cumulus::Cumulus(WorldStorage* _storage, int _numParticles, int _partSize, float _sizeX, float _sizeY, float _thick,
                 const osg::Vec3& _sunPos, time_t _startTime, int _subClouds)
    : Cloud(_storage, _numParticles, _partSize, _sizeX, _sizeY, _thick, _sunPos, _startTime), subClouds(_subClouds) {
    // Set on the group so that every sub-cloud and density inherits it. It uses point sprites, the
    // transparent bin so clouds draw after opaque geometry, and depth testing without depth
    // writes.
    osg::StateSet* state = getOrCreateStateSet();
    addPointSprites(state);
    state->setRenderingHint(osg::StateSet::TRANSPARENT_BIN);
    state->setAttributeAndModes(new osg::Depth(osg::Depth::LESS, 0.0, 1.0, false), osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    // Called last, after subClouds is set in the initialiser list; from this constructor the call
    // reaches Cumulus's own placeParticles.
    placeParticles();
}

bool Cumulus::sizesUsable() const {
    // A NaN sizeX fails the comparisons and is refused. Beyond maxSizeX the step shrinks towards
    // 0, which it reaches at sizeX 1400.
    if (sizeX > 0 && sizeX <= maxSizeX && sizeY > 0 && std::isfinite(sizeY) && thickness > 0 &&
        std::isfinite(thickness))
        return true;
    logMessage(LOG_WARNING, "Cumulus cloud of %g x %g x %g m skipped: its size is unusable.", sizeX, sizeY, thickness);
    return false;
}

void Cumulus::placeParticles() {
    if (!sizesUsable()) return;
    // The angle step in radians is 7° minus 0.005° per metre of width. Thus sizeX 200 gives 6° ≈
    // 0.105 rad and sizeX 1000 gives 2° ≈ 0.035 rad, so wider clouds get denser columns.
    const float step = (sizeX * -0.005f + 7.0f) * 3.1415927f / 180.0f;
    for (int cl = 0; cl < subClouds; ++cl) {
        osg::ref_ptr<osg::Image> image = makeHeightMap();
        osg::ref_ptr<osg::Vec3Array> sets[densityCount];
        for (int k = 0; k < densityCount; ++k) {
            const Density& d = densities[k];
            sets[k] = new osg::Vec3Array;
            generateFromFractal(sizeX, sizeY, thickness, step * d.stepFactor, step * d.stepFactor, d.offPercent,
                                image.get(), d.isNear, sets[k].get());
        }
        double azimuth = 0, altitude = 0;
        getSunAngles(azimuth, altitude);
        const osg::Vec3 light = getLightColour(static_cast<float>(altitude));
        logMessage(LOG_DEBUG2, "light %f %f %f", light.x(), light.y(), light.z());
        logMessage(LOG_DEBUG2, "near particles: %d particles: %d far particles: %d very far particles: %d",
                   static_cast<int>(sets[0]->size()), static_cast<int>(sets[1]->size()),
                   static_cast<int>(sets[2]->size()), static_cast<int>(sets[3]->size()));
        osg::ref_ptr<osg::Geode> geodes[densityCount];
        for (int k = 0; k < densityCount; ++k) {
            osg::ref_ptr<osg::Vec4Array> colours = shadeCloud(sets[k].get(), light, azimuth, altitude);
            geodes[k] = pointGeode(sets[k].get(), colours.get());
        }
        osg::ref_ptr<osg::LOD> lod = new osg::LOD;
        for (int k = densityCount - 1; k >= 0; --k) {
            lod->addChild(geodes[k].get(), densities[k].rangeMin, densities[k].rangeMax);
        }
        osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
        transform->setPosition(subCloudOffset(cl, sizeX));
        transform->addChild(lod.get());
        addChild(transform.get());
    }
}

void Cumulus::generateFromFractal(float a, float b, float /*c*/, float deltaPhi, float deltaTheta, float offPercent,
                                  const osg::Image* image, bool isNear, osg::Vec3Array* v) {
    if (!anglesUsable(deltaPhi, deltaTheta)) return;
    const int w = image->s();
    const osg::Vec4f empty(0, 0, 0, 0);
    for (float phi = 0; phi <= fullTurn; phi += deltaPhi) {
        for (float theta = 0; theta <= halfTurn; theta += deltaTheta) {
            const float x = a * std::sin(theta) * std::cos(phi);
            const float y = b * std::sin(theta) * std::sin(phi);
            const int imgX = static_cast<int>(std::lround((x / a) * w * 0.5)) + w / 2;
            const int imgY = static_cast<int>(std::lround((y / b) * w * 0.5)) + w / 2;
            // Column height is thickness times the map's red channel at that pixel; a value of 0.5
            // with thickness 200 gives a column 100 high.
            const float zHeight = thickness * OmviImage::getImageValue(image, imgX, imgY, empty).r();
            // This is the spacing up a column. At 0.49 of the height a column gets about three
            // points; near columns use 0.24, or 0.33 when the cloud is at most twice particleSize
            // thick.
            float unit = 0.49f * zHeight;
            if (isNear) unit = (thickness > 2.0f * particleSize ? 0.24f : 0.33f) * zHeight;
            if (!(zHeight > 0)) continue;
            // The jitter stays below the spacing, so every step climbs.
            for (float z = 0; z < zHeight;) {
                const float dx = jitter(a, offPercent);
                const float dy = jitter(b, offPercent);
                const float offZ = jitter(zHeight, offPercent);
                float zz = z + offZ;
                // An offset that leaves [0, zHeight] is mirrored to the other side of z and the
                // bottom is clamped to 0, so each point stays inside its column.
                if (zz < 0 || zz > zHeight) zz = z - offZ;
                if (zz < 0) zz = 0;
                v->push_back(osg::Vec3(x + dx, y + dy, zz));
                const float next = zz + unit;
                if (!(next > z)) break;  // a spacing lost to rounding would never reach the top
                z = next;
            }
        }
    }
}

osg::Vec4Array* Cumulus::shadeCloud(const osg::Vec3Array* vertices, const osg::Vec3& lightColour, double azimuth,
                                    double altitude) {
    // The sun is placed 10000 units from the origin in the direction of its angles. Azimuth 270
    // gives xangle 0, putting the sun along +x, raised by its altitude.
    const double alt = osg::DegreesToRadians(altitude);
    const double xangle = osg::DegreesToRadians(270.0 - azimuth);
    const double sproj = std::cos(alt);
    const osg::Vec3 sun = osg::Vec3(static_cast<float>(sproj * std::cos(xangle)),
                                    static_cast<float>(sproj * std::sin(xangle)), static_cast<float>(std::sin(alt))) *
                          sunDistance;
    osg::Vec3 highlight, shadow;
    getCloudColour(static_cast<float>(altitude), highlight, shadow);
    const float hi = highlight.x(), low = shadow.x(), diff = hi - low;
    logMessage(LOG_DEBUG2, "cloudHi %f cloudLow %f", hi, low);

    float maxHeight = 0, maxDistance = 0, minDistance = sun.length();
    std::vector<float> distances;
    distances.reserve(vertices->size());
    for (const osg::Vec3& p : *vertices) {
        maxHeight = std::max(maxHeight, p.z());
        const float d = (sun - p).length();
        distances.push_back(d);
        maxDistance = std::max(maxDistance, d);
        minDistance = std::min(minDistance, d);
    }
    // A flat set, or one with all points equally far from the sun, is shaded as if level and nearest.
    const float heightSpan = maxHeight > 0 ? maxHeight : 1.0f;
    const float distanceSpan = maxDistance > minDistance ? maxDistance - minDistance : 1.0f;
    osg::Vec4Array* colours = new osg::Vec4Array(osg::Array::BIND_PER_VERTEX);
    colours->reserve(vertices->size());
    for (size_t i = 0; i < vertices->size(); ++i) {
        const float h = (*vertices)[i].z() / heightSpan;
        // By day the top of the set gets the highlight value hi and the base the shadow value low;
        // at or below the horizon this is reversed.
        const float heightF = altitude > 0 ? h * diff + low : hi - h * diff;
        const float closeness = 1 - (distances[i] - minDistance) / distanceSpan;
        // By day with hi 1 and low 0.75, a top point nearest the sun gives (1 + 2 × 1) / 3 = 1,
        // and a base point farthest away gives (0.75 + 2 × 0.75) / 3 = 0.75.
        const float val = (closeness * diff + low + 2 * heightF) / 3;
        colours->push_back(osg::Vec4(val * lightColour.x(), val * lightColour.y(), val * lightColour.z(), pointAlpha));
    }
    return colours;
}

void Cumulus::getCloudColour(float altitude, osg::Vec3& cloudHighlight, osg::Vec3& cloudShadow) {
    // From 5 degrees up the highlight is white and the shadow 0.75. Between −5 and 5 the values
    // fall linearly: at 0, v = 0.75 and w = 0.5, giving a yellowish highlight of (0.75, 0.75,
    // 0.5).
    if (altitude >= 5) {
        cloudHighlight.set(1, 1, 1);
        cloudShadow.set(0.75f, 0.75f, 0.75f);
        return;
    }
    float v, w;
    if (altitude > -5) {
        v = (1 - (5 - altitude) / 10) * 0.5f + 0.5f;
        w = v - 0.25f;
        if (!(v > 0.5f)) {
            v = 0.5f;
            w = 0.25f;
        }
    } else {
        // Below −5 the values fade from 0.5 towards 0.3: at −6, v = 0.4 and w = 0.2, and from −7
        // down they stay at v 0.3 and w 0.1.
        v = (1 - (-5 - altitude) * 0.5f) * (0.5f - 0.3f) + 0.3f;
        w = static_cast<float>(v - 0.2);
        if (!(v > 0.3f)) {
            v = 0.3f;
            w = 0.3f - 0.2f;
        }
    }
    cloudHighlight.set(v, v, w);
    cloudShadow.set(w, w, w);
}

void Cumulus::generateEllipsoid(float a, float b, float c, float deltaPhi, float deltaTheta, float offPercent,
                                osg::Vec3Array* v) {
    if (!anglesUsable(deltaPhi, deltaTheta)) return;
    for (float phi = 0; phi <= fullTurn; phi += deltaPhi) {
        for (float theta = 0; theta <= halfTurn; theta += deltaTheta) {
            // Height is a random fraction of c scaled by |cos θ|. Points near the footprint's
            // centre (θ near 0 or π) can rise to c, while those on the rim stay at 0, giving a
            // dome.
            const float rz = cloudRandomFraction();
            const float dx = jitter(a, offPercent);
            const float dy = jitter(b, offPercent);
            v->push_back(osg::Vec3(a * std::sin(theta) * std::cos(phi) + dx, b * std::sin(theta) * std::sin(phi) + dy,
                                   rz * c * std::fabs(std::cos(theta))));
        }
    }
}
