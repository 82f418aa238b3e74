#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <osg/Geode>
#include <osg/Group>
#include <osg/MatrixTransform>
#include <osg/PositionAttitudeTransform>
#include <osg/Timer>
#include <osg/Vec3>
#include <osg/Viewport>
#include <osg/ref_ptr>
#include <osgText/Text>
#include <string>

#include "omvilib/base/coords.h"

class World;
class ResourceBag;
class WorldStorage;

// The flat overlay of the 3D view, in window pixels with the origin at the lower left: a transient status
// line, an information panel, a map of the world's tiles with a cursor on the camera's tile, and a compass.
// Built on the start-up thread; updated on the main thread once a frame; setStatus from any thread.
class HUD : public osg::Group {
public:
    // A side of a tile on the grid of tile corners, from (u0, v0) to (u1, v1).
    struct Edge {
        int u0, v0, u1, v1;
    };
    using TileTest = std::function<bool(int u, int v)>;
    // How a status text takes the line.
    enum class StatusKind {
        Plain,     // at once, in place of what is shown (what the user's own key asked for)
        Outcome,   // what became of a job: each is shown in turn, never lost to another job's texts
        Progress,  // how far a job has come: only the latest counts, shown while no other text is held
    };
    // A plain or outcome text stays this long before an outcome or progress text takes its place, in milliseconds.
    static constexpr double statusHoldMs = 2500;
    // Outcomes waiting for the line beyond this many push the oldest waiting one out.
    static constexpr size_t maxWaitingOutcomes = 32;

    // The texts take the bag's font, read through the storage.
    HUD(osg::Viewport* viewport, World* world, ResourceBag* resourceBag, WorldStorage* storage);

    // Main thread, on every resize: re-places the panel, the map and the compass.
    void setViewport(osg::Viewport* _viewport);
    void updateTasks(int tasks);
    // speed in m/s; position: Gauss-Krueger x, y and the altitude, metres.
    void updatePosition(double speed, const osg::Vec3& position);
    // Turns the rose counter-clockwise by angle (radians) about its centre.
    void updateCompass(double angle);
    // Any thread: shows text for timeout seconds from the next frame on, or once the line is free for its kind; 0
    // posts nothing.
    void setStatus(const std::string& text, unsigned int timeout, StatusKind kind = StatusKind::Plain);
    // Main thread, once a frame: shows a posted status or removes an expired one.
    void updateStatus();
    // The same at a given time of the HUD's timer, in milliseconds.
    void updateStatusAt(double nowMs);
    // The world point under a map pixel (HUD pixel coordinates), kept within the world.
    Coords::GaussKr map2world(float mapX, float mapY) const;

    // The outline of the world's tiles in map pixels, from the lower-left corner of its tile rectangle.
    // Returns the number of vertices appended.
    static int getWorldEdgeVertices(World* world, float mapQuadSize, osg::Vec3Array* vertices);
    // The same over tiles (u, v) in [llU, urU] x [llV, urV] for which hasTile answers true. Closes one loop
    // and stops when no remaining edge continues it (separate pieces or holes).
    static int getEdgeVertices(int llU, int llV, int urU, int urV, const TileTest& hasTile, float mapQuadSize,
                               osg::Vec3Array* vertices);

    const osgText::Text* getTextTasks() const { return textTasks; }
    const osgText::Text* getTextGaussKr() const { return textGaussKr; }
    const osgText::Text* getTextLatLon() const { return textLatLon; }
    const osgText::Text* getTextSpeedAlt() const { return textSpeedAlt; }
    const osgText::Text* getTextWorld() const { return textWorld; }
    const osgText::Text* getStatusText() const { return statusText.get(); }
    bool isStatusVisible() const { return statusVisible; }
    const osg::PositionAttitudeTransform* getMapPosition() const { return mapPosition; }
    const osg::PositionAttitudeTransform* getMapCursor() const { return mapCursorTransform; }
    const osg::PositionAttitudeTransform* getCompassPosition() const { return compassPosition; }
    const osg::PositionAttitudeTransform* getTextPosition() const { return textPosition; }
    const osg::MatrixTransform* getCompassRose() const { return orientationTransform; }
    double getMapDim() const { return mapDim; }

protected:
    ~HUD() override;

private:
    // Construction steps.
    void createStatusBar(osgText::Font* font);
    void createMap();
    void createInfoDisplay(osgText::Font* font);
    void createCompass();
    void updateTextPosition();

    osg::ref_ptr<osg::Viewport> viewport;
    osg::ref_ptr<World> world;
    osg::Timer timer;
    osg::PositionAttitudeTransform* mapCursorTransform = nullptr;
    float mapQuadSize = 0.5f;
    double mapDim = 0;
    osg::MatrixTransform* orientationTransform = nullptr;
    osg::Geode* textGeode = nullptr;
    osgText::Text* textGaussKr = nullptr;
    osgText::Text* textLatLon = nullptr;
    osgText::Text* textWorld = nullptr;
    osgText::Text* textSpeedAlt = nullptr;
    osgText::Text* textTasks = nullptr;
    osg::PositionAttitudeTransform* textPosition = nullptr;
    osg::PositionAttitudeTransform* mapPosition = nullptr;
    osg::PositionAttitudeTransform* compassPosition = nullptr;
    osg::ref_ptr<osgText::Text> statusText;
    osg::Geode* statusGeode = nullptr;
    double statusTimeout = 0;
    bool statusVisible = false;
    double statusBarFontSize = 10;
    struct PostedStatus {
        std::string text;
        unsigned int timeout;
        StatusKind kind;
    };
    void showStatus(const PostedStatus& status, double nowMs);

    std::mutex statusMutex;
    std::deque<PostedStatus> waitingOutcomes;
    std::optional<PostedStatus> latestPlain, latestProgress;
    StatusKind shownKind = StatusKind::Plain;
    double shownAtMs = 0;
};
