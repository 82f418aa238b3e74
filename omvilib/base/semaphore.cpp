/*
 * Keeps the counter under an OpenThreads mutex, with the condition waking waiters whenever post
 * raises it.
 */
#include "omvilib/base/semaphore.h"

int Semaphore::wait() {
    if (semMutex.lock() != 0) return -1;
    // Rechecks after each wake, since another waiter may have taken the count first.
    while (counter == 0) {
        if (condition.wait(&semMutex) != 0) {
            semMutex.unlock();
            return -1;
        }
    }
    --counter;
    semMutex.unlock();
    return 0;
}

int Semaphore::trywait() {
    if (semMutex.lock() != 0) return -1;
    const bool taken = counter > 0;
    if (taken) --counter;
    semMutex.unlock();
    return taken ? 0 : -1;
}

int Semaphore::post() {
    if (semMutex.lock() != 0) return -1;
    ++counter;
    const int signalled = condition.signal();
    semMutex.unlock();
    return signalled == 0 ? 0 : -1;
}
