#pragma once

#include <cstdint>

#include "omvilib/storage/httpclient.h"

// The limits of the storage cache's requests, from the environment: OMVI_HTTP_DEADLINE (seconds of a whole request),
// OMVI_HTTP_STALL (seconds a request may go without progress) and OMVI_HTTP_MAX_BODY_MB (mebibytes of one body). An
// unset variable gives the default; one that is not a whole number in range gives the default and a Warning.
HttpLimits httpLimitsFromEnvironment();

// What the storage cache keeps.
struct CacheLimits {
    static constexpr int64_t defaultTotalBytes = int64_t{1024} << 20;
    // A layer document of a dense town tile is a few hundred KiB.
    static constexpr int64_t defaultLayerBytes = int64_t{4} << 20;
    // Models and the images that layers and models name are small textured objects.
    static constexpr int64_t defaultModelBytes = int64_t{8} << 20;

    int64_t totalBytes = defaultTotalBytes;
    int64_t layerBytes = defaultLayerBytes;
    int64_t modelBytes = defaultModelBytes;
};

// The cache's limits from the environment, read like the HTTP limits: OMVI_CACHE_MAX_MB (mebibytes of all cached
// files), OMVI_HTTP_MAX_LAYER_MB (of one layer document) and OMVI_HTTP_MAX_MODEL_MB (of one model, image or model
// texture).
CacheLimits cacheLimitsFromEnvironment();
