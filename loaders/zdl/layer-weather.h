#pragma once

#include <osg/Vec4d>
#include <string>

#include "zdlloader.h"

// State of one "weather" element: the weather of one cell, from attributes.
class LayerWeatherPluginContext : public ZDLLoaderPluginContext {
public:
    float rainDensity = 0;
    float cloudDensity = 0;
    osg::Vec4d rainColour;
    float size = 0;
    float x = 0;
    float y = 0;
};

// Starts rain in the tile while the camera is in it. Main thread.
class WeatherLayerEventHandlers : public LayerEventHandlers {
public:
    // Heavier rain makes the precipitation cells so small that drawing them would never end.
    static constexpr float maxRainDensity = 1.0f;

    WeatherLayerEventHandlers(float rainDensity, float cloudDensity)
        : rainDensity(rainDensity), cloudDensity(cloudDensity) {}

    // Adds one rain effect to the tile's group when the cell has rain.
    void onEnter(LayerSet* set, Layer* layer) override;
    // Removes the last rain effect of the tile's group, if any.
    void onLeave(LayerSet* set, Layer* layer) override;

    float getRainDensity() const { return rainDensity; }

private:
    float rainDensity;
    [[maybe_unused]] float cloudDensity;  // kept with the rain; nothing reads it yet
};

// The clouds of one cell, built once when the layer loads, and its rain.
class LayerWeatherPlugin : public ZDLLoaderPlugin {
public:
    LayerWeatherPlugin();
    const std::string& element() const override;
    ZDLLoaderPluginContext* createPluginContext() override { return new LayerWeatherPluginContext; }

private:
    static void startElement(void* userData, const xmlChar* name, const xmlChar** atts);
    // Worker thread.
    static void endElement(void* userData, const xmlChar* name);
};
