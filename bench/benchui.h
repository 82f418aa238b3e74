#pragma once

#include "omvilib/base/semaphore.h"
// What the interface holds must be complete where it goes.
#include "omviviewer/hud.h"
#include "omviviewer/obsviewer.h"
#include "omviviewer/omviui.h"
#include "omviviewer/rozidarmanipulator.h"

// The viewer's user interface without a toolkit: the benchmark plays the GUI thread, and learns from sceneReady
// that the start-up thread has handed the scene over.
class BenchUI : public OmviUI {
public:
    void setupViewer() override { sceneReady.post(); }
    int run() override { return 0; }
    Semaphore sceneReady;
};
