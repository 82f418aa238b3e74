#pragma once

#include <OpenThreads/Thread>
#include <ctime>
#include <memory>
#include <osg/Fog>
#include <osg/FrameStamp>
#include <osg/Shape>
#include <osg/Timer>
#include <osg/Vec3>
#include <osg/Vec3d>
#include <osg/ref_ptr>
#include <string>
#include <vector>

#include "omvilib/world/worldupdatecallback.h"

class GpsTrack;
class LayerBuilder;
class LayerLoader;
class OmviUI;
class ResourceBag;
class SerDataLoader;
class Sun;
class SkyDome;
class World;
class WorldStorage;

// What the viewer's command line asks for, beside what goes straight into the configuration.
struct ViewerOptions {
    std::string storageUrl;
    std::string startTrackFile;
    int fps = 30;
    int viewWidth = 800;
    int viewHeight = 600;
    float rotationSpeed = 0;
    float translationSpeed = 0;
    float farPlane = 0;
    float fogSize = 0;
    std::string floodPath;
    time_t startTime = 0;
    std::string layers;
    int detailLevelSet = 0;
    bool hasStartGkr = false;
    float startGkrX = 0, startGkrY = 0;
    bool hasStartWgs84 = false;
    float startLatitude = 0, startLongitude = 0;
    float startAltitude = 0;  // NaN when not given
    std::vector<std::string> remainingArgs;
};

// Exit statuses of the command line.
constexpr int exitAfterHelp = 181;
constexpr int exitWrongCommandLine = 42;
// The largest view width and height: wider than any display (8K screens are 7680 pixels), within the viewport every
// OpenGL implementation in use draws, and still a frame the software renderer draws in a few hundred MB (one of
// 16384 x 16384 takes gigabytes and seconds). Larger views are refused on the command line.
constexpr int maxViewSize = 8192;

// Parses "YYYYMMDD-hhmm" as local time; logs a warning and keeps `now` when the text does not match.
time_t parseStartDate(const std::string& text, time_t now);

// Reads the command line. Returns -1 when the viewer should go on, else the exit status (help, wrong line),
// having printed the help or the errors on standard output.
int parseCommandLine(int argc, char** argv, ViewerOptions& options);

// Writes the options into the configuration and adds the requested layers.
void applyOptionsToConfig(const ViewerOptions& options);

// Adds each non-empty item of a comma-separated layer list to the visible layers.
void addLayersFromList(const std::string& list);

// Prints the effective configuration on standard output.
void printConfigurationReport();

// The viewer's main: command line, configuration, then the start sequence; returns the exit status.
int rozidarMain(int argc, char** argv);

// The name under which the viewer opens its world.
extern const char* const worldName;
// The title of the main window.
extern const char* const windowTitle;

// The start point: Gauss-Krueger x and y from --start-gkr, else from --start-wgs84 (latitude first), else the
// default point; z is the start altitude (NaN when none was given).
osg::Vec3d resolveStartPoint(const ViewerOptions& options);

// The start track: the points of a GPX file, whose first point with a position then becomes the start point, or
// the start point alone when there is no file, the file cannot be read or it holds no point with a position.
// problem: what the status line says of the file (it cannot be read, points were skipped), or empty.
osg::ref_ptr<GpsTrack> buildStartTrack(const std::string& gpxFile, osg::Vec3d& start, std::string& problem);

// A start track read from gpxFile must touch the world, the area of its coarse model: one with no point there
// logs a Warning naming the file and becomes the default start point at the usual height above the terrain
// (altitude NaN), which start then holds. What the status line says of it; empty when the track stays.
// Start-up thread, before the world is laid out.
std::string keepStartTrackInWorld(GpsTrack& track, const std::string& gpxFile, const osg::HeightField& coarse,
                                  osg::Vec3f& start);

// Linear fog over the last fogSize metres before the far plane; none when fogSize is not above 1 m.
osg::ref_ptr<osg::Fog> createFog(float fogSize, float farPlane);

// Calls update with the configured start time plus the frame's simulation time once more than period
// milliseconds of wall time have passed since the last call, while the world's automatic updates are on.
// Main thread, in the world's update traversal.
class TimedUpdater : public WorldUpdateHandler {
public:
    void handle(World* world, const osg::FrameStamp* frameStamp) override;
    // The same at a given tick of the scene library's timer.
    void handleAt(World* world, const osg::FrameStamp* frameStamp, osg::Timer_t now);

protected:
    explicit TimedUpdater(int period);
    virtual void update(time_t when) = 0;

private:
    int period;  // ms
    osg::Timer_t last = 0;
    osg::Timer timer;
};

// Moves the sun and sets its light for the simulation time.
class SunUpdater final : public TimedUpdater {
public:
    SunUpdater(Sun* sun, int period);

private:
    void update(time_t when) override;
    Sun* sun;
};

// Recolours the sky for the simulation time.
class SkyUpdater final : public TimedUpdater {
public:
    SkyUpdater(SkyDome* skyDome, int period);

private:
    void update(time_t when) override;
    SkyDome* skyDome;
};

// Builds the scene on a thread of its own and hands it to the user interface when the window is shown.
class StartupThread : public OpenThreads::Thread {
public:
    // storageUrl only names the storage in messages; startTrackFile is the GPX file of the start track, if any.
    StartupThread(const std::string& worldName, const osg::Vec3& base, WorldStorage* storage, OmviUI* ui,
                  const std::string& storageUrl, const std::string& startTrackFile);
    ~StartupThread() override;
    void run() override;

private:
    void buildScene();

    std::string worldName;
    osg::Vec3 base;
    WorldStorage* storage;
    OmviUI* ui;
    std::string storageUrl;
    std::string startTrackFile;
    // What the world and its update callback use for the rest of the process.
    std::unique_ptr<SerDataLoader> dataLoader;
    std::unique_ptr<ResourceBag> resourceBag;
    std::unique_ptr<LayerBuilder> layerBuilder;
    std::unique_ptr<LayerLoader> zdlLoader;
    std::unique_ptr<SunUpdater> sunUpdater;
    std::unique_ptr<SkyUpdater> skyUpdater;
};
