/*
 * Reads another process's peak resident size from the VmHWM line of its /proc status file, which
 * gives kilobytes.
 */
#include "support/process_memory.h"

#include <fstream>
#include <sstream>
#include <string>

namespace {

constexpr long long bytesPerKilobyte = 1024;

}  // namespace

long long peakResidentBytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) != 0) continue;
        std::istringstream fields(line.substr(6));
        long long kilobytes = -1;
        fields >> kilobytes;
        // Example: "VmHWM:   2048 kB" parses to 2048 and gives 2097152 bytes.
        return kilobytes < 0 ? -1 : kilobytes * bytesPerKilobyte;
    }
    // A process that is gone, or a status file without a VmHWM line, ends here with -1.
    return -1;
}
