/*
 * Holds the process-wide configuration, created and filled with defaults on the first getInstance,
 * and tells registered change handlers when a layer is shown or hidden. Visible layers start
 * empty; addLayer and removeLayer keep that list free of duplicates and notify only on a real
 * change, in the order the handlers were added.
 */
#include "omvilib/base/omviconfig.h"

#include <algorithm>

#include "omvilib/base/gpstrack.h"

// The default handlers ignore the change, so a subclass overrides only what it needs.
void OmviConfigChangeHandlers::onAddLayer(const std::string&) {}
void OmviConfigChangeHandlers::onRemoveLayer(const std::string&) {}

OmviConfig* OmviConfig::instance = nullptr;

OmviConfig::OmviConfig() = default;
OmviConfig::~OmviConfig() = default;

// load runs once, right after construction; later calls return the same object.
OmviConfig* OmviConfig::getInstance() {
    if (!instance) {
        instance = new OmviConfig();  // lives until the process ends
        instance->load();
    }
    return instance;
}

void OmviConfig::load() {
    static constexpr float defaultFarPlane = 50000;
    fUseCompiledQuads = false;
    for (const char* name : {"buildings", "places", "weather", "restaurants", "models",
                             "surface-flood-mali-graben-1d-200-10", "vectors-flood-mali-graben-2d"}) {
        aLayers.push_back(name);
    }
    floodPath = ".";
    farPlane = defaultFarPlane;
    fogSize = 0;
    defaultDetailLevelSet = 0;
}

bool OmviConfig::addLayer(const std::string& name) {
    if (std::find(vLayers.begin(), vLayers.end(), name) != vLayers.end()) return false;
    vLayers.push_back(name);
    fireAddLayerChange(name);
    return true;
}

bool OmviConfig::removeLayer(const std::string& name) {
    auto it = std::find(vLayers.begin(), vLayers.end(), name);
    if (it == vLayers.end()) return false;
    vLayers.erase(it);
    fireRemoveLayerChange(name);
    return true;
}

void OmviConfig::addChangeHandlers(OmviConfigChangeHandlers* handlers) { changeHandlers.push_back(handlers); }

void OmviConfig::fireAddLayerChange(const std::string& name) {
    for (auto& h : changeHandlers) h->onAddLayer(name);
}

void OmviConfig::fireRemoveLayerChange(const std::string& name) {
    for (auto& h : changeHandlers) h->onRemoveLayer(name);
}

GpsTrack* OmviConfig::getStartTrack() const { return startTrack.get(); }
// The track is held by reference count, so the configuration keeps it alive until it is replaced.
void OmviConfig::setStartTrack(GpsTrack* track) { startTrack = track; }
