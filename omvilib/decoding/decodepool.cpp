#include "omvilib/decoding/decodepool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>

extern char** environ;
#endif

#include "omvilib/base/jobprogress.h"
#include "omvilib/decoding/pagepopulate.h"
#include "omvilib/decoding/pipewrite.h"

namespace {

using Clock = std::chrono::steady_clock;

#ifndef _WIN32
// How often the pool looks at a working helper's memory.
constexpr int watchIntervalMs = 20;
// How long a helper whose reply ended may take to end before it is killed.
constexpr int endWaitMs = 1000;
// A tile's texture crosses the reply pipe in a few writes, not in dozens of hand-overs between the processes (each
// a wait for the scheduler on a busy machine). The most a user may set without privileges.
constexpr int replyPipeBytes = 1 << 20;
// What one read of a reply takes at most into the pool's own buffer.
constexpr size_t replyBufferBytes = 4096;
// Where the helper finds the memory it shares with the pool.
constexpr int sharedPixelsFd = 3;
// Why a file whose job was cancelled has no reply.
constexpr const char* stoppedError = "its decoding was stopped";

std::string megabytes(int64_t bytes) { return std::to_string(bytes / DecodeLimits::megabyte) + " MB"; }

int64_t residentBytes(pid_t pid) {
    std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
    int64_t size = 0, resident = 0;
    if (!(statm >> size >> resident)) return 0;
    return resident * sysconf(_SC_PAGESIZE);
}

// The bytes the process has read so far (its file's and its requests', which are few); -1 where the system does
// not tell.
int64_t bytesRead(pid_t pid) {
    std::ifstream io("/proc/" + std::to_string(pid) + "/io");
    std::string field;
    int64_t value = 0;
    while (io >> field >> value)
        if (field == "rchar:") return value;
    return -1;
}

bool cancelled(const DecodeWatch& watch) { return watch.progress && watch.progress->cancelled(); }

// Tells the watching job how much of the file a helper has read since the file was sent to it.
class ReadProgress {
public:
    ReadProgress(const DecodeWatch& watch, pid_t pid)
        : watch(watch), pid(pid), start(watch.progress && watch.expectedBytes > 0 ? bytesRead(pid) : -1) {}
    void report() const {
        if (start < 0) return;
        const int64_t now = bytesRead(pid);
        if (now >= start)
            watch.progress->report(static_cast<double>(now - start) / static_cast<double>(watch.expectedBytes));
    }

private:
    const DecodeWatch& watch;
    const pid_t pid;
    const int64_t start;
};

std::string endReason(int status) {
    if (WIFEXITED(status)) return "ended with status " + std::to_string(WEXITSTATUS(status));
    if (!WIFSIGNALED(status)) return "ended";
    const int sig = WTERMSIG(status);
    if (sig == SIGXCPU) return "ran out of processor time";
    const char* name = strsignal(sig);
    return std::string("crashed (") + (name ? name : "signal " + std::to_string(sig)) + ")";
}
#endif

}  // namespace

#ifndef _WIN32

// One helper: its process and the pipes of its requests, its replies and its own output.
class HelperProcess {
public:
    ~HelperProcess() { stop(); }

    bool running() const { return pid > 0; }

    bool start(std::vector<std::string> argv, int64_t sharedBytes) {
        int requestPipe[2], replyPipe[2], outputPipe[2];
        if (pipe2(requestPipe, O_CLOEXEC) != 0) return false;
        if (pipe2(replyPipe, O_CLOEXEC) != 0) {
            closeBoth(requestPipe);
            return false;
        }
        if (pipe2(outputPipe, O_CLOEXEC) != 0) {
            closeBoth(requestPipe);
            closeBoth(replyPipe);
            return false;
        }
        const int sharedFd = shareMemory(sharedBytes);
        if (sharedFd >= 0) argv.insert(argv.end(), {"--shared-pixels", std::to_string(sharedPixelsFd)});
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, requestPipe[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, replyPipe[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, outputPipe[1], STDERR_FILENO);
        if (sharedFd >= 0) posix_spawn_file_actions_adddup2(&actions, sharedFd, sharedPixelsFd);
        std::vector<char*> args;
        for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        const int error = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(requestPipe[0]);
        close(replyPipe[1]);
        close(outputPipe[1]);
        if (sharedFd >= 0) close(sharedFd);
        requests = requestPipe[1];
        replies = replyPipe[0];
        output = outputPipe[0];
        fcntl(output, F_SETFL, O_NONBLOCK);
        // Where the system allows less, the pipe keeps its size.
        fcntl(replies, F_SETPIPE_SZ, replyPipeBytes);
        if (error != 0) {
            pid = -1;
            stop();
            return false;
        }
        return true;
    }

    // Kills the helper if it still runs and forgets it.
    void stop() {
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            pid = -1;
        }
        if (shared.bytes) munmap(const_cast<char*>(shared.bytes), shared.size);
        shared = SharedPixels();
        for (int* fd : {&requests, &replies, &output}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    // What became of the helper whose reply ended; it is gone afterwards.
    std::string ended() {
        int status = 0;
        for (int waited = 0; waited < endWaitMs; waited += watchIntervalMs) {
            if (waitpid(pid, &status, WNOHANG) == pid) {
                pid = -1;
                stop();
                return endReason(status);
            }
            poll(nullptr, 0, watchIntervalMs);
        }
        stop();
        return "ended its reply";
    }

    // Reads and counts what the helper wrote to its output; false once it passed the limit.
    bool drainOutput(int64_t limit) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(output, buffer, sizeof(buffer));
            if (n > 0) {
                written += n;
                if (written > limit) return false;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            return true;
        }
    }

    pid_t pid = -1;
    int requests = -1, replies = -1, output = -1;
    int64_t written = 0;  // output bytes of the current file
    SharedPixels shared;  // none where the system gives no such memory

private:
    // The file of a new shared memory of that size, mapped for reading here; -1 without one. Sealed at its size: a
    // helper that shrank it would end the pool's copy from it with a bus error.
    int shareMemory(int64_t bytes) {
        if (bytes <= 0) return -1;
        const int fd = memfd_create("omvidecode-pixels", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        if (fd < 0) return -1;
        void* at = MAP_FAILED;
        if (ftruncate(fd, bytes) == 0 && fcntl(fd, F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_SEAL) == 0)
            at = mmap(nullptr, static_cast<size_t>(bytes), PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
        if (at == MAP_FAILED) {
            close(fd);
            return -1;
        }
        shared.bytes = static_cast<const char*>(at);
        shared.size = static_cast<size_t>(bytes);
        touchPagesForReading(shared.bytes, shared.size);
        return fd;
    }

    static void closeBoth(int fds[2]) {
        close(fds[0]);
        close(fds[1]);
    }
};

DecodePool::DecodePool(std::vector<std::string> command, size_t helpers, const DecodeLimits& limits)
    : command([&] {
          command.insert(command.end(), {"--cpu-seconds", std::to_string(limits.cpuSeconds), "--memory-bytes",
                                         std::to_string(limits.memoryBytes)});
          return command;
      }()),
      helpers(helpers < 1 ? 1 : helpers),
      limits(limits) {
    // A helper that died leaves its request pipe without a reader: the write must fail, not end the viewer.
    struct sigaction current {};
    if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL) signal(SIGPIPE, SIG_IGN);
}

DecodePool::~DecodePool() = default;

int DecodePool::startedHelpers() const {
    std::lock_guard<std::mutex> lock(mutex);
    return started;
}

std::unique_ptr<HelperProcess> DecodePool::acquire(const DecodeWatch& watch) {
    std::unique_lock<std::mutex> lock(mutex);
    const auto available = [this] { return !idle.empty() || created < helpers; };
    if (!watch.progress) freed.wait(lock, available);
    // A job may be cancelled while every helper works for others.
    while (!freed.wait_for(lock, std::chrono::milliseconds(watchIntervalMs), available))
        if (cancelled(watch)) return nullptr;
    if (idle.empty()) {
        ++created;
        return std::make_unique<HelperProcess>();
    }
    std::unique_ptr<HelperProcess> helper = std::move(idle.back());
    idle.pop_back();
    return helper;
}

void DecodePool::release(std::unique_ptr<HelperProcess> helper) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        idle.push_back(std::move(helper));
    }
    freed.notify_one();
}

DecodeReply DecodePool::decode(const DecodeRequest& request, const DecodeWatch& watch) {
    std::unique_ptr<HelperProcess> helper = acquire(watch);
    if (!helper) {
        DecodeReply stopped;
        stopped.stopped = true;
        stopped.error = stoppedError;
        return stopped;
    }
    DecodeReply reply = exchange(*helper, request, watch);
    release(std::move(helper));
    return reply;
}

DecodeReply DecodePool::exchange(HelperProcess& helper, const DecodeRequest& request, const DecodeWatch& watch) {
    DecodeReply reply;
    const std::string bytes = encodeDecodeRequest(request);
    // A helper that ended while idle is started again once.
    bool sent = false;
    for (int attempt = 0; attempt < 2 && !sent; ++attempt) {
        if (!helper.running()) {
            if (!helper.start(command, limits.sharedPixelBytes)) {
                reply.error = "the decoding helper " + command[0] + " cannot be started";
                return reply;
            }
            std::lock_guard<std::mutex> lock(mutex);
            ++started;
        }
        sent = writeAll(helper.requests, bytes);
        if (!sent) helper.stop();
    }
    if (!sent) {
        reply.error = "the decoding helper takes no request";
        return reply;
    }
    helper.written = 0;
    const ReadProgress progress(watch, helper.pid);
    const Clock::time_point deadline =
        Clock::now() + std::chrono::milliseconds(static_cast<int64_t>(limits.wallSeconds * 1000));
    std::string failure;
    bool stopped = false;
    // A file decoded within the first interval costs no look at the helper's memory.
    Clock::time_point nextWatch = Clock::now() + std::chrono::milliseconds(watchIntervalMs);
    const auto waitReadable = [&]() {
        for (;;) {
            if (cancelled(watch)) return stopped = true, false;
            const int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
            if (left <= 0) {
                char seconds[32];
                std::snprintf(seconds, sizeof(seconds), "%g", limits.wallSeconds);
                return failure = std::string("took longer than ") + seconds + " s", false;
            }
            pollfd fds[2] = {{helper.replies, POLLIN, 0}, {helper.output, POLLIN, 0}};
            const int ready =
                poll(fds, helper.output >= 0 ? 2 : 1, static_cast<int>(std::min<int64_t>(left, watchIntervalMs)));
            if (ready < 0 && errno != EINTR) return failure = "lost its pipes", false;
            if (fds[1].revents & POLLIN && !helper.drainOutput(limits.outputBytes))
                return failure = "wrote more than " + megabytes(limits.outputBytes) + " of output", false;
            if (fds[1].revents & (POLLHUP | POLLERR) && !(fds[1].revents & POLLIN)) {
                close(helper.output);
                helper.output = -1;
            }
            const Clock::time_point now = Clock::now();
            if (now >= nextWatch) {
                nextWatch = now + std::chrono::milliseconds(watchIntervalMs);
                if (residentBytes(helper.pid) > limits.memoryBytes)
                    return failure = "needed more than " + megabytes(limits.memoryBytes) + " of memory", false;
                progress.report();
            }
            if (fds[0].revents) return true;
        }
    };
    // The reply's small fields come out of one read of what the pipe holds; pixels go straight to their place.
    char buffer[replyBufferBytes];
    size_t begin = 0, end = 0;
    const auto take = [&](char*& to, size_t& n) {
        const size_t part = std::min(n, end - begin);
        std::memcpy(to, buffer + begin, part);
        begin += part;
        to += part;
        n -= part;
    };
    const ReadExact read = [&](char* to, size_t n) {
        take(to, n);
        while (n > 0) {
            if (!waitReadable()) return false;
            const bool direct = n >= sizeof(buffer);
            const ssize_t got = ::read(helper.replies, direct ? to : buffer, direct ? n : sizeof(buffer));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return failure = helper.ended(), false;
            if (direct) {
                to += got;
                n -= static_cast<size_t>(got);
                continue;
            }
            begin = 0;
            end = static_cast<size_t>(got);
            take(to, n);
        }
        return true;
    };
    std::string problem;
    if (readDecodeReply(read, request, helper.shared, reply, problem)) {
        if (helper.output >= 0 && !helper.drainOutput(limits.outputBytes)) helper.stop();
        return reply;
    }
    helper.stop();
    DecodeReply lost;
    lost.stopped = stopped;
    lost.error = stopped ? stoppedError
                         : "its decoding helper " + (failure.empty() ? "gave no reply (" + problem + ")" : failure);
    return lost;
}

#else

class HelperProcess {};

DecodePool::DecodePool(std::vector<std::string> command, size_t helpers, const DecodeLimits& limits)
    : command(std::move(command)), helpers(helpers), limits(limits) {}
DecodePool::~DecodePool() = default;
int DecodePool::startedHelpers() const { return 0; }
DecodeReply DecodePool::decode(const DecodeRequest&, const DecodeWatch&) {
    DecodeReply reply;
    reply.error = "decoding helpers are not built for this system";
    return reply;
}

#endif
