/*
 * Colours the storage's sky dome model for a sun position and keeps it placed around a centre. The
 * constructor loads the model, finds its dome geometry, colours it once for rawtime, and hangs it
 * under a scaled transform at center. setSkyColour and setSkyColourForSun later recolour the same
 * geometry. Each colouring first sets the file-wide SCALING_FACTOR from the sun's altitude, and
 * YxyToRGB reads it afterwards, so that order matters. The colouring also records the horizon
 * colour, which SkyBackdropCallback copies into the enclosing camera's clear colour on every
 * update traversal.
 */
#include "omviviewer/skydome.h"

#include <algorithm>
#include <cmath>
#include <osg/Camera>
#include <osg/Geode>
#include <osg/StateSet>

#include "omvilib/base/coords.h"
#include "omvilib/base/pointdata.h"
#include "omvilib/base/xputils.h"
#include "omvilib/scene/sun.h"
#include "omvilib/storage/storage.h"

namespace {

constexpr double pi = 3.141592653589793;
constexpr double degToRad = pi / 180.0;

// Scale of the dome model on all three axes about center.
constexpr float domeScale = 1000;
constexpr int domeRenderBin = -10;

// Below startFlat the sky keeps the colours of a sun at startFlat; below startDrop it falls on a line to
// finalAlt, from where the true altitude is used.
constexpr float startFlat = 5;
constexpr float startDrop = -6;
constexpr float finalAlt = -9;
// Worked example: altitude -7.5 gives -7.5 * 4.6667 + 33 = -2. The line meets startFlat at -6 and
// finalAlt at -9, so compAlt has no jumps.
constexpr float dropSlope = 4.6666665f;  // (startFlat - finalAlt) / (startDrop - finalAlt)
constexpr float dropOffset = 33;         // startFlat - dropSlope * startDrop

// The exposure factor of the colour mapping; set by every colouring before it converts a colour.
// One sky in the process, coloured on one thread at a time.
float SCALING_FACTOR = 1;

// Keeps rounding from pushing a cosine out of acos's domain, where acos would give NaN.
double clampUnit(double v) { return std::max(-1.0, std::min(v, 1.0)); }

// A colour channel as the frame buffer keeps it.
float clampColour(double c) { return static_cast<float>(std::max(0.0, std::min(c, 1.0))); }

}  // namespace

// Each coefficient is linear in turbidity; for T = 2 the 'Y' set gives A = 0.3574 - 1.4630 =
// -1.1056.
void getPerezQuotients(int turbidity, char type, double& A, double& B, double& C, double& D, double& E) {
    const double T = turbidity;
    switch (type) {
        case 'Y':
            A = 0.1787 * T - 1.4630;
            B = -0.3554 * T + 0.4275;
            C = -0.0227 * T + 5.3251;
            D = 0.1206 * T - 2.5771;
            E = -0.0670 * T + 0.3703;
            break;
        case 'x':
            A = -0.0193 * T - 0.2592;
            B = -0.0665 * T + 0.0008;
            C = -0.0004 * T + 0.2125;
            D = -0.0641 * T - 0.8989;
            E = -0.0033 * T + 0.0452;
            break;
        case 'y':
            A = -0.0167 * T - 0.2608;
            B = -0.0950 * T + 0.0092;
            C = -0.0079 * T + 0.2102;
            D = -0.0441 * T - 1.6537;
            E = -0.0109 * T + 0.0529;
            break;
        default:
            break;
    }
}

// Spherical law of cosines, clamped before acos.
float angleBetween(float thetaVertex, float phiVertex, float thetaSun, float phiSun) {
    const double c = std::sin(thetaVertex) * std::sin(thetaSun) * std::cos(phiSun - phiVertex) +
                     std::cos(thetaVertex) * std::cos(thetaSun);
    return static_cast<float>(std::acos(clampUnit(c)));
}

// Examples: altitude 3 gives compAlt 5, k = 10/7 ≈ 1.43 and factor ≈ 1.57. Altitude -7.5 gives
// compAlt -2 and factor 3 + 2 = 5. Altitude -12 takes the else branch, giving 0.8 * 12 + 5 = 14.6.
SkyDome::Exposure SkyDome::exposureForAltitude(double altitude) {
    Exposure e;
    if (altitude > finalAlt) {
        e.compAlt = static_cast<float>(altitude);
        // The assignments override one another in turn, so the lowest band that applies wins.
        if (altitude < startFlat) e.compAlt = startFlat;
        if (altitude < startDrop) e.compAlt = static_cast<float>(altitude) * dropSlope + dropOffset;
        // Full exposure from 7 degrees up, rising towards the horizon.
        const float k = 2 * std::fabs(e.compAlt) / 7;
        e.scalingFactor = k > 2 ? 1 : 3 - k;
        // Below the horizon the factor grows with depth: compAlt -9 gives 12, close to the 12.2
        // the else branch gives at -9.
        if (e.compAlt < 0) e.scalingFactor = 3 - e.compAlt;
    } else {
        e.compAlt = static_cast<float>(altitude);
        e.scalingFactor = static_cast<float>(std::fabs(altitude) * 8 / 10 + 5);
    }
    return e;
}

// Without a usable model, horizonColour keeps alpha -1, so the update callback leaves the camera's
// clear colour alone.
SkyDome::SkyDome(const osg::Vec3& center, float farPlane, WorldStorage* storage, World* world, int turbidity,
                 time_t rawtime)
    : turbidity(turbidity), world(world), center(center) {
    transform = createSphere(center, farPlane, storage, rawtime);
    addChild(transform.get());
    setUpdateCallback(new SkyBackdropCallback);
}

SkyDome::~SkyDome() = default;

// Returns a transform even when the model is missing or unusable; it is then empty and skydome is
// null, so getTransform and setCenter still work. With no storage at all the failure is silent.
osg::ref_ptr<osg::PositionAttitudeTransform> SkyDome::createSphere(const osg::Vec3& center, float /*radius*/,
                                                                   WorldStorage* storage, time_t rawtime) {
    osg::ref_ptr<osg::PositionAttitudeTransform> dome = new osg::PositionAttitudeTransform;
    skydome = storage ? storage->getModel(modelName) : nullptr;
    if (!skydome.valid()) {
        // The view still works, but a user building a storage should learn why the sky stays dark.
        if (storage)
            logMessage(LOG_WARNING, "The sky dome model \"%s\" could not be read from the storage; no sky.", modelName);
        return dome;
    }
    if (!findGeometry(skydome.get())) {
        logMessage(LOG_ERROR, "Sky dome model \"%s\" is not a group holding a geode with a geometry; no sky.",
                   modelName);
        skydome = nullptr;
        return dome;
    }
    setSkyColour(rawtime);

    osg::StateSet* stateSet = skydome->getOrCreateStateSet();
    // Lighting off, so the computed vertex colours show as they are; culling off, so the faces
    // show from inside whatever their winding.
    stateSet->setMode(GL_LIGHTING, osg::StateAttribute::OFF);
    stateSet->setMode(GL_CULL_FACE, osg::StateAttribute::OFF);
    // Drawn before the default bins, behind everything else.
    stateSet->setRenderBinDetails(domeRenderBin, "RenderBin");
    dome->addChild(skydome.get());
    dome->setScale(osg::Vec3d(domeScale, domeScale, domeScale));
    dome->setPosition(center);
    return dome;
}

// Accepts only this layout: a group whose first child is a geode whose first drawable is a
// geometry with a Vec3Array vertex array. Any other layout returns false and leaves skyGeometry
// and vertices as they were.
bool SkyDome::findGeometry(osg::Node* model) {
    osg::Group* group = model->asGroup();
    if (!group || group->getNumChildren() == 0) return false;
    osg::Geode* geode = group->getChild(0)->asGeode();
    if (!geode || geode->getNumDrawables() == 0) return false;
    osg::Geometry* geometry = geode->getDrawable(0)->asGeometry();
    if (!geometry) return false;
    osg::Vec3Array* v = dynamic_cast<osg::Vec3Array*>(geometry->getVertexArray());
    if (!v) return false;
    skyGeometry = geometry;
    vertices = v;
    return true;
}

void SkyDome::setSkyColour(time_t rawtime) {
    if (!vertices.valid()) return;
    double azimuth = 0, altitude = 0;
    // The sun is placed for the dome's current centre, so after setCenter the next colouring uses
    // the new place.
    Pointdata::FeatureInfo::getSunPosition(Coords::GaussKr(center.x(), center.y()), rawtime, azimuth, altitude);
    setSkyColourForSun(azimuth, altitude);
}

void SkyDome::setSkyColourForSun(double azimuth, double altitude) {
    if (!vertices.valid()) return;
    const Exposure exposure = exposureForAltitude(altitude);
    // Must come before the zenith value and the YxyToRGB calls below, which divide by it.
    SCALING_FACTOR = exposure.scalingFactor;
    const osg::Vec3d sun = Sun::directionForAngles(azimuth, exposure.compAlt);
    // compAlt 5 gives a zenith angle of 85 degrees, about 1.4835 radians.
    thetaSun = (90.0 - exposure.compAlt) * degToRad;
    phiSun = azimuth * degToRad;
    zenithY = 1 - std::exp(-getZenithY(thetaSun) / SCALING_FACTOR);
    zenith_x = getZenith_x(thetaSun);
    zenith_y = getZenith_y(thetaSun);

    // minz starts at 0, so for a model lying wholly above z = 0 only vertices at exactly 0 count
    // as horizon vertices.
    float minz = 0;
    for (const osg::Vec3& v : *vertices) minz = std::min(minz, v.z());
    // Perez values at the zenith (theta 0, gamma equal to the sun's zenith angle), the
    // denominators that make each vertex relative to the zenith.
    const double zenithX = fPerez(turbidity, 'x', 0, thetaSun);
    const double zenithYy = fPerez(turbidity, 'y', 0, thetaSun);
    const double zenithLum = fPerez(turbidity, 'Y', 0, thetaSun);

    osg::ref_ptr<osg::Vec4Array> colours = new osg::Vec4Array;
    colours->reserve(vertices->size());
    osg::Vec4 horizonSum;
    int horizonVertices = 0;
    for (const osg::Vec3& v : *vertices) {
        // Zenith angle as if the dome's lowest vertex lay on the horizon; straight up is 0.
        const double theta = pi / 2 - std::atan2(v.z() - minz, std::sqrt(v.x() * v.x() + v.y() * v.y()));
        osg::Vec3d direction(v);
        // A vertex at the origin stays the zero vector, so its gamma is acos(0) = pi/2.
        if (direction.length() > 0) direction.normalize();
        const double gamma = std::acos(clampUnit(direction * sun));
        // Each channel is the Perez ratio F(theta, gamma) / F(0, thetaSun) times that channel's
        // zenith value.
        const double vx = fPerez(turbidity, 'x', theta, gamma) / zenithX * zenith_x;
        const double vy = fPerez(turbidity, 'y', theta, gamma) / zenithYy * zenith_y;
        const double vY = fPerez(turbidity, 'Y', theta, gamma) / zenithLum * zenithY;
        double r, g, b;
        YxyToRGB(vY, vx, vy, r, g, b);
        // Stored unclamped, as YxyToRGB returns them; only the horizon mean below is clamped,
        // since it becomes a clear colour.
        colours->push_back(osg::Vec4(r, g, b, 1));
        // Exact equality picks just the vertices that set minz.
        if (v.z() == minz) {
            horizonSum += osg::Vec4(clampColour(r), clampColour(g), clampColour(b), 1);
            ++horizonVertices;
        }
    }
    // With no horizon vertex, the previous colour, or the invalid initial one, stays.
    if (horizonVertices > 0) horizonColour = horizonSum / static_cast<float>(horizonVertices);
    skyGeometry->setColorArray(colours.get(), osg::Array::BIND_PER_VERTEX);
}

void SkyDome::setCenter(const osg::Vec3f& newCenter) {
    center = newCenter;
    // Moves the dome only; its colours stay until the next setSkyColour.
    transform->setPosition(center);
}

// fabs keeps the luminance non-negative where tan(chi) would make the expression negative.
double SkyDome::getZenithY(double theta) const {
    const double T = turbidity;
    const double chi = (4.0 / 9.0 - T / 120.0) * (pi - 2 * theta);
    return std::fabs((4.0453 * T - 4.9710) * std::tan(chi) - 0.2155 * T + 2.4192);
}

// A cubic in theta whose coefficients are quadratics in turbidity; getZenith_y has the same form.
double SkyDome::getZenith_x(double theta) const {
    const double T = turbidity;
    const double T2 = turbidity * turbidity;
    return (0.00166 * T2 - 0.02903 * T + 0.11693) * theta * theta * theta +
           (-0.00375 * T2 + 0.06377 * T - 0.21196) * theta * theta + (0.00209 * T2 - 0.03203 * T + 0.06052) * theta +
           (0.00394 * T + 0.25886);
}

double SkyDome::getZenith_y(double theta) const {
    const double T = turbidity;
    const double T2 = turbidity * turbidity;
    return (0.00275 * T2 - 0.04214 * T + 0.15346) * theta * theta * theta +
           (-0.00610 * T2 + 0.08970 * T - 0.26756) * theta * theta + (0.00317 * T2 - 0.04153 * T + 0.06670) * theta +
           (0.00516 * T + 0.26688);
}

// Perez form (1 + A e^(B / cos theta)) (1 + C e^(D gamma) + E cos² gamma); the coefficients are
// zero for an unknown type.
double SkyDome::fPerez(int turbidity, char type, double theta, double gamma) {
    double A = 0, B = 0, C = 0, D = 0, E = 0;
    getPerezQuotients(turbidity, type, A, B, C, D, E);
    const double cosGamma = std::cos(gamma);
    return (1 + A * std::exp(B / std::cos(theta))) * (1 + C * std::exp(D * gamma) + E * cosGamma * cosGamma);
}

void SkyDome::YxyToRGB(double Y, double x, double y, double& r, double& g, double& b) {
    // Maps luminance into [0, 1): Y = 1 with factor 1 gives 1 - e^-1 ≈ 0.632.
    const double Y1 = 1 - std::exp(-Y / SCALING_FACTOR);
    // A chromaticity with y = 0 carries no light.
    const double X1 = y != 0 ? x * Y1 / y : 0;
    const double Z1 = y != 0 ? (1 - x - y) * Y1 / y : 0;
    // The standard XYZ to linear sRGB matrix; its results can fall outside [0, 1].
    r = 3.240479 * X1 - 1.537150 * Y1 - 0.498530 * Z1;
    g = -0.969256 * X1 + 1.875991 * Y1 + 0.041556 * Z1;
    b = 0.055648 * X1 - 0.204043 * Y1 + 1.057311 * Z1;
}

float SkyDome::getScalingFactor() { return SCALING_FACTOR; }

void SkyBackdropCallback::operator()(osg::Node* node, osg::NodeVisitor* nv) {
    // The cast relies on the callback sitting on a SkyDome, as the constructor installs it.
    const osg::Vec4& horizon = static_cast<SkyDome*>(node)->getHorizonColour();
    const osg::NodePath& path = nv->getNodePath();
    // Walks from the nearest ancestor outward, so the innermost camera above the dome gets the
    // colour; a negative alpha skips the walk entirely.
    for (auto it = path.rbegin(); horizon.a() >= 0 && it != path.rend(); ++it) {
        if (osg::Camera* camera = (*it)->asCamera()) {
            camera->setClearColor(horizon);
            break;
        }
    }
    // Keeps the update traversal going into the dome's children.
    traverse(node, nv);
}
