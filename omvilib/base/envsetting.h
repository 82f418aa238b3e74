#pragma once

#include <cstdint>

// Settings from the environment: an unset variable gives the fallback; one that is not a whole number from 1 to
// highest gives the fallback and a Warning naming the variable and the unit.
long settingFromEnvironment(const char* variable, const char* unit, long highest, long fallback);
// The same for a setting in mebibytes, in bytes.
int64_t megabytesFromEnvironment(const char* variable, long highest, int64_t fallbackBytes);
