#pragma once

#include <memory>
#include <osg/Node>
#include <osg/ref_ptr>
#include <string>
#include <vector>

#include "backgroundjob.h"
#include "localimport.h"
#include "progressstatus.h"

class LocalScene;

// The items of the local data list: the imports, newest first, then "Add new item...". Files are read and built
// off the GUI thread, several at once if the user asks; an import gets its item once it is done. GUI thread.
class LocalDataItems {
public:
    static constexpr const char* addNewLabel = "Add new item...";
    // A flight to an import ends this far above the centre of its bound, after this many seconds.
    static constexpr float flightHeight = 500;
    static constexpr double flightSeconds = 5.0;

    LocalDataItems() = default;
    // Cancels the running imports all at once and waits until they have stopped.
    ~LocalDataItems();
    LocalDataItems(const LocalDataItems&) = delete;
    LocalDataItems& operator=(const LocalDataItems&) = delete;

    // The imports and the closing "Add new item...".
    size_t size() const { return imports.size() + 1; }
    const std::string& label(size_t index) const;
    // The imported node, or null for "Add new item..." (and an index beyond the list).
    osg::Node* node(size_t index) const;

    // Lists an import first.
    void add(const std::string& label, osg::Node* node);
    // Starts reading a file of the user's (path in UTF-8) over the scene's world.
    void startImport(const std::string& path, LocalScene& scene);
    // Shows in the status line how far each running import has come, and finishes those that are done: what they
    // imported goes into the scene and is listed first. Whether an item was listed. Often, at idle times.
    bool poll(LocalScene& scene);
    size_t importsRunning() const { return running.size(); }
    // The jobs of the running imports, oldest first, for the window to stop as it closes (stopJobsWithin).
    std::vector<BackgroundJob*> runningJobs() const;
    // Waits up to seconds for the oldest running import to be read; whether it has been (or none runs).
    bool waitForRead(double seconds) const;
    // Takes an import out of the list and its node out of the scene; false for "Add new item...".
    bool remove(size_t index, LocalScene& scene);
    // Flies to an import (or says in the status line that it lies outside the world); false for "Add new
    // item...", which asks for a new file instead.
    bool flyTo(size_t index, LocalScene& scene) const;

private:
    struct Import {
        std::string label;
        osg::ref_ptr<osg::Node> node;
    };
    // Read on its job's thread into read, which the job's thread shares: a job let go at the close writes into it
    // still.
    struct RunningImport {
        std::string path;
        std::shared_ptr<LocalFileRead> read;
        std::unique_ptr<BackgroundJob> job;
        ProgressStatus status;
    };
    std::vector<Import> imports;         // newest first
    std::vector<RunningImport> running;  // oldest first
};
