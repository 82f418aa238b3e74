#pragma once

#include <osg/Node>
#include <osg/ref_ptr>
#include <string>
#include <vector>

class LocalScene;

// The items of the local data list: the imports, newest first, then "Add new item...". GUI thread.
class LocalDataItems {
public:
    static constexpr const char* addNewLabel = "Add new item...";
    // A flight to an import ends this far above the centre of its bound, after this many seconds.
    static constexpr float flightHeight = 500;
    static constexpr double flightSeconds = 5.0;

    // The imports and the closing "Add new item...".
    size_t size() const { return imports.size() + 1; }
    const std::string& label(size_t index) const;
    // The imported node, or null for "Add new item..." (and an index beyond the list).
    osg::Node* node(size_t index) const;

    // Lists an import first.
    void add(const std::string& label, osg::Node* node);
    // Takes an import out of the list and its node out of the scene; false for "Add new item...".
    bool remove(size_t index, LocalScene& scene);
    // Flies to an import (or says in the status line that it lies outside the world); false for "Add new
    // item...", which asks for a new file instead.
    bool flyTo(size_t index, LocalScene& scene) const;

private:
    struct Import {
        std::string label;
        osg::ref_ptr<osg::Node> node;
    };
    std::vector<Import> imports;  // newest first
};
