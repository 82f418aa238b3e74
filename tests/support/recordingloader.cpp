/*
 * Keeps load tasks in two lists. pushTask stamps each with the loader's storage and queues it,
 * loadAll runs them in push order and moves them to finished, and popTask hands finished ones back
 * first in, first out.
 */
#include "support/recordingloader.h"

// Every task still held, run or not, is deleted with the loader.
RecordingLoader::~RecordingLoader() { purge(); }

void RecordingLoader::pushTask(LoaderTask* task) {
    task->setStorage(storage);
    pushed.push_back(task);
}

LoaderTask* RecordingLoader::popTask() {
    // Answers null when nothing is finished, as before loadAll runs.
    if (finished.empty()) return nullptr;
    LoaderTask* task = finished.front();
    finished.pop_front();
    return task;
}

void RecordingLoader::dropPushed() {
    for (LoaderTask* task : pushed) delete task;
    pushed.clear();
}

void RecordingLoader::purge() {
    dropPushed();
    for (LoaderTask* task : finished) delete task;
    finished.clear();
    ++purges;
}

void RecordingLoader::loadAll() {
    for (LoaderTask* task : pushed) {
        task->load();
        finished.push_back(task);
    }
    pushed.clear();
}
