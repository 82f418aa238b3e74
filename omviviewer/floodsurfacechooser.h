#pragma once

#include <memory>
#include <osg/Node>
#include <osg/ref_ptr>
#include <string>

#include "backgroundjob.h"
#include "floodsections.h"
#include "progressstatus.h"

class LocalScene;

// What the flood-data panel shows: the surface of one section and flow range under the configuration's flood
// path, absolute (all of it water, drawn just above the terrain's models where they lie over it) or as depths
// draped on the terrain; at most one surface at a time. A range without data, or
// whose file cannot be read, shows nothing and says so in the status line. Surfaces are read and built off the
// GUI thread; the one chosen last is shown once poll finds it read. GUI thread.
class FloodSurfaceChooser {
public:
    static constexpr double flightSeconds = 5.0;

    explicit FloodSurfaceChooser(LocalScene& scene);
    // Cancels the readings all at once and waits until they have stopped.
    ~FloodSurfaceChooser();
    FloodSurfaceChooser(const FloodSurfaceChooser&) = delete;
    FloodSurfaceChooser& operator=(const FloodSurfaceChooser&) = delete;

    // A section by name ("/" or an unknown name for none): its first range is chosen, its surface shown and
    // the camera flies to it. The section's ranges, empty for none.
    const std::vector<const char*>& chooseSection(const std::string& name);
    // A range of the chosen section by index (-1 for none); the camera stays.
    void chooseRange(int index);
    // Depths draped on the terrain instead of the absolute surface; the camera stays.
    void setRelative(bool on);

    // Often, at idle times: shows the surface chosen last once it has been read, and says how far its reading has
    // come meanwhile.
    void poll();
    // Waits up to seconds for the surface chosen last to be read, then polls; whether it was read (or none is
    // being read).
    bool settle(double seconds);

    osg::Node* getCurrent() const { return current.get(); }
    // The jobs of the readings still running (those chosen away from too), for the window to stop as it closes
    // (stopJobsWithin).
    std::vector<BackgroundJob*> runningJobs() const;

private:
    // A surface being read; its job writes the node, which outlives the job.
    struct Reading {
        std::string path, what;
        bool fly = false;
        std::shared_ptr<osg::ref_ptr<osg::Node>> surface;
        std::unique_ptr<BackgroundJob> job;
        ProgressStatus status;
    };

    void show(bool fly);
    void finishReading();

    LocalScene& scene;
    const FloodSection* section = nullptr;
    int range = -1;
    bool relative = false;
    osg::ref_ptr<osg::Node> current;
    std::unique_ptr<Reading> reading;
    // Readings chosen away from, cancelled, until their threads end.
    std::vector<std::unique_ptr<BackgroundJob>> abandoned;
};
