/*
 * Keeps the list of imported items and drives the imports that fill it. startImport hands each
 * file to a BackgroundJob that writes its result into a shared LocalFileRead. poll, called again
 * and again on the GUI thread, shows progress for unfinished jobs and passes finished reads to
 * finishLocalImport, listing each node it returns. Any index at or past the imports stands for
 * "Add new item...", which label, node, remove and flyTo each check before touching the list.
 */
#include "localdataitems.h"

#include <osgDB/FileNameUtils>

#include "localscene.h"
#include "omvilib/base/xputils.h"

const std::string& LocalDataItems::label(size_t index) const {
    // The label is held in a static, so the reference returned stays valid after the call.
    static const std::string addNew = addNewLabel;
    return index < imports.size() ? imports[index].label : addNew;
}

osg::Node* LocalDataItems::node(size_t index) const {
    return index < imports.size() ? imports[index].node.get() : nullptr;
}

// Inserting at the front keeps index 0 as the latest import.
void LocalDataItems::add(const std::string& label, osg::Node* node) { imports.insert(imports.begin(), {label, node}); }

bool LocalDataItems::remove(size_t index, LocalScene& scene) {
    if (index >= imports.size()) return false;
    // The node is taken out of the scene while the list still holds its reference, before erase
    // drops it.
    scene.removeNode(imports[index].node.get());
    logMessage(LOG_INFO, "Removed %s from the local data", imports[index].label.c_str());
    imports.erase(imports.begin() + index);
    return true;
}

bool LocalDataItems::flyTo(size_t index, LocalScene& scene) const {
    if (index >= imports.size()) return false;
    scene.flyAbove(*imports[index].node, imports[index].label, flightHeight, flightSeconds);
    return true;
}

LocalDataItems::~LocalDataItems() {
    for (BackgroundJob* job : runningJobs()) job->cancel();
}

std::vector<BackgroundJob*> LocalDataItems::runningJobs() const {
    std::vector<BackgroundJob*> jobs;
    for (const RunningImport& import : running) jobs.push_back(import.job.get());
    return jobs;
}

void LocalDataItems::startImport(const std::string& path, LocalScene& scene) {
    RunningImport started;
    started.path = path;
    started.read = std::make_shared<LocalFileRead>();
    // The world outlives every import: the viewer keeps it until the process ends.
    World* world = scene.getWorld();
    // The lambda captures its own copy of the shared pointer, so the job writes into memory that
    // lives on even if this entry is erased first.
    started.job = std::make_unique<BackgroundJob>(
        [path, world, read = started.read](JobProgress& progress) { *read = readLocalFile(path, world, progress); });
    running.push_back(std::move(started));
}

bool LocalDataItems::poll(LocalScene& scene) {
    bool listed = false;
    // erase returns the next entry, so the iterator advances only for jobs still running.
    for (auto it = running.begin(); it != running.end();) {
        const std::string name = osgDB::getSimpleFileName(it->path);
        if (!it->job->done()) {
            const int percent = it->job->percent();
            // The text is shown only when the entry's ProgressStatus reports this percent as due,
            // not on every poll.
            if (it->status.due(percent))
                scene.showProgress("Importing " + name + ": " + std::to_string(percent) + " %");
            ++it;
            continue;
        }
        if (osg::ref_ptr<osg::Node> node = finishLocalImport(it->path, *it->read, scene)) {
            add(name, node.get());
            listed = true;
        }
        // A failed import is dropped as well; finishLocalImport has already put its reason in the
        // status line.
        it = running.erase(it);
    }
    return listed;
}

bool LocalDataItems::waitForRead(double seconds) const {
    // Only the oldest job is waited on. With none running, the answer is true at once.
    return running.empty() || running.front().job->waitUntilDone(seconds);
}
