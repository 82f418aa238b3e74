/*
 * Reads this process's current and peak resident memory from files under /proc/self.
 */
#include "support/resident_memory.h"

#include <unistd.h>

#include <cstdio>

long residentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        // statm gives sizes in pages, total first and resident second; for example 300 resident
        // pages of 4096 bytes give 1228800.
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * sysconf(_SC_PAGESIZE);
}

long peakResidentBytes() {
    long kb = 0;
    if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, f))
            if (std::sscanf(line, "VmHWM: %ld kB", &kb) == 1) break;
        std::fclose(f);
    }
    // VmHWM is in kilobytes; a missing file or line leaves 0.
    return kb * 1024;
}
