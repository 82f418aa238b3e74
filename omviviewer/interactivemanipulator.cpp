/*
 * Turns mouse and keyboard events into camera moves and picks, on top of RozidarManipulator.
 * handle sends presses and double-clicks to handleMouseButton, drags to handleDrag, key presses to
 * handleKeyDown with the base manipulator as the fallback, and wheel turns to moves along the view
 * direction. A click is picked with one intersection visitor, first against the HUD camera and
 * then against the main camera. On the HUD, a double-click jumps or flies to the world point from
 * HUD::map2world. In the scene, the nearest hit runs its pick actions or, if it has none, flies to
 * the terrain or reports the point. Messages go to the HUD's status line for statusSeconds.
 */
#include "interactivemanipulator.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <osg/PolygonMode>

#include "hud.h"
#include "obsviewer.h"
#include "omvilib/base/xputils.h"
#include "omvilib/world/pickaction.h"
#include "omvilib/world/quadsingle.h"
#include "omvilib/world/worldupdatecallback.h"

namespace {

using Event = osgGA::GUIEventAdapter;
using Intersection = osgUtil::LineSegmentIntersector::Intersection;

bool shiftHeld(const Event& ea) { return (ea.getModKeyMask() & Event::MODKEY_SHIFT) != 0; }

osgUtil::LineSegmentIntersector* pickerOf(osgUtil::IntersectionVisitor* iv) {
    // The cast holds for visitors made by createIV, whose intersector is a LineSegmentIntersector.
    return static_cast<osgUtil::LineSegmentIntersector*>(iv->getIntersector());
}

// This tells hits under the HUD or environment cameras apart from scene hits.
bool pathHolds(const osg::NodePath& path, const osg::Node* node) {
    return std::find(path.begin(), path.end(), node) != path.end();
}

}  // namespace

InteractiveManipulator::InteractiveManipulator(World* world, ObsViewer* viewer, HUD* hud, const osg::Matrixd& home)
    : RozidarManipulator(world, viewer, home), hud(hud) {}

InteractiveManipulator::~InteractiveManipulator() = default;

// The status uses the default Plain kind, so it replaces whatever the line shows at the next
// frame.
void InteractiveManipulator::showStatus(const std::string& text) { hud->setStatus(text, statusSeconds); }

bool InteractiveManipulator::handle(const Event& ea, osgGA::GUIActionAdapter& aa) {
    // An event that another handler took is reported as handled here too, and nothing else
    // happens.
    if (ea.getHandled()) return true;
    switch (ea.getEventType()) {
        case Event::PUSH:
        case Event::DOUBLECLICK:
            // The press position is the starting point for the drag deltas that handleDrag
            // computes.
            _mX = ea.getX();
            _mY = ea.getY();
            handleMouseButton(ea, aa, ea.getEventType() == Event::DOUBLECLICK);
            return true;
        case Event::DRAG:
            handleDrag(ea);
            return true;
        case Event::KEYDOWN:
            // Keys that handleKeyDown does not know go to the base manipulator.
            return handleKeyDown(ea, aa) || RozidarManipulator::handle(ea, aa);
        case Event::SCROLL: {
            // Shift multiplies the wheel step by shiftFactor. Scrolling up moves along the view
            // direction and scrolling down moves back; other scroll motions do nothing but are
            // still consumed.
            const float step = wheelStep * (shiftHeld(ea) ? shiftFactor : 1.0f);
            if (ea.getScrollingMotion() == Event::SCROLL_UP)
                translate(getForward() * step);
            else if (ea.getScrollingMotion() == Event::SCROLL_DOWN)
                translate(getForward() * -step);
            return true;
        }
        default:
            return RozidarManipulator::handle(ea, aa);
    }
}

void InteractiveManipulator::handleDrag(const Event& ea) {
    // dx and dy are the last position minus the current one, so dragging right or up gives
    // negative values. The stored position then moves on for the next event.
    const float dx = _mX - ea.getX();
    const float dy = _mY - ea.getY();
    _mX = ea.getX();
    _mY = ea.getY();
    // The masks are compared exactly, so a drag with two buttons held matches neither branch and
    // only updates the stored position.
    if (ea.getButtonMask() == Event::LEFT_MOUSE_BUTTON) {
        // A left drag turns about the world's vertical axis for dx and about the strafe axis for
        // dy.
        if (dx != 0) rotate(dragTurnPerPixel * dx, osg::Vec3(0, 0, 1));
        if (dy != 0) rotate(dragTurnPerPixel * dy, getStrafe());
    } else if (ea.getButtonMask() == Event::RIGHT_MOUSE_BUTTON) {
        if (dx != 0) translate(getStrafe() * dx);
        // A right drag strafes by dx along getStrafe. For dy, the z of getForward is dropped, so a
        // vertical drag moves over the ground without climbing.
        if (dy != 0) {
            const osg::Vec3 f = getForward();
            translate(osg::Vec3(f.x(), f.y(), 0) * (dragMovePerPixel * dy));
        }
    }
}

bool InteractiveManipulator::handleKeyDown(const Event& ea, osgGA::GUIActionAdapter&) {
    assert(ea.getEventType() == Event::KEYDOWN);
    // Shift scales both the move step and the turn step by shiftFactor.
    const float m = shiftHeld(ea) ? shiftFactor : 1.0f;
    const float step = m * getMoveStep();
    const float turn = m * getRotStep();
    // update may be null; the v, p and P keys then change nothing in the world.
    WorldUpdateCallback* update = getWorld()->getUpdateCallback();
    switch (ea.getKey()) {
        case 'd':
        case 'D':
            translate(step, 0, 0);
            return true;
        case 'a':
        case 'A':
            translate(-step, 0, 0);
            return true;
        case 'w':
        case 'W':
            translate(0, step, 0);
            return true;
        case 's':
        case 'S':
            translate(0, -step, 0);
            return true;
        case 'q':
        case 'Q':
        case Event::KEY_Page_Up:
            // While the height is locked, the locked height rises by the same step as the camera.
            if (getIsHeightLocked()) setLockedHeight(getLockedHeight() + step);
            translate(0, 0, step);
            return true;
        case 'e':
        case 'E':
        case Event::KEY_Page_Down:
            // Lowering the locked height stops at minEyeHeight.
            if (getIsHeightLocked()) setLockedHeight(std::max(getLockedHeight() - step, minEyeHeight));
            translate(0, 0, -step);
            return true;
        case 'i':
        case 'I':
            forward(step);
            return true;
        case 'k':
        case 'K':
            backward(step);
            return true;
        case 'j':
        case 'J':
            left(step);
            return true;
        case 'l':
        case 'L':
            right(step);
            return true;
        case Event::KEY_Up:
            pitch(turn);
            return true;
        case Event::KEY_Down:
            pitch(-turn);
            return true;
        case Event::KEY_Left:
            yaw(turn);
            return true;
        case Event::KEY_Right:
            yaw(-turn);
            return true;
        case 'o':
        case 'O':
        case Event::KEY_Home:
            roll(turn);
            return true;
        case 'u':
        case 'U':
        case Event::KEY_Insert:
            roll(-turn);
            return true;
        case 'h':
        case 'H':
            home();
            return true;
        case 'y':
        case 'Y':
            toggleHeightLock();
            return true;
        case 'v':
        case 'V':
            if (update) update->toggleDetails();
            showStatus("Switching details visibility...");
            return true;
        case 'p':
            // Lowercase p sets wireframe and uppercase P sets filled polygons, for both faces.
            if (update) update->setPolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::LINE);
            showStatus("Setting wireframe display mode...");
            return true;
        case 'P':
            if (update) update->setPolygonMode(osg::PolygonMode::FRONT_AND_BACK, osg::PolygonMode::FILL);
            showStatus("Setting filled polygon display mode...");
            return true;
        case 'm':
        case 'M': {
            // Flips the world's automatic updates and reports the new value.
            const bool on = !getWorld()->getDoAutomaticUpdates();
            getWorld()->setDoAutomaticUpdates(on);
            showStatus(std::string("Automatic updates set to ") + (on ? "true" : "false"));
            return true;
        }
        case ',':
        case '.': {
            if (ea.getKey() == ',')
                getWorld()->prevDetailLevelSet();
            else
                getWorld()->nextDetailLevelSet();
            const DetailLevelSet* set = getWorld()->getCurrentDetailLevelSet();
            // When there is no current set, the message shows an empty description.
            showStatus(std::string("New detail level set: ") + (set ? set->description : ""));
            return true;
        }
        case '+':
            // Growth stops once a step reaches its maximum, but one press can still take it past
            // the maximum by up to a factor of plusFactor.
            if (getMoveStep() < maxMoveStep) setMoveStep(getMoveStep() * plusFactor);
            if (getSpeedStep() < maxSpeedStep) setSpeedStep(getSpeedStep() * plusFactor);
            return true;
        case '-':
            // Shrinking continues only while the divided step stays above zero.
            if (getMoveStep() / plusFactor > 0) setMoveStep(getMoveStep() / plusFactor);
            if (getSpeedStep() / plusFactor > 0) setSpeedStep(getSpeedStep() / plusFactor);
            return true;
        default:
            return false;
    }
}

void InteractiveManipulator::toggleHeightLock() {
    if (getIsHeightLocked()) {
        showStatus("Unlocking altitude...");
        logMessage(LOG_DEBUG2, "Unlocking height.\n");
        setHeightLocked(false);
        return;
    }
    const osg::Vec3 eye = getEye();
    // The lock stores the eye's height above the terrain under it: an eye at z 350 over terrain at
    // 300 locks at 50. A terrain height of -1 leaves the lock off, with the locked height set to
    // -1.
    const double h = getWorld()->getTerrainHeight(eye.x(), eye.y());
    setLockedHeight(static_cast<float>(h));
    if (h != -1) {
        setHeightLocked(true);
        setLockedHeight(static_cast<float>(eye.z() - h));
    }
    logMessage(LOG_DEBUG2, "Locking height to %f\n", getLockedHeight());
    showStatus("Locking altitude...");
}

bool InteractiveManipulator::handleMouseButton(const Event& ea, osgGA::GUIActionAdapter&, bool doubleClick) {
    // A double-click during an animation only stops it.
    if (doubleClick && isAnimating()) {
        stop();
        return true;
    }
    osg::ref_ptr<osgUtil::IntersectionVisitor> iv = createIV(ea);
    // The HUD gets the click first, and the scene is tried only when no HUD geometry was hit.
    return pickOnHUDMap(iv.get(), ea, doubleClick) || pickOnScene(iv.get(), ea, doubleClick);
}

osgUtil::IntersectionVisitor* InteractiveManipulator::createIV(const Event& ea) {
    osg::ref_ptr<osgUtil::LineSegmentIntersector> picker =
        new osgUtil::LineSegmentIntersector(osgUtil::Intersector::PROJECTION, ea.getXnormalized(), ea.getYnormalized());
    return new osgUtil::IntersectionVisitor(picker.get());
}

bool InteractiveManipulator::pickOnHUDMap(osgUtil::IntersectionVisitor* iv, const Event& ea, bool doubleClick) {
    osgUtil::LineSegmentIntersector* picker = pickerOf(iv);
    getViewer()->getHUDCamera()->accept(*iv);
    // A hit under the HUD camera consumes the click, and a single click ends there.
    if (!picker->containsIntersections()) return false;
    if (!doubleClick) return true;
    const osg::Vec3d p = picker->getFirstIntersection().getWorldIntersectPoint();
    const Coords::GaussKr w = hud->map2world(static_cast<float>(p.x()), static_cast<float>(p.y()));
    // The target keeps the eye's current altitude. A left double-click jumps there; a right
    // double-click flies there over pickFlightSeconds.
    const osg::Vec3 target(static_cast<float>(w.x), static_cast<float>(w.y), getEye().z());
    if (ea.getButton() == Event::LEFT_MOUSE_BUTTON)
        jumpTo(target);
    else if (ea.getButton() == Event::RIGHT_MOUSE_BUTTON)
        flyTo(target, pickFlightSeconds);
    return true;
}

bool InteractiveManipulator::pickOnScene(osgUtil::IntersectionVisitor* iv, const Event& ea, bool doubleClick) {
    osgUtil::LineSegmentIntersector* picker = pickerOf(iv);
    getViewer()->getCamera()->accept(*iv);
    // The sky and the HUD hang below the scene root under their own cameras; their hits are not scene picks and
    // their distances do not compare with the scene's.
    const osg::Camera* hudCam = getViewer()->getHUDCamera();
    const osg::Camera* envCam = getViewer()->getEnvironmentCamera();
    // Intersections come sorted nearest first, so the loop acts on the nearest scene hit and then
    // stops.
    for (const Intersection& hit : picker->getIntersections()) {
        if (pathHolds(hit.nodePath, hudCam) || pathHolds(hit.nodePath, envCam)) continue;
        // Pick actions take the hit first. Only a double-click that ran none of them moves the
        // camera or reports the point.
        if (executePickActions(hit, ea, doubleClick) == 0 && doubleClick) {
            if (ea.getButton() == Event::LEFT_MOUSE_BUTTON)
                moveToTerrainAtIntersection(hit, ea);
            else if (ea.getButton() == Event::MIDDLE_MOUSE_BUTTON)
                displayIntersectionLocation(hit);
        }
        break;
    }
    // This returns true even without a scene hit, so the click is always consumed.
    return true;
}

int InteractiveManipulator::executePickActions(const Intersection& hit, const Event& ea, bool doubleClick) {
    int count = 0;
    // The point is in the hit drawable's local coordinates.
    const osg::Vec3f point = hit.getLocalIntersectPoint();
    // Every node from the root down to the hit drawable is asked, and every action found runs,
    // outermost first.
    for (osg::Node* node : hit.nodePath) {
        PickAction* action = PickAction::fromUserData(node->getUserData());
        if (!action) continue;
        ++count;
        action->pick(node, point, ea.getButton(), doubleClick);
    }
    return count;
}

void InteractiveManipulator::moveToTerrainAtIntersection(const Intersection& hit, const Event& ea) {
    // Index 0 is skipped. The first node from the root with the terrain description decides, and
    // without one nothing happens.
    for (size_t i = 1; i < hit.nodePath.size(); ++i) {
        const osg::Node::DescriptionList& d = static_cast<const osg::Node*>(hit.nodePath[i])->getDescriptions();
        if (std::find(d.begin(), d.end(), QuadSingle::terrainDescription) == d.end()) continue;
        const osg::Vec3 eye = getEye();
        osg::Vec3 target = hit.getWorldIntersectPoint();
        // The target is raised by the eye's height above the terrain under it, which keeps that
        // clearance: an eye at z 420 over terrain at 400 lands 20 above the clicked point.
        target.z() += static_cast<float>(eye.z() - getWorld()->getTerrainHeight(eye.x(), eye.y()));
        // With Shift held, the flight uses flyTo's default duration; otherwise it takes
        // pickFlightSeconds.
        if (shiftHeld(ea))
            flyTo(target);
        else
            flyTo(target, pickFlightSeconds);
        return;
    }
}

void InteractiveManipulator::displayIntersectionLocation(const Intersection& hit) {
    const osg::Vec3d p = hit.getWorldIntersectPoint();
    char text[128];
    // Longer results are cut to fit the 128-byte buffer.
    std::snprintf(text, sizeof text, "Clicked on location (%f,%f,%f)", p.x(), p.y(), p.z());
    showStatus(text);
}
