#pragma once

#include <libxml/parser.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <memory>
#include <osg/Camera>
#include <osg/GraphicsContext>
#include <string>
#include <vector>

#include "bench/benchui.h"
#include "bench/picture.h"
#include "omvilib/decoding/decodepool.h"
#include "omvilib/decoding/outsidedecode.h"
#include "omvilib/decoding/readerallowlist.h"
#include "omvilib/storage/storage.h"
#include "omvilib/world/world.h"
#include "omviviewer/obsviewer.h"
#include "omviviewer/rozidar.h"

// The viewer's own stack on a storage, without the toolkit, drawing into a window of the display: the benchmark
// plays the GUI thread. The process is set up as the viewer's main sets it up (the XML parser, the reader allow-list,
// the decoding helpers found beside the program). One per process; the viewer's threads outlive it, so a benchmark
// that uses it ends with std::_Exit.
class BenchViewer {
public:
    BenchViewer(const std::string& storageDir, const osg::Vec3f& start, int width, int height, char* program)
        : processReady(setUpProcess()),
          storage(WorldStorage::createFromURL(worldName, storageDir)),
          thread(worldName, start, storage.get(), &ui, storageDir, "") {
        char* argv[] = {program, nullptr};
        ui.setup(1, argv, width, height, 0, 0, windowTitle, "", &thread);
        ui.startup();
        ui.postInitialized();
        ui.sceneReady.wait();
        gc = makeWindowContext(width, height);
        if (!gc.valid()) return;
        ObsViewer* viewer = ui.getViewer();
        viewer->getCamera()->setGraphicsContext(gc.get());
        viewer->getCamera()->setViewport(0, 0, width, height);
        viewer->setThreadingModel(osgViewer::Viewer::SingleThreaded);
        ui.setupUI();
        // The cameras of the sky and the HUD hang below the world node: they draw on whichever context draws it.
        World* world = ui.getWorld();
        for (unsigned i = 0; i < world->getNumChildren(); ++i)
            if (auto* camera = dynamic_cast<osg::Camera*>(world->getChild(i))) camera->setGraphicsContext(nullptr);
    }

    // False without a display to draw in.
    bool valid() const { return gc.valid(); }
    BenchUI& getUI() { return ui; }
    ObsViewer* getViewer() { return ui.getViewer(); }
    World* getWorld() { return ui.getWorld(); }

private:
    // Before the storage is opened, as in the viewer's main.
    static bool setUpProcess() {
        xmlInitParser();
        installReaderAllowList();
        installDecodePool(std::make_unique<DecodePool>(std::vector<std::string>{decodeHelperBesideProgram()},
                                                       DecodePool::defaultHelpers));
        return true;
    }

    bool processReady;
    osg::ref_ptr<WorldStorage> storage;
    BenchUI ui;
    StartupThread thread;
    osg::ref_ptr<osg::GraphicsContext> gc;
};

// How often a log file says that the world has converged: a benchmark that runs the stack with its standard error
// in a file learns from it when the world is at rest, draping work included.
inline int convergedCount(const std::string& logPath) {
    static const std::string converged = "The world has converged";
    std::ifstream in(logPath);
    const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    int n = 0;
    for (size_t at = log.find(converged); at != std::string::npos; at = log.find(converged, at + 1)) ++n;
    return n;
}
