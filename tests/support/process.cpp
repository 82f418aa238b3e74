/*
 * Runs a child program with pipes on its standard streams and collects what it prints. runProcess
 * makes three pipes and forks; the child wires them to descriptors 0, 1 and 2, applies the
 * environment edits of applyEnvironment and execs argv[0]. The parent writes the whole input at
 * once and closes the child's stdin, then polls stdout and stderr together until both reach end of
 * file or the deadline passes. It then reaps the child and records an exit status only when the
 * child exited normally.
 */
#include "support/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

extern char** environ;

// OMVI_BINARY_DIR is fixed at compile time; "quadstat" becomes that directory, a slash, then
// "quadstat".
std::string builtProgram(const std::string& name) { return std::string(OMVI_BINARY_DIR) + "/" + name; }

namespace {

// Entries apply in order, so a later entry for a name wins; "-HOME" unsets HOME, "A=b=c" sets A to
// "b=c" because only the first '=' splits, and an entry with neither '=' nor a leading '-' is
// ignored.
void applyEnvironment(const std::vector<std::string>& env) {
    for (const auto& entry : env) {
        if (!entry.empty() && entry[0] == '-') {
            unsetenv(entry.c_str() + 1);
        } else {
            const size_t eq = entry.find('=');
            if (eq != std::string::npos) setenv(entry.substr(0, eq).c_str(), entry.c_str() + eq + 1, 1);
        }
    }
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                         const std::string& input, int timeoutSeconds) {
    ProcessResult result;
    int outPipe[2], errPipe[2], inPipe[2];
    // On any pipe failure the result keeps exitStatus -1 and empty output.
    if (pipe(outPipe) != 0 || pipe(errPipe) != 0 || pipe(inPipe) != 0) return result;

    const pid_t pid = fork();
    if (pid < 0) return result;
    if (pid == 0) {
        dup2(inPipe[0], 0);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        // After dup2 the original ends are closed, so the child keeps these pipes only as 0-2; a
        // stray write end of outPipe would keep the parent from ever reading end of file.
        for (int fd : {inPipe[0], inPipe[1], outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
        // This runs in the child after fork, so the edits reach only the program being started and
        // not the test process.
        applyEnvironment(env);
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        // execv takes argv[0] as a path with no PATH search, so it must name the file, as
        // builtProgram gives.
        execv(args[0], args.data());
        // _exit skips the atexit handlers and stdio buffers copied from the parent; 127 marks a
        // program that could not be started.
        _exit(127);
    }
    // The parent drops the ends it does not use, so end of file on the output pipes follows the
    // child's own closing.
    close(inPipe[0]);
    close(outPipe[1]);
    close(errPipe[1]);
    if (!input.empty()) {
        ssize_t unused = write(inPipe[1], input.data(), input.size());
        (void)unused;
    }
    // Closing stdin even with no input lets a child that reads it see end of file at once.
    close(inPipe[1]);

    struct pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    // One deadline is shared by every poll; with 120 seconds the whole run, not each wait, is
    // limited to two minutes.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    int open = 2;
    while (open > 0) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        // Once the deadline passes the child is killed; waitpid below reaps it, and exitStatus
        // stays -1 since it did not exit normally.
        if (left.count() <= 0) {
            kill(pid, SIGKILL);
            break;
        }
        if (poll(fds, 2, static_cast<int>(left.count())) < 0) break;
        for (int i = 0; i < 2; ++i) {
            // POLLHUP and POLLERR are read too, so a closed pipe yields a read of 0 and is
            // retired.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                sinks[i]->append(buffer, n);
            } else {
                // Zero or an error ends that stream; a negative fd makes poll skip it, and open
                // counting down to 0 ends the loop.
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
            }
        }
    }
    // Closes the streams still open when the loop ended by timeout or a poll failure.
    for (auto& fd : fds) {
        if (fd.fd >= 0) close(fd.fd);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
    return result;
}
