#pragma once

#include <string>
#include <vector>

#include "omvilib/world/layerset.h"

// Records "enter" and "leave" calls of the layer it is attached to.
class RecordingLayerHandler : public LayerEventHandlers {
public:
    void onEnter(LayerSet*, Layer*) override { events.push_back("enter"); }
    void onLeave(LayerSet*, Layer*) override { events.push_back("leave"); }
    std::vector<std::string> events;
};
