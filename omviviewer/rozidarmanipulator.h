#pragma once

#include <osg/AnimationPath>
#include <osg/Matrixd>
#include <osg/Matrixf>
#include <osg/Quat>
#include <osg/Vec3>
#include <osg/ref_ptr>
#include <osgGA/CameraManipulator>

#include "omvilib/world/world.h"

class GpsTrack;
class ObsViewer;

// A flight path that also keeps frame statistics, logged when the flight ends. It does not loop.
class AnimationPathEx : public osg::AnimationPath {
public:
    AnimationPathEx() { setLoopMode(NO_LOOPING); }

    // t: flight time of the frame in seconds; tasks: loader tasks pending in that frame.
    void noteFrame(double t, int tasks);
    int getNumFrames() const { return numFrames; }
    // 0 before any frame time was noted.
    float getAvgPendTasks() const;
    double getMaxTime() const { return maxTime; }

protected:
    ~AnimationPathEx() override = default;

private:
    double sumTimeTasks = 0;
    double sumTime = 0;
    double lastTime = 0;
    double maxTime = 0;
    int numFrames = 0;
};

// The shortest turn about the world vertical from one horizontal direction to another (z of both ignored):
// rotation is r followed by it, angle its signed size in radians (positive counter-clockwise). No turn when either
// direction has length 0. Turning about the vertical even for opposite directions keeps the camera upright.
struct HorizontalTurn {
    osg::Quat rotation;
    double angle = 0;
};
HorizontalTurn horizontalTurn(const osg::Vec3d& from, const osg::Vec3d& to, const osg::Quat& r);

// The viewer's camera: a placement kept above the terrain, movement primitives and animated flights.
// Every operation runs on the GUI thread.
class RozidarManipulator : public osgGA::CameraManipulator {
public:
    static constexpr float shiftFactor = 10.0f;
    static constexpr float plusFactor = 1.5f;
    static constexpr float minEyeHeight = 50.0f;
    static constexpr float lockedHeightTolerance = 20.0f;
    // Used when the configuration holds no usable (positive) speed.
    static constexpr float defaultSpeedMove = 10.0f;
    static constexpr float defaultSpeedRot = 0.31415927f;
    // Control points of a timed flight after the start point.
    static constexpr int timedFlightSteps = 30;
    // Track points closer than this to the previous one used are skipped (metres).
    static constexpr float minTrackStep = 1.0f;

    RozidarManipulator(World* world, ObsViewer* viewer, const osg::Matrixd& home);

    using osgGA::CameraManipulator::handle;
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    void setByMatrix(const osg::Matrixd& m) override;
    void setByInverseMatrix(const osg::Matrixd& m) override;
    osg::Matrixd getMatrix() const override;
    osg::Matrixd getInverseMatrix() const override;

    osg::Vec3 getEye() const { return matrix.getTrans(); }
    osg::Vec3 getForward() const { return -row(2); }
    osg::Vec3 getStrafe() const { return row(0); }
    osg::Vec3 getUp() const { return row(1); }
    float getSpeed() const { return speed; }
    // What the HUD shows: the flight's speed while one moves the camera, else the speed of forward motion.
    double getShownSpeed() const { return isAnimating() ? flightSpeed : speed; }
    float getShiftFactor() const { return shiftFactor; }
    bool isAnimating() const { return currAnim.valid(); }
    osg::AnimationPath* getAnim() const { return currAnim.get(); }
    bool getIsHeightLocked() const { return isHeightLocked; }
    float getLockedHeight() const { return lockedHeight; }
    float getMoveStep() const { return moveStep; }
    float getRotStep() const { return rotStep; }
    float getSpeedStep() const { return speedStep; }
    float getSpeedMove() const { return aSpeedMove; }
    float getSpeedRot() const { return aSpeedRot; }

    using osgGA::CameraManipulator::home;
    void home() { setByMatrix(osg::Matrixd(homeM)); }
    // Installs a flight (null removes it without stopping); it starts at the viewer's current simulation time.
    void setAnim(osg::AnimationPath* path);

    void translate(const osg::Vec3& d);
    void translate(float x, float y, float z) { translate(osg::Vec3(x, y, z)); }
    void jumpTo(const osg::Vec3& p) { translate(p - getEye()); }
    void beamTo(const osg::Vec3& p) { jumpTo(p); }
    void rotate(float angle, const osg::Vec3& axis);
    void pitch(float a) { rotate(a, row(0)); }
    void yaw(float a) { rotate(a, osg::Vec3(0, 0, 1)); }
    void roll(float a) { rotate(a, -row(2)); }
    void forward(float d);
    void backward(float d) { forward(-d); }
    void left(float d);
    void right(float d) { left(-d); }
    void lookAt(const osg::Vec3& p);
    void lookAt(float x, float y, float z) { lookAt(osg::Vec3(x, y, z)); }
    void moveToLockedHeight();

    // Timed flight along a lifted arc; automatic detail updates stay off until it stops.
    void flyTo(const osg::Vec3& target, double duration);
    // Turn in place, then straight to the target at the flight speeds.
    void flyTo(const osg::Vec3& target);
    void flyGpsTrack(const GpsTrack& track);
    // Every point at height above the terrain.
    void flyGpsTrack(const GpsTrack& track, float height);
    void stop();
    // t: simulation time in seconds.
    void handleFrame(double t);

protected:
    ~RozidarManipulator() override;

    World* getWorld() const { return world.get(); }
    ObsViewer* getViewer() const { return viewer.get(); }
    void setHeightLocked(bool locked) { isHeightLocked = locked; }
    void setLockedHeight(float h) { lockedHeight = h; }
    void setMoveStep(float s) { moveStep = s; }
    void setSpeedStep(float s) { speedStep = s; }

private:
    osg::Vec3 row(int r) const { return osg::Vec3(matrix(r, 0), matrix(r, 1), matrix(r, 2)); }
    // Unit horizontal view direction, or zero when the camera looks straight up or down.
    osg::Vec3 horizontalForward() const;
    double simulationTime() const;
    // A track point raised to at least minEyeHeight above the terrain.
    osg::Vec3 raisedTrackPoint(const osg::Vec3& p) const;
    void logFlightStatistics(const AnimationPathEx& path) const;

    osg::ref_ptr<World> world;
    osg::ref_ptr<ObsViewer> viewer;
    bool isFirstFrame = true;
    double tLastFrame = 0;
    osg::Matrixf matrix;
    osg::Matrixf homeM;
    float speed = 0;
    float aSpeedMove = defaultSpeedMove;
    float aSpeedRot = defaultSpeedRot;
    float moveStep = 10.0f;
    float rotStep = 0.0069813f;
    float speedStep = 1.0f;
    bool isHeightLocked = false;
    float lockedHeight = -1.0f;
    osg::ref_ptr<osg::AnimationPath> currAnim;
    double tAnimStart = 0;
    bool updateOnAnimEnd = false;
    double flightSpeed = 0;
    QuadC llUpdateQ, urUpdateQ;
};
