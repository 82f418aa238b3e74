#pragma once

// The bytes of this process's memory that are resident, from /proc/self/statm; 0 when unknown.
long residentBytes();
