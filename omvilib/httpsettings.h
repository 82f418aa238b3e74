#pragma once

#include "omvilib/httpclient.h"

// The limits of the storage cache's requests, from the environment: OMVI_HTTP_DEADLINE (seconds of a whole request),
// OMVI_HTTP_STALL (seconds a request may go without progress) and OMVI_HTTP_MAX_BODY_MB (mebibytes of one body). An
// unset variable gives the default; one that is not a whole number in range gives the default and a Warning.
HttpLimits httpLimitsFromEnvironment();
