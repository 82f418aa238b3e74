/*
 * Turns an exception captured from a plug-in's read into one logged error naming the file.
 */
#include "omvilib/decoding/guardedread.h"

#include <new>

#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"

void logFailedRead(const std::string& path, const std::exception_ptr& error) {
    std::string reason = "its reader failed";
    // Rethrowing recovers the exception's type: bad_alloc reads as out of memory, other standard
    // exceptions give their message.
    try {
        std::rethrow_exception(error);
    } catch (const std::bad_alloc&) {
        reason = "out of memory";
    } catch (const std::exception& e) {
        reason = e.what();
    } catch (...) {
    }
    logMessage(LOG_ERROR, "Cannot read file '%s': %s.", printableName(path).c_str(), printableName(reason).c_str());
}
