/*
 * Serialises both calls on one mutex: failing and lastCause decide whether a failure is logged,
 * and unlogged counts the suppressed ones until succeeded resets it.
 */
#include "omvilib/base/repeatedwarning.h"

bool RepeatedWarning::shouldLog(const std::string& cause) {
    std::lock_guard<std::mutex> lock(mutex);
    if (failing && cause == lastCause) {
        ++unlogged;
        return false;
    }
    failing = true;
    lastCause = cause;
    return true;
}

unsigned RepeatedWarning::succeeded() {
    std::lock_guard<std::mutex> lock(mutex);
    const unsigned n = unlogged;
    failing = false;
    unlogged = 0;
    return n;
}
