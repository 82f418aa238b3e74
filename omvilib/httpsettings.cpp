/*
 * Reads the HTTP client and cache limits from environment variables. Each setting keeps its
 * default from HttpLimits or CacheLimits when its variable is unset or rejected, and a rejected
 * value is logged with the accepted range.
 */
#include "httpsettings.h"

#include <cerrno>
#include <cstdlib>

#include "pathcheck.h"
#include "xputils.h"

namespace {

constexpr long longestSeconds = 24 * 3600;
constexpr long largestBodyMegabytes = 4096;
constexpr long largestCacheMegabytes = 1L << 24;
constexpr int megabyteShift = 20;

// The whole number in the variable, or fallback when it is unset or not a number from 1 to highest.
long settingFromEnvironment(const char* variable, const char* unit, long highest, long fallback) {
    const char* text = std::getenv(variable);
    if (!text) return fallback;
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // Rejected: empty text, trailing characters such as "30s", overflow of long, 0 or less, and
    // values above highest.
    if (end == text || *end != '\0' || errno == ERANGE || value <= 0 || value > highest) {
        logMessage(LOG_WARNING, "Ignored %s='%s': not a number of %s from 1 to %ld.", variable,
                   printableName(text).c_str(), unit, highest);
        return fallback;
    }
    return value;
}

int64_t megabytesFromEnvironment(const char* variable, long highest, int64_t fallbackBytes) {
    // Sizes are set in mebibytes: the byte default is shifted down by 20 and the result back up.
    // The value is widened to 64 bits first, so 4096 becomes 4294967296 bytes without overflow; a
    // default that is not a whole number of mebibytes loses its remainder.
    return int64_t{settingFromEnvironment(variable, "mebibytes", highest,
                                          static_cast<long>(fallbackBytes >> megabyteShift))}
           << megabyteShift;
}

}  // namespace

HttpLimits httpLimitsFromEnvironment() {
    HttpLimits limits;
    limits.deadline = std::chrono::seconds(
        settingFromEnvironment("OMVI_HTTP_DEADLINE", "seconds", longestSeconds, HttpLimits::defaultDeadline.count()));
    limits.stallTimeout = std::chrono::seconds(
        settingFromEnvironment("OMVI_HTTP_STALL", "seconds", longestSeconds, HttpLimits::defaultStallTimeout.count()));
    limits.maxBodyBytes =
        megabytesFromEnvironment("OMVI_HTTP_MAX_BODY_MB", largestBodyMegabytes, HttpLimits::defaultMaxBodyBytes);
    return limits;
}

CacheLimits cacheLimitsFromEnvironment() {
    CacheLimits limits;
    limits.totalBytes =
        megabytesFromEnvironment("OMVI_CACHE_MAX_MB", largestCacheMegabytes, CacheLimits::defaultTotalBytes);
    limits.layerBytes =
        megabytesFromEnvironment("OMVI_HTTP_MAX_LAYER_MB", largestBodyMegabytes, CacheLimits::defaultLayerBytes);
    limits.modelBytes =
        megabytesFromEnvironment("OMVI_HTTP_MAX_MODEL_MB", largestBodyMegabytes, CacheLimits::defaultModelBytes);
    return limits;
}
