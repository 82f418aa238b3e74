#include "support/decode_helpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "omvilib/decoding/outsidedecode.h"
#include "support/process.h"
#include "support/wait_until.h"

namespace {

// How often the gate is tried while the helper has not come to it.
constexpr std::chrono::milliseconds gateRetry{10};
// How long a test may hold a gated helper, in all.
constexpr double heldSeconds = 600;

int64_t sizeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? st.st_size : 0;
}

}  // namespace

std::vector<std::string> scriptHelper(const std::string& script) { return {"/bin/sh", "-c", script, "sh"}; }

// Each step is taken once the gate gave a line, and the helper then notes it in `taken`: a line written to the gate
// while the helper still holds it open from the step before would be lost with the FIFO's buffer when it closes.
GatedHelper::GatedHelper(const std::string& dir, const std::string& file, int parts)
    : gate(dir + "/gate"), taken(dir + "/taken"), parts(parts) {
    mkfifo(gate.c_str(), 0600);
    const int64_t part = (sizeOf(file) + parts - 1) / parts;
    const std::string step = "read _ < '" + gate + "'; echo >> '" + taken + "'; ";
    script = "i=0; while [ $i -lt " + std::to_string(parts) + " ]; do " + step + "dd if='" + file +
             "' of=/dev/null bs=" + std::to_string(part) + " skip=$i count=1 2>/dev/null; i=$((i + 1)); done; " + step +
             "exec '" + builtProgram("omvidecode") + "' \"$@\"";
}

DecodeLimits GatedHelper::limits() {
    DecodeLimits patient;
    patient.wallSeconds = heldSeconds;
    return patient;
}

bool GatedHelper::open(double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    // A FIFO opens for writing without waiting only once its reader has it open: until then, try again.
    for (;;) {
        const int fd = sizeOf(taken) == opened ? ::open(gate.c_str(), O_WRONLY | O_NONBLOCK) : -1;
        if (fd >= 0) {
            const bool written = write(fd, "go\n", 3) == 3;
            close(fd);
            ++opened;
            return written;
        }
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(gateRetry);
    }
}

int GatedHelper::openEachPartWatching(const std::function<int()>& shown, double seconds) {
    for (int part = 1; part <= parts; ++part) {
        const int before = shown();
        if (!open(seconds) || !waitUntil([&] { return shown() > before; }, seconds)) return part;
    }
    return 0;
}

ScopedDecodePool::ScopedDecodePool(std::vector<std::string> command, const DecodeLimits& limits) {
    installDecodePool(std::make_unique<DecodePool>(std::move(command), 1, limits));
}

ScopedDecodePool::~ScopedDecodePool() { installDecodePool(nullptr); }
