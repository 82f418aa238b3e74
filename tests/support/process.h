#pragma once

#include <string>
#include <vector>

struct ProcessResult {
    int exitStatus = -1;  // the low eight bits the parent sees, or 128 + signal when the program was killed
    std::string out;      // standard output
    std::string err;      // standard error
};

// Runs a program with the given arguments (no shell), waits for it and captures both output streams.
ProcessResult runProcess(const std::string& program, const std::vector<std::string>& args);

// Path of a program built in this build tree (OMVI_BINARY_DIR/name).
std::string builtProgram(const std::string& name);
