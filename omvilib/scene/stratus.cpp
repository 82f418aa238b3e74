/*
 * Builds layer clouds as a level-of-detail node: a textured quad from afar and a volume of point
 * sprites up close. The grey fractal texture and the point volume are statics, built by the first
 * Stratus from its own box and from the sun's altitude at that moment; every later Stratus reuses
 * both. Each LOD receives the shared volume as its near child only in its first update traversal,
 * through a callback that then removes itself.
 */
#include "omvilib/scene/stratus.h"

#include <cmath>
#include <osg/BlendFunc>
#include <osg/Geometry>
#include <osg/LOD>
#include <osg/NodeCallback>

#include "omvilib/base/redrawrequest.h"
#include "omvilib/base/xputils.h"
#include "omvilib/scene/omviimgutils.h"

// Shared by every Stratus in the process; placeParticles rebuilds both when the texture is missing
// or holds no data.
osg::ref_ptr<osg::Image> Stratus::stratusTexture;
osg::ref_ptr<osg::Geode> Stratus::cloudNear;

namespace {

constexpr int fractalSize = 129;
constexpr int textureSize = 128;
constexpr int renderBin = 8;
constexpr float nearRange = 2000.0f;
constexpr float farRangeMin = 2001.0f;
constexpr float farRangeMax = 1e10f;
constexpr float darkest = 0.3f;

void setTranslucentBin(osg::StateSet* state) {
    state->setAttributeAndModes(new osg::BlendFunc(osg::BlendFunc::SRC_ALPHA, osg::BlendFunc::ONE_MINUS_SRC_ALPHA),
                                osg::StateAttribute::ON);
    state->setRenderBinDetails(renderBin, "RenderBin", osg::StateSet::USE_RENDERBIN_DETAILS);
}

// The near volume may already be drawn under an earlier cloud, so a later cloud may change its parents only on
// the main thread: this attaches it in the LOD's first update traversal.
class AttachNearVolume : public osg::NodeCallback {
public:
    explicit AttachNearVolume(osg::Node* volume) : volume(volume) {}

    void operator()(osg::Node* node, osg::NodeVisitor* nv) override {
        // Removing the callback may drop its last reference, so keep holds this alive until the
        // call returns.
        osg::ref_ptr<AttachNearVolume> keep = this;
        auto* lod = static_cast<osg::LOD*>(node);
        lod->addChild(volume.get(), 0, nearRange);
        lod->removeUpdateCallback(this);
        RedrawRequest::post();
        traverse(node, nv);
    }

private:
    osg::ref_ptr<osg::Node> volume;
};

}  // namespace

Stratus::Stratus(WorldStorage* _storage, int _numParticles, int _partSize, float _sizeX, float _sizeY, float _thick,
                 const osg::Vec3& _sunPos, time_t _startTime, float _rangeMin, float _rangeMax)
    : Cloud(_storage, _numParticles, _partSize, _sizeX, _sizeY, _thick, _sunPos, _startTime),
      rangeMin(_rangeMin),
      rangeMax(_rangeMax) {
    logMessage(LOG_DEBUG2, "stratus range %f %f", rangeMin, rangeMax);
    // rangeMin and rangeMax are set first, because a first build reads them for the texture's grey
    // range.
    placeParticles();
}

void Stratus::getStratusColour(float altitude, float& colourHi, float& colourLow) const {
    if (altitude > 8) {
        colourHi = rangeMax;
        colourLow = rangeMin;
        return;
    }
    // Below altitude 8 the top of the range falls linearly towards darkest, by the whole span over
    // ten units: with rangeMax 0.9 and altitude 3, goal = 0.9 - 5 / 10 * 0.6 = 0.6, which gives
    // 0.6 and 0.5.
    const float goal = rangeMax - (8 - altitude) / 10 * (rangeMax - darkest);
    if (goal > darkest) {
        colourHi = goal;
        colourLow = static_cast<float>(std::max(goal - 0.1, 0.0));
    } else {
        // From altitude -2 down, goal reaches darkest, so the range stays at 0.3 to 0.2.
        colourHi = darkest;
        colourLow = darkest - 0.1f;
    }
}

void Stratus::buildShared() {
    double azimuth = 0, altitude = 0;
    getSunAngles(azimuth, altitude);
    float colourHi = 0, colourLow = 0;
    getStratusColour(static_cast<float>(altitude), colourHi, colourLow);

    stratusTexture = new osg::Image;
    // The fractal is generated at fractalSize, then scaled to textureSize, given its grey range
    // and shaped by makeCircle, in that order.
    stratusTexture->allocateImage(fractalSize, fractalSize, 1, GL_RGBA, GL_FLOAT, 1);
    stratusTexture->setInternalTextureFormat(GL_RGBA);
    OmviImage::initImage(stratusTexture.get());
    OmviImage::generateFractal(stratusTexture.get(), 1.0f, false, true, false);
    OmviImage::scaleImage(stratusTexture.get(), textureSize, textureSize);
    OmviImage::setGrayRange(stratusTexture.get(), colourLow, colourHi, false);
    OmviImage::makeCircle(stratusTexture.get());
    // The near volume samples the finished texture, so it is built last; its box is that of the
    // stratus building it.
    cloudNear = generateCloudFromImage(stratusTexture.get());
}

void Stratus::placeParticles() {
    if (!stratusTexture.valid() || !stratusTexture->valid()) buildShared();
    logMessage(LOG_DEBUG2, "stratus texture: %p", static_cast<void*>(stratusTexture.get()));
    logMessage(LOG_DEBUG2, "texture valid: %d", stratusTexture->valid() ? 1 : 0);

    osg::ref_ptr<osg::Geometry> quad = makeQuad(osg::Vec4(1, 1, 1, 1));
    osg::StateSet* state = quad->getOrCreateStateSet();
    setTranslucentBin(state);
    state->setTextureAttributeAndModes(0, makeQuadTexture(stratusTexture.get()), osg::StateAttribute::ON);
    state->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    state->setMode(GL_DEPTH_TEST, osg::StateAttribute::ON);
    osg::ref_ptr<osg::Geode> farGeode = new osg::Geode;
    farGeode->addDrawable(quad.get());

    osg::ref_ptr<osg::LOD> lod = new osg::LOD;
    lod->addChild(farGeode.get(), farRangeMin, farRangeMax);
    // The volume may already be drawn under another cloud while this runs on the loader's thread,
    // so it is attached later, beside the far quad.
    lod->setUpdateCallback(new AttachNearVolume(cloudNear.get()));
    addChild(lod.get());
}

osg::Geode* Stratus::generateCloudFromImage(const osg::Image* cloudMap) {
    osg::ref_ptr<osg::Geometry> geometry = new osg::Geometry;
    osg::StateSet* state = geometry->getOrCreateStateSet();
    setTranslucentBin(state);
    addPointSprites(state);

    osg::ref_ptr<osg::Vec3Array> vertices = new osg::Vec3Array;
    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array(osg::Array::BIND_PER_VERTEX);
    // One step is a tenth of the particle size. For example, a 1000 x 1000 x 100 m box in 10 m
    // steps gives 100 * 100 * 10 = 100000 points.
    const float unit = static_cast<float>(particleSize / 10.0);
    const double points = std::ceil(sizeX / unit) * std::ceil(sizeY / unit) * std::ceil(thickness / unit);
    // The negated test also refuses a step of zero or less, which would never end the loops, and
    // NaN values.
    if (!(unit > 0 && points >= 0 && points <= maxNearPoints)) {
        logMessage(LOG_WARNING, "Stratus volume of %g x %g x %g m in steps of %g m skipped: too many points.", sizeX,
                   sizeY, thickness, unit);
    } else {
        const int w = cloudMap->s(), h = cloudMap->t();
        const osg::Vec4f empty(1, 1, 1, 0);
        for (float x = 0; x < sizeX; x += unit) {
            for (float y = 0; y < sizeY; y += unit) {
                // One colour per column (x, y), sampled at the same fraction of the map's width
                // and height and shared by every point of that column.
                const osg::Vec4f colour =
                    OmviImage::getImageValue(cloudMap, static_cast<int>(std::lround(x / sizeX * w)),
                                             static_cast<int>(std::lround(y / sizeY * h)), empty);
                for (float z = 0; z < thickness; z += unit) {
                    // Each point is jittered about its grid position, with half as much jitter in
                    // height as across.
                    const float dx = (cloudRandomFraction() - 0.5f) * unit;
                    const float dy = (cloudRandomFraction() - 0.5f) * unit;
                    const float dz = (cloudRandomFraction() - 0.5f) * unit * 0.5f;
                    vertices->push_back(osg::Vec3(x + dx, y + dy, z + dz));
                    colours->push_back(colour);
                }
            }
        }
    }
    // If the volume was skipped, the arrays stay empty and the draw count is zero, so the geode
    // draws nothing.
    logMessage(LOG_DEBUG2, "vertices %d", static_cast<int>(vertices->size()));
    geometry->setVertexArray(vertices.get());
    geometry->setColorArray(colours.get());
    geometry->addPrimitiveSet(
        new osg::DrawArrays(osg::PrimitiveSet::POINTS, 0, static_cast<GLsizei>(vertices->size())));
    osg::Geode* geode = new osg::Geode;
    geode->addDrawable(geometry.get());
    return geode;
}

void Stratus::shadeCloud(osg::Image* image, float altitude) {
    // Pixels are read as four floats, so only float RGBA images are shaded; any other image is
    // left unchanged.
    if (!image || image->getPixelFormat() != GL_RGBA || image->getDataType() != GL_FLOAT) return;
    const osg::Vec3 light = getLightColour(altitude);
    const int w = image->s(), h = image->t();
    for (int j = 0; j < h; ++j) {
        for (int i = 0; i < w; ++i) {
            auto* p = reinterpret_cast<float*>(image->data(i, j));
            // Red, green and blue are scaled by the light colour; alpha, and with it the cloud's
            // shape, is unchanged.
            for (int k = 0; k < 3; ++k) p[k] *= light[k];
        }
    }
}
