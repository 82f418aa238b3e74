#pragma once

#include <ctime>
#include <osg/Geometry>
#include <osg/Group>
#include <osg/NodeCallback>
#include <osg/PositionAttitudeTransform>
#include <osg/Vec3>
#include <osg/Vec3d>
#include <osg/ref_ptr>

class World;
class WorldStorage;

// The five Perez coefficients of one type ('x', 'y' or 'Y') for the turbidity; other types leave them unset.
void getPerezQuotients(int turbidity, char type, double& A, double& B, double& C, double& D, double& E);

// Angle between two directions given by zenith angle and azimuth (radians).
float angleBetween(float thetaVertex, float phiVertex, float thetaSun, float phiSun);

// The sky: the storage's dome model, scaled up around the start point, its vertices coloured with the
// Perez / Preetham daylight model for the sun of a given time. Built on the start-up thread; recoloured only
// by the main thread's per-frame updater.
class SkyDome : public osg::Group {
public:
    static constexpr const char* modelName = "skydome2.osg";

    // The sun's altitude as the colouring uses it (degrees) and the exposure factor that goes with it.
    struct Exposure {
        float compAlt;
        float scalingFactor;
    };
    // Holds the sky at the colours of a sun 5 degrees high until it is 6 degrees below the horizon, then
    // darkens it quickly.
    static Exposure exposureForAltitude(double altitude);

    SkyDome(const osg::Vec3& center, float farPlane, WorldStorage* storage, World* world, int turbidity,
            time_t rawtime);

    // Recolours every dome vertex for the sun at rawtime.
    void setSkyColour(time_t rawtime);
    // The same for given sun angles (degrees; azimuth from south, positive towards west).
    void setSkyColourForSun(double azimuth, double altitude);
    void setCenter(const osg::Vec3f& center);

    // Zenith luminance and chromaticity for the sun zenith angle theta (radians) and this dome's turbidity.
    double getZenithY(double theta) const;
    double getZenith_x(double theta) const;
    double getZenith_y(double theta) const;
    // The Perez distribution function.
    static double fPerez(int turbidity, char type, double theta, double gamma);
    // The exposure mapping by the current scaling factor, then xyY to linear RGB (unclamped).
    static void YxyToRGB(double Y, double x, double y, double& r, double& g, double& b);
    // The exposure factor the last colouring used.
    static float getScalingFactor();

    // The mean colour of the dome's lowest ring, which the sky's camera clears to, so that what the open dome does
    // not cover (below it, past the world's edge) continues the sky; invalid (negative alpha) without a dome.
    const osg::Vec4& getHorizonColour() const { return horizonColour; }

    double getThetaSun() const { return thetaSun; }
    // The zenith luminance after the exposure mapping.
    double getZenithLuminance() const { return zenithY; }
    // The dome geometry that gets the colours; null when there is no usable model.
    osg::Geometry* getSkyGeometry() { return skyGeometry.get(); }
    osg::PositionAttitudeTransform* getTransform() { return transform.get(); }

protected:
    ~SkyDome() override;

private:
    osg::ref_ptr<osg::PositionAttitudeTransform> createSphere(const osg::Vec3& center, float radius,
                                                              WorldStorage* storage, time_t rawtime);
    // The model's dome geometry and its vertices; false when the model is built otherwise.
    bool findGeometry(osg::Node* model);

    int turbidity;
    [[maybe_unused]] World* world;  // kept, not read
    osg::ref_ptr<osg::Node> skydome;
    double thetaSun = 0;
    double phiSun = 0;
    double zenith_x = 0;
    double zenith_y = 0;
    double zenithY = 0;
    osg::ref_ptr<osg::Vec3Array> vertices;
    osg::ref_ptr<osg::Geometry> skyGeometry;
    osg::Vec3d center;
    osg::ref_ptr<osg::PositionAttitudeTransform> transform;
    osg::Vec4 horizonColour{0, 0, 0, -1};
};

// Sets the clear colour of the camera that draws the sky to the sky's horizon colour, in every update traversal.
class SkyBackdropCallback : public osg::NodeCallback {
public:
    void operator()(osg::Node* node, osg::NodeVisitor* nv) override;
};
