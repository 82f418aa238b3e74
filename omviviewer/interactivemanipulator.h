#pragma once

#include <osg/ref_ptr>
#include <osgUtil/IntersectionVisitor>
#include <osgUtil/LineSegmentIntersector>

#include "rozidarmanipulator.h"

class HUD;

// The camera with the user's controls: keys, drags, the wheel and picking on the HUD map and in the scene.
// Built on the start-up thread before the first frame; everything else runs on the GUI thread.
class InteractiveManipulator : public RozidarManipulator {
public:
    // Seconds a status text stays on the HUD.
    static constexpr unsigned statusSeconds = 5;
    // Seconds of the timed flights started by picks.
    static constexpr double pickFlightSeconds = 5;
    static constexpr float wheelStep = 20;
    // Radians per pixel of a left drag.
    static constexpr float dragTurnPerPixel = 0.01f;
    // Metres per pixel of a vertical right drag when the camera looks level.
    static constexpr float dragMovePerPixel = 4;
    static constexpr float maxMoveStep = 100000;
    static constexpr float maxSpeedStep = 10000;

    InteractiveManipulator(World* world, ObsViewer* viewer, HUD* hud, const osg::Matrixd& home);

    using RozidarManipulator::handle;
    bool handle(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa) override;
    bool handleKeyDown(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa);
    bool handleMouseButton(const osgGA::GUIEventAdapter& ea, osgGA::GUIActionAdapter& aa, bool doubleClick);

    // A visitor over a segment through the view volume at the event's mouse position.
    osgUtil::IntersectionVisitor* createIV(const osgGA::GUIEventAdapter& ea);
    bool pickOnHUDMap(osgUtil::IntersectionVisitor* iv, const osgGA::GUIEventAdapter& ea, bool doubleClick);
    bool pickOnScene(osgUtil::IntersectionVisitor* iv, const osgGA::GUIEventAdapter& ea, bool doubleClick);
    int executePickActions(const osgUtil::LineSegmentIntersector::Intersection& hit, const osgGA::GUIEventAdapter& ea,
                           bool doubleClick);
    void moveToTerrainAtIntersection(const osgUtil::LineSegmentIntersector::Intersection& hit,
                                     const osgGA::GUIEventAdapter& ea);
    void displayIntersectionLocation(const osgUtil::LineSegmentIntersector::Intersection& hit);

protected:
    ~InteractiveManipulator() override;

private:
    void handleDrag(const osgGA::GUIEventAdapter& ea);
    void toggleHeightLock();
    void showStatus(const std::string& text);

    osg::ref_ptr<HUD> hud;
    float _mX = 0;
    float _mY = 0;
};
