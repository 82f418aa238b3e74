#include "rozidarmanipulator.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "omvilib/dataloader.h"
#include "omvilib/gpstrack.h"
#include "omvilib/omviconfig.h"
#include "omvilib/xputils.h"

namespace {

constexpr int timedFlightSegments = 30;
constexpr double timedFlightLiftRatio = 0.1;
constexpr double trackPointMinDistance = 1;
// Used where the configured flight speed is not a positive number, so that every flight time is finite.
constexpr float fallbackMoveSpeed = 10;
constexpr float fallbackRotSpeed = 0.31415927f;

float validSpeed(float speed, float fallback) { return std::isfinite(speed) && speed > 0 ? speed : fallback; }

osg::Vec3d unitOrZero(osg::Vec3d v) {
    if (v.length() > 0) v.normalize();
    return v;
}

osg::Quat turnAboutVertical(double angle) { return osg::Quat(angle, osg::Vec3d(0, 0, 1)); }

}  // namespace

void AnimationPathEx::noteFrame(float t, int tasks) {
    ++numFrames;
    const double dt = t - lastTime;
    lastTime = t;
    sumTimeTasks += tasks * dt;
    sumTime += dt;
    maxTime = std::max(maxTime, dt);
}

float AnimationPathEx::getAvgPendTasks() const {
    return sumTime > 0 ? static_cast<float>(sumTimeTasks / sumTime) : 0.0f;
}

double groundTurnAngle(const osg::Vec3d& from, const osg::Vec3d& to) {
    const osg::Vec3d f(from.x(), from.y(), 0), g(to.x(), to.y(), 0);
    if (f.length() == 0 || g.length() == 0) return 0;
    return std::atan2(f.x() * g.y() - f.y() * g.x(), f * g);
}

RozidarManipulator::RozidarManipulator(World* world, ObsViewer* viewer, const osg::Matrixd& home)
    : world(world), viewer(viewer), llUpdateQ(-1, -1), urUpdateQ(-1, -1) {
    OmviConfig* config = world->getConfiguration();
    aSpeedMove = validSpeed(config->getTranslationSpeed(), fallbackMoveSpeed);
    aSpeedRot = validSpeed(config->getRotationSpeed(), fallbackRotSpeed);
    homeM = home;
    setByMatrix(home);
}

RozidarManipulator::~RozidarManipulator() = default;

bool RozidarManipulator::handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) {
    if (ea.getHandled()) return true;
    switch (ea.getEventType()) {
        case osgGA::GUIEventAdapter::FRAME:
            handleFrame(static_cast<float>(simulationTime()));
            return false;
        case osgGA::GUIEventAdapter::RESIZE:
            viewer->resizeViewer(ea.getWindowX(), ea.getWindowY(), ea.getWindowWidth(), ea.getWindowHeight());
            return false;
        default:
            return osgGA::CameraManipulator::handle(ea, aa);
    }
}

double RozidarManipulator::simulationTime() const {
    const osg::FrameStamp* stamp = viewer->getFrameStamp();
    return stamp ? stamp->getSimulationTime() : 0;
}

void RozidarManipulator::setByMatrix(const osg::Matrixd& m) {
    matrix = m;
    const osg::Vec3 eye = getEye();
    const double above = eye.z() - world->getTerrainHeight(eye.x(), eye.y());
    double raise = 0;
    if (isHeightLocked) {
        if (above < lockedHeight - lockedHeightTolerance)
            raise = (lockedHeight - lockedHeightTolerance) - above;
        else if (above > lockedHeight + lockedHeightTolerance)
            raise = (lockedHeight + lockedHeightTolerance) - above;
    } else if (above < minEyeHeight) {
        raise = minEyeHeight - above;
    }
    if (raise != 0) matrix(3, 2) += static_cast<float>(raise);
    // The viewer copies the placement into its camera only in the update traversal, after the events;
    // setting it now lets the environment camera follow in the same frame.
    viewer->getCamera()->setViewMatrix(getInverseMatrix());
    viewer->syncSlaveCameras();
}

void RozidarManipulator::setAnim(osg::AnimationPath* path) {
    currAnim = path;
    if (path) tAnimStart = static_cast<float>(simulationTime());
}

void RozidarManipulator::translate(const osg::Vec3& d) {
    setByMatrix(osg::Matrixd(matrix) * osg::Matrixd::translate(d));
}

void RozidarManipulator::rotate(float angle, osg::Vec3 axis) {
    const osg::Vec3d eye = getEye();
    setByMatrix(osg::Matrixd(matrix) * osg::Matrixd::translate(-eye) * osg::Matrixd::rotate(angle, axis) *
                osg::Matrixd::translate(eye));
}

void RozidarManipulator::forward(float d) { translate(unitOrZero(groundForward()) * d); }

void RozidarManipulator::left(float d) {
    const osg::Vec3d f = groundForward();
    translate(unitOrZero(osg::Vec3d(f.y(), -f.x(), 0)) * -d);
}

void RozidarManipulator::lookAt(const osg::Vec3& p) {
    const osg::Vec3d d = osg::Vec3d(p) - osg::Vec3d(getEye());
    const double turn = groundTurnAngle(groundForward(), d);
    if (turn != 0) rotate(static_cast<float>(std::fabs(turn)), osg::Vec3(0, 0, turn > 0 ? 1 : -1));

    const osg::Vec3d u = unitOrZero(osg::Vec3d(std::hypot(matrix(2, 0), matrix(2, 1)), 0, -matrix(2, 2)));
    const osg::Vec3d v = unitOrZero(osg::Vec3d(std::hypot(d.x(), d.y()), 0, d.z()));
    double b = std::acos(osg::clampBetween(u * v, -1.0, 1.0));
    if (u.z() > v.z()) b = -b;
    rotate(static_cast<float>(b), row(0));
}

void RozidarManipulator::moveToLockedHeight() {
    if (lockedHeight == -1) return;
    const osg::Vec3 eye = getEye();
    const double h = world->getTerrainHeight(eye.x(), eye.y());
    if (h == -1) return;
    translate(0, 0, static_cast<float>(lockedHeight - (eye.z() - h)));
}

void RozidarManipulator::flyTo(const osg::Vec3& target, double duration) {
    world->setDoAutomaticUpdates(false);
    world->getUpdateFrame(world->getDetailRefPoint(), llUpdateQ, urUpdateQ);
    updateOnAnimEnd = true;

    const osg::Vec3d p = getEye();
    const osg::Quat r =
        osg::Matrixd(matrix).getRotate() * turnAboutVertical(groundTurnAngle(groundForward(), target - p));
    const osg::Vec3d D = osg::Vec3d(target) - p;
    const double L = D.length();
    const double apex = L * timedFlightLiftRatio;
    osg::ref_ptr<AnimationPathEx> path = new AnimationPathEx;
    for (int i = 0; i <= timedFlightSegments; ++i) {
        const double f = static_cast<double>(i) / timedFlightSegments;
        const double s = -L / 2 + i * L / timedFlightSegments;
        // A flight of length 0 has no arc.
        const double lift = L > 0 ? apex * (1 - (2 * s / L) * (2 * s / L)) : 0;
        const osg::Vec3d position = p + D * f + osg::Vec3d(0, 0, lift);
        path->insert(duration / timedFlightSegments * i, osg::AnimationPath::ControlPoint(position, r));
    }
    setAnim(path.get());
}

void RozidarManipulator::flyTo(const osg::Vec3& target) {
    const osg::Vec3d p = getEye();
    const osg::Quat r0 = osg::Matrixd(matrix).getRotate();
    const osg::Vec3d H(target.x() - p.x(), target.y() - p.y(), 0);
    const double turn = groundTurnAngle(groundForward(), H);
    const osg::Quat r = r0 * turnAboutVertical(turn);
    const double t1 = std::fabs(turn) / aSpeedRot;
    const double len = H.length();
    logMessage(LOG_INFO, "Len: %f, speed %f, time %f", len, aSpeedMove, len / aSpeedMove);

    osg::ref_ptr<AnimationPathEx> path = new AnimationPathEx;
    path->insert(0, osg::AnimationPath::ControlPoint(p, r0));
    path->insert(t1, osg::AnimationPath::ControlPoint(p, r));
    path->insert(t1 + len / aSpeedMove, osg::AnimationPath::ControlPoint(osg::Vec3d(target), r));
    setAnim(path.get());
}

void RozidarManipulator::flyGpsTrack(const GpsTrack& track) {
    // Points that are not finite after raising cannot be flown; the rest of the track still can.
    std::vector<osg::Vec3d> points;
    for (auto it = track.begin(); it != track.end(); ++it) {
        const osg::Vec3f& P = *it;
        if (!std::isfinite(P.x()) || !std::isfinite(P.y())) continue;
        const double h = world->getTerrainHeight(P.x(), P.y());
        const double z = std::isnan(P.z()) ? h + minEyeHeight : std::max<double>(P.z(), h + minEyeHeight);
        if (std::isfinite(z)) points.emplace_back(P.x(), P.y(), z);
    }
    if (points.empty()) return;
    const float v = validSpeed(track.getSpeed(), aSpeedMove);

    osg::Quat r = osg::Matrixd(matrix).getRotate();
    osg::Vec3d direction = groundForward();
    osg::Vec3d prev = points.front();
    double t = 0;
    osg::ref_ptr<AnimationPathEx> path = new AnimationPathEx;
    path->insert(0, osg::AnimationPath::ControlPoint(prev, r));
    for (size_t i = 1; i < points.size(); ++i) {
        if ((points[i] - prev).length() < trackPointMinDistance && i + 1 < points.size()) continue;
        const osg::Vec3d& cand = points[i];
        const osg::Vec3d dir(cand.x() - prev.x(), cand.y() - prev.y(), 0);
        const double turn = groundTurnAngle(direction, dir);
        r = r * turnAboutVertical(turn);
        const double turnTime = std::fabs(turn) / aSpeedRot;
        const double travelTime = dir.length() / v;
        if (turnTime < travelTime)
            path->insert(t + turnTime, osg::AnimationPath::ControlPoint(prev + unitOrZero(dir) * v * turnTime, r));
        t += travelTime;
        path->insert(t, osg::AnimationPath::ControlPoint(cand, r));
        direction = dir;
        prev = cand;
    }
    setAnim(path.get());
}

void RozidarManipulator::flyGpsTrack(const GpsTrack& track, float height) {
    osg::ref_ptr<GpsTrack> lifted = new GpsTrack;
    lifted->setSpeed(track.getSpeed());
    for (auto it = track.begin(); it != track.end(); ++it) {
        const float z = static_cast<float>(world->getTerrainHeight(it->x(), it->y()) + height);
        lifted->addPoint(osg::Vec3f(it->x(), it->y(), z));
    }
    flyGpsTrack(*lifted);
}

void RozidarManipulator::stop() {
    if (!currAnim.valid()) return;
    currAnim = nullptr;
    if (!updateOnAnimEnd) return;
    world->updateDetailLevel(llUpdateQ, urUpdateQ);
    world->updateDetailLevel();
    world->setDoAutomaticUpdates(true);
    updateOnAnimEnd = false;
}

void RozidarManipulator::handleFrame(float t) {
    if (isFirstFrame) {
        tLastFrame = t;
        isFirstFrame = false;
        return;
    }
    if (!currAnim.valid()) {
        forward(static_cast<float>(speed * (t - tLastFrame)));
        tLastFrame = t;
        return;
    }
    const double e = t - tAnimStart;
    const double last = currAnim->getLastTime();
    auto* stats = dynamic_cast<AnimationPathEx*>(currAnim.get());
    if (last >= e) {
        osg::Matrixd m;
        if (!currAnim->getMatrix(e, m)) m.makeIdentity();
        setByMatrix(m);
        if (stats) stats->noteFrame(static_cast<float>(e), world->getDataLoader()->getTaskCount());
        return;
    }
    if (stats) {
        // A flight that ended before any time passed has no rates to report.
        const int frames = stats->getNumFrames();
        logMessage(LOG_INFO, "anim done; avg %.2f pending tasks in %d frames", stats->getAvgPendTasks(), frames);
        logMessage(LOG_INFO, "          avg %f FPS, min %f FPS", last > 0 ? frames / last : 0.0,
                   stats->getMaxTime() > 0 ? 1.0 / stats->getMaxTime() : 0.0);
    }
    stop();
}
