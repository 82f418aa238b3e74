#pragma once

#include <sys/types.h>

// The peak resident memory of a running process in bytes (VmHWM of /proc/<pid>/status), or -1 when it cannot be
// read.
long long peakResidentBytes(pid_t pid);
