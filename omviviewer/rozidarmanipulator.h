#pragma once

#include <osg/AnimationPath>
#include <osg/Matrixd>
#include <osg/Matrixf>
#include <osg/Quat>
#include <osgGA/CameraManipulator>

#include "obsviewer.h"
#include "omvilib/world.h"

class GpsTrack;

// A flight path that also gathers frame statistics, logged when the flight ends.
class AnimationPathEx : public osg::AnimationPath {
public:
    AnimationPathEx() { setLoopMode(NO_LOOPING); }

    // t: flight time of the frame in seconds; tasks: loader tasks pending in it.
    void noteFrame(float t, int tasks);
    int getNumFrames() const { return numFrames; }
    // Pending tasks averaged over flight time; 0 before any time has passed.
    float getAvgPendTasks() const;
    float getMaxTime() const { return static_cast<float>(maxTime); }

private:
    double sumTimeTasks = 0;
    double sumTime = 0;
    double lastTime = 0;
    double maxTime = 0;
    int numFrames = 0;
};

// The viewer's camera: a placement kept above the terrain, movement primitives and animated flights.
// Every operation runs on the GUI thread.
class RozidarManipulator : public osgGA::CameraManipulator {
public:
    static constexpr float shiftFactor = 10;
    static constexpr float plusFactor = 1.5f;
    static constexpr float minEyeHeight = 50;
    static constexpr float lockedHeightTolerance = 20;

    RozidarManipulator(World* world, ObsViewer* viewer, const osg::Matrixd& home);

    using osgGA::CameraManipulator::handle;
    // Frame events advance the camera, resize events resize the viewer; both stay unhandled.
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;

    // Stores the placement (the inverse view matrix) and applies the terrain clearance.
    void setByMatrix(const osg::Matrixd& m) override;
    void setByInverseMatrix(const osg::Matrixd& m) override { setByMatrix(osg::Matrixd::inverse(m)); }
    osg::Matrixd getMatrix() const override { return osg::Matrixd(matrix); }
    osg::Matrixd getInverseMatrix() const override { return osg::Matrixd::inverse(matrix); }

    osg::Vec3 getEye() const { return matrix.getTrans(); }
    osg::Vec3 getForward() const { return -row(2); }
    osg::Vec3 getStrafe() const { return row(0); }
    osg::Vec3 getUp() const { return row(1); }
    float getSpeed() const { return speed; }
    float getShiftFactor() const { return shiftFactor; }
    bool isAnimating() const { return currAnim.valid(); }
    float getMoveStep() const { return moveStep; }
    float getRotStep() const { return rotStep; }
    bool getIsHeightLocked() const { return isHeightLocked; }
    float getLockedHeight() const { return lockedHeight; }
    osg::AnimationPath* getAnim() { return currAnim.get(); }

    using osgGA::CameraManipulator::home;
    void home() { setByMatrix(osg::Matrixd(homeM)); }
    // Installs a flight (replacing a running one without stopping it), timed from the current frame.
    void setAnim(osg::AnimationPath* path);

    void translate(const osg::Vec3& d);
    void translate(float x, float y, float z) { translate(osg::Vec3(x, y, z)); }
    void jumpTo(const osg::Vec3& p) { translate(p - getEye()); }
    void beamTo(const osg::Vec3& p) { jumpTo(p); }
    // Turns by angle radians about a world axis through the eye.
    void rotate(float angle, osg::Vec3 axis);
    void pitch(float a) { rotate(a, row(0)); }
    void yaw(float a) { rotate(a, osg::Vec3(0, 0, 1)); }
    void roll(float a) { rotate(a, -row(2)); }
    // Moves along the view direction projected on the ground.
    void forward(float d);
    void backward(float d) { forward(-d); }
    void left(float d);
    void right(float d) { left(-d); }
    void lookAt(const osg::Vec3& p);
    void lookAt(float x, float y, float z) { lookAt(osg::Vec3(x, y, z)); }
    void moveToLockedHeight();

    // Timed flight along a lifted arc; automatic detail updates stay off until it stops.
    void flyTo(const osg::Vec3& target, double duration);
    // Turns in place, then flies straight to the target at the flight speeds.
    void flyTo(const osg::Vec3& target);
    void flyGpsTrack(const GpsTrack& track);
    // Flies the track at a fixed height above the terrain.
    void flyGpsTrack(const GpsTrack& track, float height);
    // Ends a flight; after a timed flight catches up on the detail updates it held back.
    void stop();
    // The per-frame step at simulation time t (seconds).
    void handleFrame(float t);

protected:
    ~RozidarManipulator() override;

    osg::Vec3 row(int r) const { return osg::Vec3(matrix(r, 0), matrix(r, 1), matrix(r, 2)); }
    World* getWorld() { return world.get(); }
    ObsViewer* getViewer() { return viewer.get(); }

    float moveStep = 10;
    float rotStep = 0.0069813f;
    float speedStep = 1;
    bool isHeightLocked = false;
    float lockedHeight = -1;

private:
    // The ground direction the camera looks along, not normalised.
    osg::Vec3d groundForward() const { return osg::Vec3d(-matrix(2, 0), -matrix(2, 1), 0); }
    double simulationTime() const;

    osg::ref_ptr<World> world;
    osg::ref_ptr<ObsViewer> viewer;
    bool isFirstFrame = true;
    double tLastFrame = 0;
    osg::Matrixf matrix;
    osg::Matrixf homeM;
    float speed = 0;
    float aSpeedMove;
    float aSpeedRot;
    osg::ref_ptr<osg::AnimationPath> currAnim;
    float tAnimStart = 0;
    bool updateOnAnimEnd = false;
    QuadC llUpdateQ;
    QuadC urUpdateQ;
};

// The shortest turn about the vertical that carries one ground direction into another, as a signed angle in
// radians; 0 when either direction has no length.
double groundTurnAngle(const osg::Vec3d& from, const osg::Vec3d& to);
