#include "omvilib/world/pickaction.h"

#include <cstring>

const char* const PickAction::TYPE_NAME = "PickAction";

const char* PickAction::getTypeName() const { return TYPE_NAME; }

PickAction* PickAction::fromUserData(osg::Referenced* userData) {
    auto* data = dynamic_cast<SceneUserData*>(userData);
    if (data == nullptr || std::strcmp(data->getTypeName(), TYPE_NAME) != 0) return nullptr;
    // Another kind may claim the name; only a real pick action can be run.
    return dynamic_cast<PickAction*>(data);
}
