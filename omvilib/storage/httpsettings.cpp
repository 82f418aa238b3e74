/*
 * Reads the HTTP and cache limits from environment variables. Each setting is bounded by a largest
 * value below and falls back to its type's default. Times are whole seconds, and sizes are given
 * in megabytes but stored in bytes.
 */
#include "omvilib/storage/httpsettings.h"

#include "omvilib/base/envsetting.h"

namespace {

// The upper bounds: a day for either time, 4096 MiB for one body and 2^24 MiB for the whole cache.
constexpr long longestSeconds = 24 * 3600;
constexpr long largestBodyMegabytes = 4096;
constexpr long largestCacheMegabytes = 1L << 24;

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
    // A layer or model cap is the size of one body, so it shares the body's largest bound rather
    // than the cache's.
    limits.layerBytes =
        megabytesFromEnvironment("OMVI_HTTP_MAX_LAYER_MB", largestBodyMegabytes, CacheLimits::defaultLayerBytes);
    limits.modelBytes =
        megabytesFromEnvironment("OMVI_HTTP_MAX_MODEL_MB", largestBodyMegabytes, CacheLimits::defaultModelBytes);
    return limits;
}
