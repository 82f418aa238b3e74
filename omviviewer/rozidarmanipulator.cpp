/*
 * Drives the viewer's camera from a camera-to-world matrix whose translation row is the eye. Every
 * placement goes through setByMatrix, which keeps the eye above the terrain and syncs the slave
 * cameras, so every movement primitive here inherits that clearance. Flights are animation paths
 * installed by setAnim and advanced by handleFrame on each FRAME event. When a flight passes its
 * last time, its final pose is applied, its statistics are logged, and stop re-enables world
 * detail updates if a timed flyTo switched them off. Without a flight, the camera moves forward at
 * speed times the elapsed frame time.
 */
#include "rozidarmanipulator.h"

#include <algorithm>
#include <cmath>
#include <osg/FrameStamp>

#include "obsviewer.h"
#include "omvilib/base/gpstrack.h"
#include "omvilib/base/omviconfig.h"
#include "omvilib/base/xputils.h"
#include "omvilib/world/dataloader.h"
#include "trackflightpath.h"

namespace {

// A flight time or speed must be a positive finite number; anything else falls back.
float usableSpeed(float s, float fallback) { return std::isfinite(s) && s > 0 ? s : fallback; }

// Rounding can push the dot product of two unit vectors just past ±1, where acos would return NaN.
double clampedAcos(double c) { return std::acos(std::clamp(c, -1.0, 1.0)); }

// Unit scale, so the matrices built from these points carry only rotation and translation.
osg::AnimationPath::ControlPoint controlPoint(const osg::Vec3d& p, const osg::Quat& r) {
    return osg::AnimationPath::ControlPoint(p, r, osg::Vec3d(1, 1, 1));
}

osg::Vec3d horizontal(const osg::Vec3d& v) { return osg::Vec3d(v.x(), v.y(), 0); }

// A frame of a flight longer than this is traced.
constexpr double slowFrameSeconds = 1.0;

}  // namespace

// lastTime starts at 0, so the first frame is measured from the flight's start. Tasks are weighted
// by the interval ending at the frame: frames at 0.5 s with 2 tasks and at 1.0 s with 4 tasks give
// sumTimeTasks 3 over sumTime 1, an average of 3.
void AnimationPathEx::noteFrame(double t, int tasks) {
    ++numFrames;
    const double dt = t - lastTime;
    lastTime = t;
    sumTimeTasks += tasks * dt;
    sumTime += dt;
    maxTime = std::max(maxTime, dt);
    if (dt > slowFrameSeconds) logMessage(LOG_DEBUG2, "Frame lasted %lf sec with %d pending tasks", dt, tasks);
}

float AnimationPathEx::getAvgPendTasks() const {
    return sumTime > 0 ? static_cast<float>(sumTimeTasks / sumTime) : 0.0f;
}

// atan2 of the cross product's z and the dot product gives a signed angle in (-π, π]. For example,
// f=(1,0) and g=(0,1) give cross z 1 and dot 0, so a=π/2, counter-clockwise.
HorizontalTurn horizontalTurn(const osg::Vec3d& from, const osg::Vec3d& to, const osg::Quat& r) {
    const osg::Vec3d f = horizontal(from), g = horizontal(to);
    HorizontalTurn turn;
    turn.rotation = r;
    if (f.length2() == 0 || g.length2() == 0) return turn;
    const double a = std::atan2((f ^ g).z(), f * g);
    turn.rotation = r * osg::Quat(a, osg::Vec3d(0, 0, 1));
    turn.angle = a;
    return turn;
}

// Non-positive or non-finite configured speeds fall back to the defaults. homeM keeps the
// unclamped home, so home() re-applies the clearance at the terrain of that time.
RozidarManipulator::RozidarManipulator(World* world, ObsViewer* viewer, const osg::Matrixd& home)
    : world(world), viewer(viewer) {
    const OmviConfig* cfg = world->getConfiguration();
    aSpeedMove = usableSpeed(cfg->getTranslationSpeed(), defaultSpeedMove);
    aSpeedRot = usableSpeed(cfg->getRotationSpeed(), defaultSpeedRot);
    homeM = home;
    setByMatrix(home);
}

RozidarManipulator::~RozidarManipulator() = default;

bool RozidarManipulator::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) {
    if (ea.getHandled()) return true;
    switch (ea.getEventType()) {
        case osgGA::GUIEventAdapter::FRAME:
            handleFrame(simulationTime());
            return false;
        case osgGA::GUIEventAdapter::RESIZE:
            viewer->resizeViewer(ea.getWindowX(), ea.getWindowY(), ea.getWindowWidth(), ea.getWindowHeight());
            return false;
        default:
            return osgGA::CameraManipulator::handle(ea, aa);
    }
}

// a is the eye's height above the terrain. When locked, the height is held within ±20 m of
// lockedHeight: with lockedHeight 100 and a=70, lift is 10 and the eye ends 80 m up. When
// unlocked, there is only the 50 m floor. Only the z of the translation row is changed;
// orientation stays.
void RozidarManipulator::setByMatrix(const osg::Matrixd& m) {
    matrix = m;
    const osg::Vec3 eye = getEye();
    const double a = eye.z() - world->getTerrainHeight(eye.x(), eye.y());
    double lift = 0;
    if (isHeightLocked) {
        if (a < lockedHeight - lockedHeightTolerance)
            lift = (lockedHeight - lockedHeightTolerance) - a;
        else if (a > lockedHeight + lockedHeightTolerance)
            lift = (lockedHeight + lockedHeightTolerance) - a;
    } else if (a < minEyeHeight) {
        lift = minEyeHeight - a;
    }
    if (lift != 0) matrix(3, 2) = static_cast<float>(eye.z() + lift);
    viewer->syncSlaveCameras();
}

// The argument is a view matrix, so its inverse is the camera placement that setByMatrix expects.
void RozidarManipulator::setByInverseMatrix(const osg::Matrixd& m) { setByMatrix(osg::Matrixd::inverse(m)); }

osg::Matrixd RozidarManipulator::getMatrix() const { return osg::Matrixd(matrix); }

osg::Matrixd RozidarManipulator::getInverseMatrix() const { return osg::Matrixd::inverse(osg::Matrixd(matrix)); }

// 0 before the viewer has a frame stamp.
double RozidarManipulator::simulationTime() const {
    const osg::FrameStamp* fs = viewer->getFrameStamp();
    return fs ? fs->getSimulationTime() : 0.0;
}

// Resetting flightSpeed keeps the HUD from showing the previous flight's speed; updateOnAnimEnd is
// left as it is.
void RozidarManipulator::setAnim(osg::AnimationPath* path) {
    currAnim = path;
    if (path) tAnimStart = simulationTime();
    flightSpeed = 0;
}

// Post-multiplying with OSG's row-vector convention moves the eye along world axes, not camera
// axes.
void RozidarManipulator::translate(const osg::Vec3& d) {
    setByMatrix(osg::Matrixd(matrix) * osg::Matrixd::translate(d));
}

// Moving the eye to the origin, rotating, then moving it back turns only the orientation and
// leaves the position unchanged.
void RozidarManipulator::rotate(float angle, const osg::Vec3& axis) {
    const osg::Vec3d eye = getEye();
    setByMatrix(osg::Matrixd(matrix) * osg::Matrixd::translate(-eye) * osg::Matrixd::rotate(angle, axis) *
                osg::Matrixd::translate(eye));
}

osg::Vec3 RozidarManipulator::horizontalForward() const {
    // Row 2 is the camera's backward axis, so its negated x and y give the view direction
    // projected onto the ground.
    osg::Vec3 f(-matrix(2, 0), -matrix(2, 1), 0);
    f.normalize();
    return f;
}

void RozidarManipulator::forward(float d) {
    // Looking straight up or down there is no direction, but the clearance is still re-applied.
    translate(horizontalForward() * d);
}

// r is the horizontal forward turned clockwise, so it points right; for f=(1,0), r=(0,-1). Scaling
// by -d therefore moves left.
void RozidarManipulator::left(float d) {
    osg::Vec3 r(-matrix(2, 1), matrix(2, 0), 0);
    r.normalize();
    translate(r * -d);
}

// First a yaw aims the horizontal view at p, then a pitch. u and v are the view and the target
// direction in that vertical plane (horizontal length, height). b becomes negative when the view
// is higher than the target, which pitches down.
void RozidarManipulator::lookAt(const osg::Vec3& p) {
    const osg::Vec3d d = osg::Vec3d(p) - osg::Vec3d(getEye());
    const HorizontalTurn turn = horizontalTurn(osg::Vec3d(getForward()), d, osg::Quat());
    if (turn.angle != 0) yaw(static_cast<float>(turn.angle));

    osg::Vec3d u(std::sqrt(matrix(2, 0) * matrix(2, 0) + matrix(2, 1) * matrix(2, 1)), 0, -matrix(2, 2));
    osg::Vec3d v(std::sqrt(d.x() * d.x() + d.y() * d.y()), 0, d.z());
    if (u.normalize() == 0 || v.normalize() == 0) return;
    double b = clampedAcos(u * v);
    if (u.z() > v.z()) b = -b;
    pitch(static_cast<float>(b));
}

// Both -1 values mean "none": no locked height set, or no terrain height found here. Otherwise the
// eye is moved to exactly lockedHeight above the terrain.
void RozidarManipulator::moveToLockedHeight() {
    if (lockedHeight == -1) return;
    const osg::Vec3 eye = getEye();
    const double h = world->getTerrainHeight(eye.x(), eye.y());
    if (h == -1) return;
    translate(0, 0, static_cast<float>(lockedHeight - (eye.z() - h)));
}

// The detail update frame is captured now, and stop applies it when the flight ends. The lift is a
// parabola over s in [-len/2, len/2]: for len 1000, apex is 100, giving lift 100 at i=15 and 0 at
// both ends. Orientation faces the target from the first point on. A negative duration puts every
// point at time 0.
void RozidarManipulator::flyTo(const osg::Vec3& target, double duration) {
    world->setDoAutomaticUpdates(false);
    world->getUpdateFrame(world->getDetailRefPoint(), llUpdateQ, urUpdateQ);
    updateOnAnimEnd = true;

    if (!std::isfinite(duration) || duration < 0) duration = 0;
    const osg::Vec3d p = getEye();
    const osg::Quat r = matrix.getRotate();
    const osg::Quat turned = horizontalTurn(osg::Vec3d(getForward()), osg::Vec3d(target) - p, r).rotation;
    const osg::Vec3d d = osg::Vec3d(target) - p;
    const double len = d.length();
    const double apex = len / 10;
    osg::ref_ptr<AnimationPathEx> path = new AnimationPathEx;
    for (int i = 0; i <= timedFlightSteps; ++i) {
        const double f = static_cast<double>(i) / timedFlightSteps;
        const double s = -len / 2 + i * len / timedFlightSteps;
        // A flight of length 0 has no arc.
        const double lift = len > 0 ? apex * (1 - (2 * s / len) * (2 * s / len)) : 0;
        path->insert(duration / timedFlightSteps * i, controlPoint(p + d * f + osg::Vec3d(0, 0, lift), turned));
    }
    setAnim(path.get());
}

// The flight uses three control points. The turn takes |angle|/aSpeedRot seconds, and the travel
// time counts only horizontal distance even though z also changes. For example, π/2 at 0.314 rad/s
// takes 5 s, then 100 m at 10 m/s takes 10 s, arriving at 15 s. Automatic updates are left
// untouched.
void RozidarManipulator::flyTo(const osg::Vec3& target) {
    const osg::Vec3d p = getEye();
    const osg::Quat r = matrix.getRotate();
    osg::ref_ptr<AnimationPathEx> path = new AnimationPathEx;
    path->insert(0, controlPoint(p, r));
    const osg::Vec3d h = horizontal(osg::Vec3d(target) - p);
    const HorizontalTurn turn = horizontalTurn(osg::Vec3d(getForward()), h, r);
    const double t1 = std::fabs(turn.angle) / aSpeedRot;
    path->insert(t1, controlPoint(p, turn.rotation));
    const double travel = h.length() / aSpeedMove;
    logMessage(LOG_INFO, "Len: %f, speed %f, time %f", h.length(), aSpeedMove, travel);
    path->insert(t1 + travel, controlPoint(target, turn.rotation));
    setAnim(path.get());
}

// A NaN altitude, meaning no altitude was given, puts the point on the floor.
osg::Vec3 RozidarManipulator::raisedTrackPoint(const osg::Vec3& p) const {
    const float floor = static_cast<float>(world->getTerrainHeight(p.x(), p.y())) + minEyeHeight;
    return osg::Vec3(p.x(), p.y(), std::isfinite(p.z()) ? std::max(p.z(), floor) : floor);
}

void RozidarManipulator::flyGpsTrack(const GpsTrack& track) {
    // Points without a usable position cannot be flown to.
    const auto usable = [](const osg::Vec3& p) { return std::isfinite(p.x()) && std::isfinite(p.y()); };
    const size_t count = static_cast<size_t>(std::count_if(track.begin(), track.end(), usable));
    if (count == 0) return;
    osg::ref_ptr<TrackFlightPath> path = new TrackFlightPath(matrix.getRotate(), osg::Vec3d(getForward()),
                                                             usableSpeed(track.getSpeed(), aSpeedMove), aSpeedRot);
    path->reserve(count);
    size_t seen = 0;
    osg::Vec3d prev;
    for (const osg::Vec3& p : track) {
        if (!usable(p)) continue;
        ++seen;
        const osg::Vec3 cand = raisedTrackPoint(p);
        // The last point is flown to even within a step of the one before.
        if (seen > 1 && (osg::Vec3d(cand) - prev).length() < minTrackStep && seen < count) continue;
        path->addPoint(cand);
        prev = cand;
    }
    setAnim(path.get());
}

// raisedTrackPoint still applies the 50 m floor, so a height below minEyeHeight ends at 50 m above
// the terrain.
void RozidarManipulator::flyGpsTrack(const GpsTrack& track, float height) {
    osg::ref_ptr<GpsTrack> copy = new GpsTrack;
    copy->setSpeed(track.getSpeed());
    for (const osg::Vec3& p : track)
        copy->addPoint(osg::Vec3(p.x(), p.y(), static_cast<float>(world->getTerrainHeight(p.x(), p.y())) + height));
    flyGpsTrack(*copy);
}

// With no flight this is a no-op. Only flights that switched updates off (a timed flyTo) refresh
// the detail level, first for the saved frame and then for the current one, before automatic
// updates resume.
void RozidarManipulator::stop() {
    if (!currAnim.valid()) return;
    currAnim = nullptr;
    if (!updateOnAnimEnd) return;
    world->updateDetailLevel(llUpdateQ, urUpdateQ);
    world->updateDetailLevel();
    world->setDoAutomaticUpdates(true);
    updateOnAnimEnd = false;
}

// For example, 60 frames over 2 s give 30 FPS, and a longest frame of 0.1 s gives 10 FPS minimum.
void RozidarManipulator::logFlightStatistics(const AnimationPathEx& path) const {
    // A flight that ends before any frame was noted, or takes no time, has no rates.
    const double last = path.getLastTime();
    const double fps = last > 0 ? path.getNumFrames() / last : 0.0;
    const double minFps = path.getMaxTime() > 0 ? 1.0 / path.getMaxTime() : 0.0;
    logMessage(LOG_INFO, "anim done; avg %.2f pending tasks in %d frames", path.getAvgPendTasks(), path.getNumFrames());
    logMessage(LOG_INFO, "          avg %f FPS, min %f FPS", fps, minFps);
    const osg::Vec3 eye = getEye();
    logMessage(LOG_INFO, "          camera at %.1f %.1f %.1f", eye.x(), eye.y(), eye.z());
}

// The first frame only records its time, so free motion does not jump by the whole time since
// start. During a flight, e is the time since setAnim.
void RozidarManipulator::handleFrame(double t) {
    if (isFirstFrame) {
        tLastFrame = t;
        isFirstFrame = false;
        return;
    }
    if (currAnim.valid()) {
        const double e = t - tAnimStart;
        auto* pathEx = dynamic_cast<AnimationPathEx*>(currAnim.get());
        if (currAnim->getLastTime() >= e) {
            osg::AnimationPath::ControlPoint cp;
            osg::Matrixd m;
            if (currAnim->getInterpolatedControlPoint(e, cp)) cp.getMatrix(m);
            const osg::Vec3 from = getEye();
            setByMatrix(m);
            // Two frames with the same time would divide by zero.
            if (t > tLastFrame) flightSpeed = (getEye() - from).length() / (t - tLastFrame);
            tLastFrame = t;
            if (pathEx) pathEx->noteFrame(e, world->getDataLoader()->getTaskCount());
        } else {
            // The last frame fell short of a flight's end by up to one frame's travel: finish it there. A path of
            // one point is no flight and leaves the camera where it is.
            osg::AnimationPath::ControlPoint cp;
            osg::Matrixd m;
            if (currAnim->getTimeControlPointMap().size() > 1 &&
                currAnim->getInterpolatedControlPoint(currAnim->getLastTime(), cp)) {
                cp.getMatrix(m);
                setByMatrix(m);
            }
            if (pathEx) logFlightStatistics(*pathEx);
            stop();
        }
        return;
    }
    // Free motion: speed in metres per second times the frame interval.
    forward(static_cast<float>(speed * (t - tLastFrame)));
    tLastFrame = t;
}
