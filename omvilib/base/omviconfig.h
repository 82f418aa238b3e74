#pragma once

#include <ctime>
#include <osg/Referenced>
#include <osg/ref_ptr>
#include <string>
#include <vector>

class GpsTrack;

// Told when a layer becomes visible or is hidden; called on the thread that changed the configuration.
class OmviConfigChangeHandlers : public osg::Referenced {
public:
    virtual void onAddLayer(const std::string& name);
    virtual void onRemoveLayer(const std::string& name);
};

// The process-wide configuration. Written on the main thread before other threads start;
// the layer lists change only on the GUI thread.
class OmviConfig {
public:
    static OmviConfig* getInstance();

    // Sets the built-in defaults.
    void load();

    // Makes a layer visible; false (and no listener called) when it is visible already.
    bool addLayer(const std::string& name);
    // Hides a layer; false (and no listener called) when it is not visible.
    bool removeLayer(const std::string& name);
    const std::vector<std::string>& getVisibleLayers() const { return vLayers; }
    const std::vector<std::string>& getAvailableLayers() const { return aLayers; }

    // Listeners are kept alive and cannot be removed; one added twice is called twice.
    void addChangeHandlers(OmviConfigChangeHandlers* handlers);
    void fireAddLayerChange(const std::string& name);
    void fireRemoveLayerChange(const std::string& name);

    bool useCompiledQuads() const { return fUseCompiledQuads; }
    std::string& getFloodPath() { return floodPath; }
    void setFloodPath(const std::string& path) { floodPath = path; }
    float getRotationSpeed() const { return rotSpeed; }
    void setRotationSpeed(float speed) { rotSpeed = speed; }
    float getTranslationSpeed() const { return trsSpeed; }
    void setTranslationSpeed(float speed) { trsSpeed = speed; }
    float getFarPlane() const { return farPlane; }
    void setFarPlane(float distance) { farPlane = distance; }
    float getFogSize() const { return fogSize; }
    void setFogSize(float size) { fogSize = size; }
    // The set index travels as a float and is stored truncated toward zero.
    float getDefaultDetailLevelSet() const { return static_cast<float>(defaultDetailLevelSet); }
    void setDefaultDetailLevelSet(float index) { defaultDetailLevelSet = static_cast<int>(index); }
    time_t getStartTime() const { return startTime; }
    void setStartTime(time_t time) { startTime = time; }
    GpsTrack* getStartTrack() const;
    void setStartTrack(GpsTrack* track);

private:
    OmviConfig();
    ~OmviConfig();

    static OmviConfig* instance;

    bool fUseCompiledQuads = false;
    std::vector<std::string> vLayers;
    std::vector<std::string> aLayers;
    float rotSpeed = 0;
    float trsSpeed = 0;
    float farPlane = 0;
    float fogSize = 0;
    int defaultDetailLevelSet = 0;
    time_t startTime = 0;
    osg::ref_ptr<GpsTrack> startTrack;
    std::string floodPath;
    std::vector<osg::ref_ptr<OmviConfigChangeHandlers>> changeHandlers;
};
