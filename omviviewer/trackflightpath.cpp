/*
 * Flies a camera along a track while storing, per point, only a leg of end time, end position and
 * heading; the control points in between are worked out when asked. addPoint makes each new point
 * a leg whose duration is its horizontal length over speed and whose heading adds the horizontal
 * turn from the leg before. The base map keeps just the first and last control point.
 * getInterpolatedControlPoint finds the leg covering a time by binary search and interpolates
 * between the leg's start, the end of its turn when that comes first, and the leg's end.
 * getControlPoints expands the same points into a full map.
 */
#include "trackflightpath.h"

#include <algorithm>
#include <cmath>

namespace {

// Drops height, so a climb adds neither flight time nor turning.
osg::Vec3d horizontal(const osg::Vec3d& v) { return osg::Vec3d(v.x(), v.y(), 0); }

// The same angle in [-pi, pi].
double wrapped(double angle) { return std::remainder(angle, 2 * osg::PI); }

}  // namespace

// direction starts at startForward, so the first leg's heading is its turn away from that
// direction.
TrackFlightPath::TrackFlightPath(const osg::Quat& start, const osg::Vec3d& startForward, double speed, double turnSpeed)
    : startRotation(start), speed(speed), turnSpeed(turnSpeed), direction(startForward) {}

void TrackFlightPath::addPoint(const osg::Vec3& p) {
    if (legs.empty()) {
        legs.push_back(Leg{0, p, 0});
        insert(0, endPoint(legs.back()));
        return;
    }
    const Leg& last = legs.back();
    // Example: from (0,0,0) to (30,40,100) at speed 10, dir is (30,40,0) and the leg lasts 50 / 10
    // = 5 s.
    const osg::Vec3d dir = horizontal(osg::Vec3d(p) - osg::Vec3d(last.end));
    heading = wrapped(heading + horizontalTurn(direction, dir, osg::Quat()).angle);
    direction = dir;
    legs.push_back(Leg{last.endTime + dir.length() / speed, p, static_cast<float>(heading)});
    // The map keeps the start and the end: the time of the flight and whether it has more than one point.
    const auto& map = getTimeControlPointMap();
    // Only the last entry is erased; with a single entry, that entry is the start and it stays.
    if (map.size() > 1) getTimeControlPointMap().erase(std::prev(map.end()));
    insert(legs.back().endTime, endPoint(legs.back()));
}

osg::AnimationPath::ControlPoint TrackFlightPath::endPoint(const Leg& leg) const {
    return ControlPoint(osg::Vec3d(leg.end), startRotation * osg::Quat(leg.heading, osg::Vec3d(0, 0, 1)),
                        osg::Vec3d(1, 1, 1));
}

size_t TrackFlightPath::lastAtSameTime(size_t i) const {
    while (i + 1 < legs.size() && legs[i + 1].endTime == legs[i].endTime) ++i;
    return i;
}

bool TrackFlightPath::turnPoint(size_t i, double& time, ControlPoint& point) const {
    const Leg& from = legs[i - 1];
    const Leg& to = legs[i];
    // Example: a heading change of pi/2 at turnSpeed pi/4 takes 2 s; on a 5 s leg at speed 10, the
    // turn ends 20 m along.
    const double turnTime = std::fabs(wrapped(static_cast<double>(to.heading) - from.heading)) / turnSpeed;
    // Negated, so a NaN turn time also means no turn point; a zero-time leg never has one.
    if (!(turnTime < to.endTime - from.endTime)) return false;
    osg::Vec3d unit = horizontal(osg::Vec3d(to.end) - osg::Vec3d(from.end));
    unit.normalize();
    time = from.endTime + turnTime;
    // The turn point already carries the new heading; only its position is moved back along the
    // leg.
    point = endPoint(to);
    point.setPosition(osg::Vec3d(from.end) + unit * speed * turnTime);
    return true;
}

bool TrackFlightPath::getInterpolatedControlPoint(double time, ControlPoint& controlPoint) const {
    if (legs.empty()) return false;
    // At or before the start, a climb at the first point is taken to its top.
    if (time <= legs.front().endTime) {
        controlPoint = endPoint(legs[lastAtSameTime(0)]);
        return true;
    }
    if (time >= legs.back().endTime) {
        controlPoint = endPoint(legs.back());
        return true;
    }
    // The first leg ending strictly after time. The checks above put i in [1, size - 1], and leg i
    // - 1 is then the last one ending at or before time.
    const size_t i =
        std::upper_bound(legs.begin(), legs.end(), time, [](double t, const Leg& leg) { return t < leg.endTime; }) -
        legs.begin();
    double firstTime = legs[i - 1].endTime, secondTime = legs[i].endTime;
    ControlPoint first = endPoint(legs[i - 1]), second = endPoint(legs[lastAtSameTime(i)]);
    double turnDone;
    ControlPoint turned;
    // The rotation turns between the leg's start and the turn point, then the camera flies
    // straight to the leg's end.
    if (turnPoint(i, turnDone, turned)) {
        if (time < turnDone) {
            secondTime = turnDone;
            second = turned;
        } else {
            firstTime = turnDone;
            first = turned;
        }
    }
    const double span = secondTime - firstTime;
    if (span == 0)
        controlPoint = first;
    else
        controlPoint.interpolate((time - firstTime) / span, first, second);
    return true;
}

osg::AnimationPath::TimeControlPointMap TrackFlightPath::getControlPoints() const {
    TimeControlPointMap points;
    for (size_t i = 0; i < legs.size(); ++i) {
        double time;
        ControlPoint turned;
        // Equal times overwrite, so of zero-time legs the last one's end stays, matching
        // lastAtSameTime.
        if (i > 0 && turnPoint(i, time, turned)) points[time] = turned;
        points[legs[i].endTime] = endPoint(legs[i]);
    }
    return points;
}
