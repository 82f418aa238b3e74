/*
 * Decides whether a node lies over the world and flies the camera to it. UILocalScene forwards the
 * abstract scene's calls to the UI's world, manipulator and HUD. whyNotInWorld and flyAbove both
 * measure the node's drawn box and clip it to the world's rectangle with partOverWorld. An invalid
 * result means nothing of the node lies over the world.
 */
#include "localscene.h"

#include <algorithm>
#include <cmath>
#include <osg/ComputeBoundsVisitor>

#include "hud.h"
#include "omvilib/world/world.h"
#include "omvilib/world/worldmargin.h"
#include "omviui.h"
#include "rozidarmanipulator.h"

namespace {

// The part of the box over the world's grid (without a world, near the Gauss-Krueger plane); invalid for none. An
// empty node's box is invalid, and so is one with a coordinate that is not finite.
osg::BoundingBox partOverWorld(const World* world, const osg::BoundingBox& box) {
    osg::BoundingBox part;
    if (!box.valid() || !std::isfinite(box.zMin()) || !std::isfinite(box.zMax())) return part;
    if (!world) {
        // Without a world the box is kept whole only when both of its corners are near; otherwise
        // it stays invalid.
        if (WorldMargin::isNear(nullptr, box.xMin(), box.yMin()) &&
            WorldMargin::isNear(nullptr, box.xMax(), box.yMax()))
            part = box;
        return part;
    }
    const Coords::GaussKr ll = world->getLLPointOfWorld(), ur = world->getURPointOfWorld();
    // The box is intersected with the world's rectangle, while z is kept as is. For x 100..200
    // against a world of x 300..900, the result is x 300..200, which is invalid.
    part.set(std::max<double>(box.xMin(), ll.x), std::max<double>(box.yMin(), ll.y), box.zMin(),
             std::min<double>(box.xMax(), ur.x), std::min<double>(box.yMax(), ur.y), box.zMax());
    return part;
}

osg::BoundingBox drawnBox(const osg::Node& node) {
    osg::ComputeBoundsVisitor bounds;
    // accept takes a non-const node, hence the cast.
    const_cast<osg::Node&>(node).accept(bounds);
    return bounds.getBoundingBox();
}

}  // namespace

std::string LocalScene::whyNotInWorld(const osg::Node& node) {
    const osg::BoundingBox box = drawnBox(node);
    if (!box.valid()) return "it holds nothing to show";
    return partOverWorld(getWorld(), box).valid() ? "" : "it lies outside the world";
}

bool LocalScene::flyAbove(const osg::Node& node, const std::string& name, float height, double duration) {
    const osg::BoundingBox part = partOverWorld(getWorld(), drawnBox(node));
    if (!part.valid()) {
        showStatus(name + " lies outside the world");
        return false;
    }
    // The centre comes from the bounding sphere, not from the drawn box. Clamping moves it onto
    // the part over the world: x 150 against a part of x 300..900 becomes 300. Height is added to
    // z unclamped.
    const osg::Vec3 centre = node.getBound().center();
    const osg::Vec3 target(std::clamp(centre.x(), part.xMin(), part.xMax()),
                           std::clamp(centre.y(), part.yMin(), part.yMax()), centre.z() + height);
    flyTo(target, duration);
    return true;
}

World* UILocalScene::getWorld() { return ui->getWorld(); }

void UILocalScene::addNode(osg::Node* node) { ui->getWorld()->addLocalNode(node); }

void UILocalScene::removeNode(osg::Node* node) { ui->getWorld()->removeLocalNode(node); }

void UILocalScene::flyTo(const osg::Vec3& target, double duration) { ui->getManipulator()->flyTo(target, duration); }

void UILocalScene::showStatus(const std::string& text) {
    ui->getHUD()->setStatus(text, statusSeconds, HUD::StatusKind::Outcome);
}

void UILocalScene::showProgress(const std::string& text) {
    ui->getHUD()->setStatus(text, statusSeconds, HUD::StatusKind::Progress);
}
