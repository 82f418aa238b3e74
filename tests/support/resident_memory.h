#pragma once

// The bytes of this process's memory that are resident, from /proc/self/statm; 0 when unknown.
long residentBytes();
// The most bytes of this process's memory that were resident at once so far (its VmHWM); 0 when unknown.
long peakResidentBytes();
