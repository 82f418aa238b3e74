#pragma once

#include <osg/Group>
#include <osg/ref_ptr>
#include <string>

#include "loaders/zdl/zdlloader.h"
#include "omvilib/storage/resourcebag.h"
#include "omvilib/world/world.h"
#include "support/recordingloader.h"
#include "support/tempdir.h"

class WorldStorage;

// Loads ZDL documents written into a temporary directory through the real loader and its plug-ins, over a test
// world of 1000 m tiles from `origin` whose terrain lies at `terrainZ` (see makeTestWorld). Without the resource
// bag the plug-ins get no fonts and no models (font look-ups leave the font library's caches to the sanitizers).
class ZDLDocuments {
public:
    explicit ZDLDocuments(float terrainZ = 300, WorldStorage* storage = nullptr, bool withBag = true,
                          const osg::Vec2d& origin = osg::Vec2d());

    // The layer's group for "<objects>" + objects + "</objects>", or null; `log` receives what was logged.
    osg::ref_ptr<osg::Group> load(const std::string& objects, std::string* log = nullptr);
    // The same for a whole document file.
    osg::ref_ptr<osg::Group> loadFile(const std::string& fileName, std::string* log = nullptr);

    World* getWorld() const { return world.get(); }
    ResourceBag bag;

private:
    TempDir dir;
    RecordingLoader dataLoader;
    osg::ref_ptr<World> world;
    ZDLLoader loader;
    LayerLoaderContext ctx;
};

// Runs one update traversal over the node.
void runUpdate(osg::Node* node);
