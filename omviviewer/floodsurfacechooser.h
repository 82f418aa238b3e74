#pragma once

#include <osg/Node>
#include <osg/ref_ptr>
#include <string>

#include "floodsections.h"

class LocalScene;

// What the flood-data panel shows: the surface of one section and flow range under the configuration's flood
// path, absolute (all of it water, drawn just above the terrain's models where they lie over it) or as depths
// draped on the terrain; at most one surface at a time. A range without data, or
// whose file cannot be read, shows nothing and says so in the status line. GUI thread.
class FloodSurfaceChooser {
public:
    static constexpr double flightSeconds = 5.0;

    explicit FloodSurfaceChooser(LocalScene& scene);

    // A section by name ("/" or an unknown name for none): its first range is chosen, its surface shown and
    // the camera flies to it. The section's ranges, empty for none.
    const std::vector<const char*>& chooseSection(const std::string& name);
    // A range of the chosen section by index (-1 for none); the camera stays.
    void chooseRange(int index);
    // Depths draped on the terrain instead of the absolute surface; the camera stays.
    void setRelative(bool on);

    osg::Node* getCurrent() const { return current.get(); }

private:
    void show(bool fly);
    osg::ref_ptr<osg::Node> readSurface(const std::string& path) const;

    LocalScene& scene;
    const FloodSection* section = nullptr;
    int range = -1;
    bool relative = false;
    osg::ref_ptr<osg::Node> current;
};
