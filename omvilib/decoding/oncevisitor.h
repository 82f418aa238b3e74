#pragma once

#include <osg/NodeVisitor>
#include <unordered_set>

// Walks every child, but lets its subclasses enter each object once: a model that shares its nodes many times over
// then costs time linear in its size, not in the number of paths through it.
class OnceVisitor : public osg::NodeVisitor {
protected:
    OnceVisitor() : osg::NodeVisitor(TRAVERSE_ALL_CHILDREN) {}

    // False for null or an object seen before.
    bool firstSight(const osg::Object* object) { return object && seen.insert(object).second; }

private:
    std::unordered_set<const osg::Object*> seen;
};
