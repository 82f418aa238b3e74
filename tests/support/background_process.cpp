/*
 * Starts a child with fork and execv, sends its standard output and error to files and adds
 * environment entries, then lets the test poll, signal and wait for it. All reaping happens in
 * running(), which calls wait4 with WNOHANG and, once the child is gone, keeps its status and its
 * peak resident size from rusage. wait(), signal(), the memory queries and the destructor all go
 * through running(), so a reaped pid is neither signalled nor read. While the child runs, memory
 * figures come from its /proc status file.
 */
#include "support/background_process.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "support/tempdir.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto pollInterval = std::chrono::milliseconds(50);

Clock::time_point deadlineAfter(double seconds) {
    // Seconds are truncated to whole milliseconds, e.g. 0.0505 s gives 50 ms.
    return Clock::now() + std::chrono::milliseconds(static_cast<long>(seconds * 1000));
}

}  // namespace

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                                     const std::string& outFile, const std::string& errFile) {
    // In the parent, pid is the child's, or -1 when fork failed; started() tells which, and the
    // parent returns at once.
    pid = fork();
    if (pid != 0) return;
    const int out = open(outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // A failed open ends the child with 127, the same status as a failed exec; _exit skips the
    // exit handlers and stdio buffers copied from the parent.
    if (out < 0 || err < 0) _exit(127);
    dup2(out, 1);
    dup2(err, 2);
    close(out);
    close(err);
    // Entries without '=' are skipped; the value is everything after the first '=', so it may
    // itself hold '='.
    for (const auto& entry : env) {
        const size_t eq = entry.find('=');
        if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // execv does no PATH search, so argv[0] must be a path to the program.
    execv(args[0], args.data());
    _exit(127);
}

BackgroundProcess::~BackgroundProcess() {
    // Waiting after SIGKILL reaps the child, so no zombie outlives the object.
    if (running()) {
        kill(pid, SIGKILL);
        wait(10);
    }
}

bool BackgroundProcess::running() {
    if (pid <= 0 || reaped) return false;
    rusage usage{};
    // On Linux ru_maxrss is in kB, the unit the /proc fields use.
    if (wait4(pid, &status, WNOHANG, &usage) == pid) {
        reaped = true;
        reapedPeakKb = usage.ru_maxrss;
    }
    return !reaped;
}

long BackgroundProcess::statusFieldKb(const std::string& field) {
    // The field is matched as a line prefix such as "VmHWM:"; strtol skips the spaces and stops at
    // " kB". It returns -1 when the file or the field is missing.
    std::ifstream statusFile("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(statusFile, line);)
        if (line.compare(0, field.size(), field) == 0) return std::strtol(line.c_str() + field.size(), nullptr, 10);
    return -1;
}

long BackgroundProcess::peakMemoryKb() {
    // Once reaped, the /proc entry is gone, so the rusage peak kept by running() is used.
    if (!running()) return reapedPeakKb;
    return statusFieldKb("VmHWM:");
}

long BackgroundProcess::residentMemoryKb() { return running() ? statusFieldKb("VmRSS:") : -1; }

int BackgroundProcess::wait(double timeoutSeconds) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    while (running() && Clock::now() < deadline) std::this_thread::sleep_for(pollInterval);
    if (!reaped) return -1;
    // Both a timeout and a death by signal give -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BackgroundProcess::signal(int sig) {
    // Checking first keeps the signal from reaching a reaped pid that may already belong to
    // another process.
    if (running()) kill(pid, sig);
}

bool waitForFileText(const std::string& path, const std::string& text, double timeoutSeconds) {
    const auto deadline = deadlineAfter(timeoutSeconds);
    // The whole file is read again on each poll; true as soon as the text appears, even on the
    // first read.
    while (readFile(path).find(text) == std::string::npos) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(pollInterval);
    }
    return true;
}
