#pragma once

#include <ctime>
#include <osg/FrameStamp>
#include <osg/Timer>
#include <string>
#include <vector>

#include "omvilib/worldupdatecallback.h"

class Sun;
class SkyDome;
class World;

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

// The viewer's main: command line, configuration, then the start sequence.
int rozidarMain(int argc, char** argv);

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
