#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

// A child process that runs while the test talks to it; its standard output and error go to files.
// The destructor kills it if it still runs.
class BackgroundProcess {
public:
    // env: extra "NAME=value" entries. outFile and errFile receive the child's standard output and error.
    BackgroundProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                      const std::string& outFile, const std::string& errFile);
    ~BackgroundProcess();
    BackgroundProcess(const BackgroundProcess&) = delete;
    BackgroundProcess& operator=(const BackgroundProcess&) = delete;

    bool started() const { return pid > 0; }
    pid_t getPid() const { return pid; }
    // Whether the child still runs (it has not been reaped).
    bool running();
    // Waits up to timeoutSeconds for the child to end; its exit status 0-255, or -1 when it did not exit
    // normally or is still running.
    int wait(double timeoutSeconds);
    // Sends a signal to a running child.
    void signal(int sig);
    // The child's peak resident memory in kB so far (its VmHWM while it runs, its maximum resident set once it
    // ended), or -1 when unknown.
    long peakMemoryKb();
    // The running child's resident memory in kB now (its VmRSS), or -1 when unknown.
    long residentMemoryKb();

private:
    // A field of the running child's /proc status in kB, or -1.
    long statusFieldKb(const std::string& field);

    pid_t pid = -1;
    int status = -1;
    bool reaped = false;
    long reapedPeakKb = -1;
};

// Waits up to timeoutSeconds until the file holds the text; true when it does.
bool waitForFileText(const std::string& path, const std::string& text, double timeoutSeconds);
