#pragma once

#include <osg/Vec3f>

#include "omvilib/world/sceneuserdata.h"

namespace osg {
class Node;
class Referenced;
}  // namespace osg

// What a pickable node does when the user picks it.
class PickAction : public SceneUserData {
public:
    static const char* const TYPE_NAME;

    const char* getTypeName() const override;
    // picked: the node on the picked path that carries this action; point: the intersection point.
    virtual bool pick(osg::Node* picked, const osg::Vec3f& point, int button, bool doubleClick) = 0;

    // The pick action that user data stands for, or null. Models read from files may carry other user data,
    // so the kind is checked before the type name is compared as text.
    static PickAction* fromUserData(osg::Referenced* userData);

protected:
    ~PickAction() override = default;
};
