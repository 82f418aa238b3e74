// What the viewer costs at rest: the real viewer on the demo world, camera still, no input, once the world has
// converged; the share of one core it uses (user and system time over wall time), at its default frame rate and
// at --fps 5. The goal is absolute: a viewer at rest should cost next to nothing, whatever its frame rate.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/goal.h"

namespace {

constexpr double restSeconds = 10;
constexpr double convergeTimeoutSeconds = 120;
constexpr double goalPercent = 5;
// Away from the village: no rain or explosion in view, only terrain, buildings and the sky.
const std::vector<std::string> viewArgs = {"--start-gkr",  "519500",        "80050",    "--start-altitude", "400",
                                           "--start-date", "20080615-1200", "--layers", "buildings,places"};

// User plus system time of a process, in seconds.
double cpuSeconds(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The fields after the command name, which may hold spaces, start after its closing parenthesis.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) return -1;
    unsigned long utime = 0, stime = 0;
    // state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    if (std::sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) !=
        2)
        return -1;
    return static_cast<double>(utime + stime) / sysconf(_SC_CLK_TCK);
}

// Starts the viewer with its standard error in a file; its pid, or -1.
pid_t startViewer(const std::string& logPath, const std::vector<std::string>& extra) {
    std::vector<std::string> args = {OMVI_VIEWER, "--storage", OMVI_DEMO_WORLD};
    args.insert(args.end(), viewArgs.begin(), viewArgs.end());
    args.insert(args.end(), extra.begin(), extra.end());
    std::fflush(nullptr);
    const pid_t pid = fork();
    if (pid != 0) return pid;
    if (!std::freopen(logPath.c_str(), "w", stderr) || !std::freopen("/dev/null", "w", stdout)) _exit(127);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
}

bool waitForConverged(const std::string& logPath, pid_t pid) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() < convergeTimeoutSeconds) {
        std::ifstream in(logPath);
        const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (log.find("The world has converged") != std::string::npos) return true;
        if (waitpid(pid, nullptr, WNOHANG) == pid) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Percent of a core used over restSeconds after convergence, or -1.
double restPercent(const std::vector<std::string>& extra) {
    char logPath[] = "/tmp/omvi-rest-bench-XXXXXX";
    const int fd = mkstemp(logPath);
    if (fd < 0) return -1;
    close(fd);
    const pid_t pid = startViewer(logPath, extra);
    double percent = -1;
    if (pid > 0 && waitForConverged(logPath, pid)) {
        // The frames that show the last tasks' results.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const double before = cpuSeconds(pid);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::duration<double>(restSeconds));
        const double after = cpuSeconds(pid);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (before >= 0 && after >= 0) percent = 100 * (after - before) / wall;
    }
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    unlink(logPath);
    return percent;
}

}  // namespace

int main() {
    int status = 0;
    const struct {
        const char* name;
        std::vector<std::string> args;
    } runs[] = {{"default frame rate", {}}, {"--fps 5", {"--fps", "5"}}};
    for (const auto& run : runs) {
        const std::string what = std::string("viewer at rest, ") + run.name + ", share of one core";
        const double percent = restPercent(run.args);
        if (percent < 0) {
            std::printf("viewer at rest, %s: did not converge\n", run.name);
            goalNotMeasured(what, "<=", goalPercent, "%");
            status = 1;
            continue;
        }
        goalAtMost(what, percent, goalPercent, "%");
    }
    return status;
}
