#include "localscene.h"

#include <cmath>

#include "hud.h"
#include "omvilib/world.h"
#include "omvilib/worldmargin.h"
#include "omviui.h"
#include "rozidarmanipulator.h"

namespace {

bool liesOverWorld(const World* world, const osg::Vec3& p) {
    if (!world) return WorldMargin::isNear(nullptr, p.x(), p.y()) && std::isfinite(p.z());
    const Coords::GaussKr ll = world->getLLPointOfWorld(), ur = world->getURPointOfWorld();
    return p.x() >= ll.x && p.x() <= ur.x && p.y() >= ll.y && p.y() <= ur.y && std::isfinite(p.z());
}

}  // namespace

bool LocalScene::flyAbove(const osg::Node& node, const std::string& name, float height, double duration) {
    const osg::BoundingSphere& bound = node.getBound();
    // An empty node's bound is invalid, its centre the origin, hundreds of kilometres from any world.
    if (!bound.valid() || !liesOverWorld(getWorld(), bound.center())) {
        showStatus(name + " lies outside the world");
        return false;
    }
    flyTo(bound.center() + osg::Vec3(0, 0, height), duration);
    return true;
}

World* UILocalScene::getWorld() { return ui->getWorld(); }

void UILocalScene::addNode(osg::Node* node) { ui->getWorld()->addLocalNode(node); }

void UILocalScene::removeNode(osg::Node* node) { ui->getWorld()->removeLocalNode(node); }

void UILocalScene::flyTo(const osg::Vec3& target, double duration) { ui->getManipulator()->flyTo(target, duration); }

void UILocalScene::showStatus(const std::string& text) { ui->getHUD()->setStatus(text, statusSeconds); }
