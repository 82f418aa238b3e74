#pragma once

#include <ctime>
#include <osg/Group>
#include <osg/Light>
#include <osg/LightSource>
#include <osg/PositionAttitudeTransform>
#include <osg/Vec3d>
#include <osg/Vec3f>
#include <osg/Vec4d>
#include <osg/ref_ptr>

// The scene's sun: a camera-facing disc far away in the direction of the sun as seen from a fixed reference
// point, and the sun light whose ambient grey follows the sun's altitude. Built on the start-up thread; from
// then on changed only by the main thread's per-frame updater.
class Sun : public osg::Group {
public:
    // Distance of the disc from the reference point, metres.
    static constexpr double distance = 150000;

    Sun(time_t when, osg::Vec3f detailRefPoint);

    // The disc position for when; stores the sun's azimuth and altitude.
    osg::Vec3d getSunPosition(time_t when);
    // Moves the disc and the light to the sun position for when; the brightness is left as it is.
    void setSunPosition(time_t when);
    // Ambient grey of the light from the stored altitude.
    void setLightBrightness();
    // For the caller to place in the scene part the sun lights; not a child of the sun.
    osg::LightSource* getLightSource() { return sunLightSource.get(); }
    osg::Vec4d getSunColour(time_t when) const;

    double getAzimuth() const { return azimuth; }
    double getAltitude() const { return altitude; }
    osg::Light* getLight() { return sunLight.get(); }

    // Pure functions of the angles (degrees; azimuth from south, positive towards west).
    // The unit vector towards the sun (x east, y north, z up).
    static osg::Vec3d directionForAngles(double azimuth, double altitude);
    // The disc position: x and y relative to the reference point, z absolute.
    static osg::Vec3d offsetForAngles(double azimuth, double altitude);
    // Ambient grey of the light: 0.3 up to the horizon, rising to 0.9 at about 17 degrees.
    static double brightnessForAltitude(double altitude);
    static osg::Vec4d colourForAltitude(double altitude);

protected:
    ~Sun() override;

private:
    // Construction steps.
    osg::ref_ptr<osg::PositionAttitudeTransform> setupSun(time_t when);
    void setupLight();

    double azimuth = 0;   // degrees in [0, 360) of the last position computed
    double altitude = 0;  // degrees of the last position computed
    osg::ref_ptr<osg::PositionAttitudeTransform> sunPosition;
    osg::ref_ptr<osg::Light> sunLight;
    osg::Vec3f detailRefPoint;
    osg::ref_ptr<osg::LightSource> sunLightSource;
};
