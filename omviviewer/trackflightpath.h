#pragma once

#include <osg/Quat>
#include <osg/Vec3>
#include <osg/Vec3d>
#include <vector>

#include "rozidarmanipulator.h"

// The flight along a track: the camera turns toward each leg while it starts along it, then flies it straight. A leg
// keeps 24 bytes, and the control points in between are worked out when asked, so that a track of a million points
// costs tens of megabytes, not hundreds. Only the first and the last control point are in the map of the path.
class TrackFlightPath : public AnimationPathEx {
public:
    // start: the camera's rotation at the first point; speed in metres per second, turnSpeed in radians per second.
    TrackFlightPath(const osg::Quat& start, const osg::Vec3d& startForward, double speed, double turnSpeed);

    // Room for that many points.
    void reserve(size_t points) { legs.reserve(points); }
    // The next point of the track: the first one is where the flight starts, each later one ends a leg.
    void addPoint(const osg::Vec3& p);

    bool getInterpolatedControlPoint(double time, ControlPoint& controlPoint) const override;
    // Every control point in time order: the end of each leg, and where its turn is done when that comes first.
    TimeControlPointMap getControlPoints() const;

protected:
    ~TrackFlightPath() override = default;

private:
    struct Leg {
        double endTime;
        osg::Vec3f end;
        float heading;  // radians about the vertical from the start rotation, in [-pi, pi]
    };
    // The control point at a leg's end.
    ControlPoint endPoint(const Leg& leg) const;
    // Legs that only climb take no time: the last of those ending with leg i is where the flight is then.
    size_t lastAtSameTime(size_t i) const;
    // Whether the turn at the start of leg i (after the first) is done before its end; when it is, where and when.
    bool turnPoint(size_t i, double& time, ControlPoint& point) const;

    const osg::Quat startRotation;
    const double speed;
    const double turnSpeed;
    std::vector<Leg> legs;
    double heading = 0;
    osg::Vec3d direction;
};
