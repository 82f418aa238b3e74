#include "omvilib/world/relativealtitudegroup.h"

#include "omvilib/world/world.h"

// The altitude depends only on the terrain at the reference point, so the listener covers that point's tile
// (the group's own bound is still empty when it registers).
osg::Vec4 RAGroupTerrainChangeHandler::getTerrainBound() {
    return osg::Vec4(rag->getRefPosition().x(), rag->getRefPosition().y(), 0, 0);
}

bool RAGroupTerrainChangeHandler::handle(const osg::Vec4&) {
    rag->recalculateAltitude();
    return true;
}

RelativeAltitudeGroup::RelativeAltitudeGroup(const osg::Vec2f& refPosition, float relAltitude, World* world,
                                             Children children)
    : world(world), refPosition(refPosition), relAltitude(relAltitude), children(children) {
    // Without a world the terrain counts as height 0, as outside the world's tiles.
    setPosition(osg::Vec3d(origin().x(), origin().y(), relAltitude));
    heightChangeHandler.reset(new RAGroupTerrainChangeHandler(this));
    if (world != nullptr) world->addTerrainChangeHandler(heightChangeHandler.get());
    recalculateAltitude();
}

RelativeAltitudeGroup::~RelativeAltitudeGroup() {
    osg::ref_ptr<World> w;
    if (world.lock(w)) w->removeTerrainChangeHandler(heightChangeHandler.get());
}

void RelativeAltitudeGroup::recalculateAltitude() {
    osg::ref_ptr<World> w;
    std::lock_guard<std::mutex> lock(placeMutex);
    if (!world.lock(w)) return;
    const float z = static_cast<float>(w->getTerrainHeight(refPosition.x(), refPosition.y()) + relAltitude);
    setPosition(osg::Vec3d(origin().x(), origin().y(), z));
    dirtyBound();
}

osg::Vec2f RelativeAltitudeGroup::origin() const {
    return children == Children::AroundReference ? refPosition : osg::Vec2f();
}
