#include "localscene.h"

#include "hud.h"
#include "omvilib/world.h"
#include "omviui.h"
#include "rozidarmanipulator.h"

World* UILocalScene::getWorld() { return ui->getWorld(); }

void UILocalScene::addNode(osg::Node* node) { ui->getWorld()->addLocalNode(node); }

void UILocalScene::removeNode(osg::Node* node) { ui->getWorld()->removeLocalNode(node); }

void UILocalScene::flyTo(const osg::Vec3& target, double duration) { ui->getManipulator()->flyTo(target, duration); }

void UILocalScene::showStatus(const std::string& text) { ui->getHUD()->setStatus(text, statusSeconds); }
