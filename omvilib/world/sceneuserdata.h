#pragma once

#include <osg/Referenced>

// User data that the system attaches to scene nodes, tagged with the name of its kind.
class SceneUserData : public osg::Referenced {
public:
    virtual const char* getTypeName() const = 0;

protected:
    ~SceneUserData() override = default;
};
