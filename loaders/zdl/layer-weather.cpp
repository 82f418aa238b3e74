/*
 * Turns a "weather" element, with the attributes of its "rain" and "clouds" children, into a group
 * of cloud nodes and an event-handler object that carries the rain. startElement reads the
 * attributes into the per-object context; endElement acts only on the weather element itself.
 * After checking the place and the size, it clamps the rain and picks a stratus deck for positive
 * cloud density at grid corners. Without clouds it draws a random cirrus or cumulus. Both results
 * are always added, even when the group is empty. The handlers later add a named precipitation
 * effect to the tile's group when it is entered and remove it again on leave. All randomness comes
 * from std::rand.
 */
#include "layer-weather.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <osg/PositionAttitudeTransform>
#include <osg/Uniform>
#include <osgParticle/PrecipitationEffect>

#include "layer-support.h"
#include "omvilib/base/omviconfig.h"
#include "omvilib/base/redrawrequest.h"
#include "omvilib/base/xputils.h"
#include "omvilib/scene/cirrus.h"
#include "omvilib/scene/cumulus.h"
#include "omvilib/scene/stratus.h"

namespace {

const osg::Vec4 rainColour(0.5f, 0.64f, 0.75f, 1.0f);
const char* const rainName = "rain";
constexpr double cloudGrid = 3000;  // stratus decks lie on the corners of this grid
constexpr float cloudBase = 2500;
constexpr float cirrusHeight = 4000;
constexpr float cirrusSize = 7000;
constexpr float stratusSize = 4200;
// Density stored when a density attribute does not read as a number. For rain it is clamped down
// to maxRainDensity in endElement. For clouds it counts as dense (above 0.85) when it reaches
// makeStratusDeck.
constexpr float notANumberDensity = 1e30f;
// A drop is drawn as the streak it falls through in this time. The effect's own streak spans the time since the
// previous frame, so at a low frame rate every frame filled many times the pixels it fills at this one.
constexpr float rainStreakSeconds = 1.0f / 30;

// An attribute's value read with "%f": unchanged when absent, notNumber when it does not read.
void readAttribute(const xmlChar** atts, const char* name, float notNumber, float& value) {
    // The loop does not stop at a match, so of duplicate attributes the last one wins. A null list
    // means no attributes, and a null value scans as an empty string and gives notNumber.
    for (; atts && atts[0]; atts += 2) {
        if (strcmp(reinterpret_cast<const char*>(atts[0]), name) != 0) continue;
        const char* text = atts[1] ? reinterpret_cast<const char*>(atts[1]) : "";
        if (zdlScan(text, "%f", &value) != 1) value = notNumber;
    }
}

// Truncates first, then tests divisibility. For example, 6000.7 gives 6000, remainder 0, so it is
// on the grid; 4500 leaves 1500, so it is not.
bool onCloudGrid(float v) { return std::fmod(std::trunc(static_cast<double>(v)), cloudGrid) == 0; }

// With modulus 100 this yields 0.00 to 0.99 in steps of 0.01, and with 150 it yields 0.00 to 1.49;
// std::rand is never negative, so neither is the result.
double fraction(int r, int modulus) { return (r % modulus) / 100.0; }

osg::Node* makeStratusDeck(WorldStorage* st, float d, const osg::Vec3& p, time_t t) {
    float rangeMin = 0.85f, rangeMax = 1.0f;
    // Densities up to 0.85 give a range from d to at most 1: 0.5 gives 0.5 to 0.7, and 0.9 gives
    // the fixed 0.85 to 1.
    if (!(static_cast<double>(d) > 0.85)) {
        rangeMin = d;
        rangeMax = d + 0.2 < 1.0 ? static_cast<float>(d + 0.2) : 1.0f;
    }
    osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
    transform->setPosition(osg::Vec3d(p.x(), p.y(), cloudBase));
    transform->addChild(new Stratus(st, 1, 250, stratusSize, stratusSize, 100, p, t, rangeMin, rangeMax));
    return transform.release();
}

osg::Node* makeCirrus(WorldStorage* st, const osg::Vec3& p, time_t t) {
    osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
    // Offset by half the cirrus size on both axes and raised to cirrusHeight.
    transform->setPosition(osg::Vec3(p.x() + cirrusSize / 2, p.y() + cirrusSize / 2, cirrusHeight));
    transform->addChild(new Cirrus(st, 1, 1, cirrusSize, cirrusSize, 100, p, t));
    const int ra = std::rand(), rb = std::rand(), rc = std::rand();
    // The scale on each horizontal axis is 0.7 to 2.19; the height is unscaled.
    transform->setScale(osg::Vec3d(fraction(ra, 150) + 0.7, fraction(rb, 150) + 0.7, 1.0));
    // A random turn about the vertical axis, from 0 up to 0.99 of a full circle.
    transform->setAttitude(osg::Quat(2 * osg::PI * fraction(rc, 100), osg::Vec3d(0, 0, 1)));
    return transform.release();
}

osg::Node* makeCumulus(WorldStorage* st, const osg::Vec3& p, time_t t) {
    osg::ref_ptr<osg::PositionAttitudeTransform> transform = new osg::PositionAttitudeTransform;
    // a lies in 375 to 622.5, since (fraction - 0.5) spans -0.5 to 0.49.
    const float a = 500 + 250 * static_cast<float>(fraction(std::rand(), 100) - 0.5);
    const float bFactor = static_cast<float>(0.75 + 0.5 * (fraction(std::rand(), 100) - 0.5));
    const float cFactor = static_cast<float>(0.6 + 0.5 * fraction(std::rand(), 100));
    // bFactor lies in 0.5 to 0.995 and cFactor in 0.6 to 1.095; c is then capped at 400.
    const float b = a * bFactor, c = std::min(a * cFactor, 400.0f);
    logMessage(LOG_DEBUG2, "cumulus height %f", c);
    transform->addChild(new Cumulus(st, 1, 250, a, b, c, p, t, 1));
    const int r4 = std::rand(), r5 = std::rand();
    transform->setPosition(
        osg::Vec3(p.x() + static_cast<float>(r4 % 1000), p.y() + static_cast<float>(r5 % 1000), cloudBase));
    return transform.release();
}

}  // namespace

void WeatherLayerEventHandlers::onEnter(LayerSet* set, Layer*) {
    // Handlers attached to a set that is not an osg::Group do nothing.
    auto* tile = dynamic_cast<osg::Group*>(set);
    if (!tile) return;
    // The negated test also skips a NaN density.
    if (!(rainDensity > 0)) {
        logMessage(LOG_DEBUG2, "It doesn't seem to be raining here. Precipitation effect not added.");
        return;
    }
    osg::ref_ptr<osgParticle::PrecipitationEffect> rain = new osgParticle::PrecipitationEffect;
    rain->rain(rainDensity);
    rain->setParticleSize(0.03f);
    rain->setParticleSpeed(10.0f);
    rain->setParticleColor(rainColour);
    rain->setMaximumParticleDensity(30.0f);
    // The name is how onLeave finds this effect among the tile's children.
    rain->setName(rainName);
    rain->setCullCallback(new AnimatedInView);
    rain->getOrCreateStateSet()->addUniform(new osg::Uniform("osg_DeltaSimulationTime", rainStreakSeconds));
    tile->addChild(rain.get());
    logMessage(LOG_DEBUG2, "Added precipitation effect (%f,%f).", rainDensity, cloudDensity);
}

void WeatherLayerEventHandlers::onLeave(LayerSet* set, Layer*) {
    auto* tile = dynamic_cast<osg::Group*>(set);
    if (!tile) return;
    // Searches backwards and removes only the first match, which is the most recently added effect
    // named rain.
    for (unsigned i = tile->getNumChildren(); i-- > 0;) {
        if (tile->getChild(i)->getName() == rainName) {
            tile->removeChild(i);
            logMessage(LOG_DEBUG2, "Precipitation effect removed.");
            return;
        }
    }
    logMessage(LOG_DEBUG2, "Can't find child rain! Precipitation effect not removed.");
}

LayerWeatherPlugin::LayerWeatherPlugin() {
    childElements = {"rain", "clouds"};
    sax.startElement = startElement;
    sax.endElement = endElement;
}

const std::string& LayerWeatherPlugin::element() const {
    static const std::string name("weather");
    return name;
}

void LayerWeatherPlugin::startElement(void* userData, const xmlChar* name, const xmlChar** atts) {
    auto* c = zdlContextOf<LayerWeatherPluginContext>(userData);
    const char* n = reinterpret_cast<const char*>(name);
    if (strcmp(n, "weather") == 0) {
        // Missing attributes keep the default 0; unreadable ones also become 0, and endElement
        // then drops the element.
        readAttribute(atts, "size", 0, c->size);
        readAttribute(atts, "x", 0, c->x);
        readAttribute(atts, "y", 0, c->y);
        // Only the weather element's own start sets this; the rain child reads just its density.
        c->rainColour = rainColour;
    } else if (strcmp(n, "rain") == 0) {
        readAttribute(atts, "density", notANumberDensity, c->rainDensity);
    } else if (strcmp(n, "clouds") == 0) {
        readAttribute(atts, "density", notANumberDensity, c->cloudDensity);
    }
}

void LayerWeatherPlugin::endElement(void* userData, const xmlChar* name) {
    if (strcmp(reinterpret_cast<const char*>(name), "weather") != 0) return;
    auto* ctx = static_cast<ZDLLoaderContext*>(userData);
    auto* c = zdlContextOf<LayerWeatherPluginContext>(userData);
    // A non-positive or missing size or position ends the element without any result.
    if (!(c->size > 0 && c->x > 0 && c->y > 0)) return;
    if (!zdlIsUsablePlace(ctx, "weather", c->x, c->y)) return;
    // size is already known to be above 0, so only an infinite value reaches this test.
    if (!std::isfinite(c->size)) {
        logMessage(LOG_WARNING, "Layer element 'weather' skipped: its size is not a finite number.");
        return;
    }
    float rain = c->rainDensity;
    if (rain > WeatherLayerEventHandlers::maxRainDensity) {
        logMessage(LOG_WARNING, "Rain density %g limited to %g.", rain, WeatherLayerEventHandlers::maxRainDensity);
        rain = WeatherLayerEventHandlers::maxRainDensity;
    }
    const time_t t = OmviConfig::getInstance()->getStartTime();
    WorldStorage* st = ctx->getStorage();
    const osg::Vec3 p(c->x, c->y, 0);

    osg::ref_ptr<osg::Group> weather = new osg::Group;
    // Drawn for every accepted element, with or without clouds, so each one advances the shared
    // generator the same way before the cloud makers draw theirs.
    const int r0 = std::rand();
    const float d = c->cloudDensity;
    if (d > 0) {
        // Positive cloud density gives a stratus deck only at cloudGrid corners; other cells get
        // no cloud at all.
        if (onCloudGrid(c->x) && onCloudGrid(c->y)) {
            logMessage(LOG_DEBUG2, "setting stratus clouds with density %f", d);
            weather->addChild(makeStratusDeck(st, d, p, t));
        }
    } else {
        const float chance = static_cast<float>(fraction(r0, 100));
        // fraction gives hundredths, so 96 to 99 (4 in 100) make cirrus, 0 to 19 (20 in 100) make
        // cumulus, and the rest make nothing.
        if (chance > 0.95) {
            logMessage(LOG_DEBUG2, "cirrus!");
            weather->addChild(makeCirrus(st, p, t));
        } else if (chance < 0.2) {
            weather->addChild(makeCumulus(st, p, t));
        }
    }
    ctx->addResult(weather.get());
    // The handlers get the clamped rain but the cloud density as read.
    ctx->addResult(new WeatherLayerEventHandlers(rain, c->cloudDensity));
}
