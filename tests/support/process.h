#pragma once

#include <string>
#include <vector>

// What a finished child process left behind.
struct ProcessResult {
    int exitStatus = -1;  // 0-255, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Path of a program built in this build tree (e.g. "quadstat").
std::string builtProgram(const std::string& name);

// Runs argv[0] with the arguments, extra "NAME=value" environment entries (and "-NAME" to unset one),
// and the given standard input; waits for it and returns its status and output. A child still running after
// timeoutSeconds is killed (exitStatus -1).
ProcessResult runProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                         const std::string& input = "", int timeoutSeconds = 120);
