/*
 * Reads positive whole-number settings from the environment, warning and falling back on anything
 * outside 1 to highest. The mebibyte form converts its fallback to mebibytes and the result back
 * to bytes.
 */
#include "omvilib/base/envsetting.h"

#include <cerrno>
#include <cstdlib>

#include "omvilib/base/pathcheck.h"
#include "omvilib/base/xputils.h"

namespace {

constexpr int megabyteShift = 20;

}  // namespace

long settingFromEnvironment(const char* variable, const char* unit, long highest, long fallback) {
    const char* text = std::getenv(variable);
    if (!text) return fallback;
    // strtol reports overflow only through errno, so it is cleared first.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value <= 0 || value > highest) {
        logMessage(LOG_WARNING, "Ignored %s='%s': not a number of %s from 1 to %ld.", variable,
                   printableName(text).c_str(), unit, highest);
        return fallback;
    }
    return value;
}

// The fallback is truncated to whole mebibytes: 1.5 MiB falls back as 1 MiB.
int64_t megabytesFromEnvironment(const char* variable, long highest, int64_t fallbackBytes) {
    return int64_t{settingFromEnvironment(variable, "mebibytes", highest,
                                          static_cast<long>(fallbackBytes >> megabyteShift))}
           << megabyteShift;
}
