#include "support/wine_viewer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <vector>

#include "support/process.h"

std::string windowsViewerProgram() {
    const char* program = std::getenv("OMVI_WINDOWS_VIEWER");
    return program ? program : "";
}

namespace {

// A Windows program and its arguments, run through scripts/wine-run.sh.
std::vector<std::string> underWine(const std::vector<std::string>& programAndArgs) {
    std::vector<std::string> argv = {"/bin/sh", std::string(OMVI_SOURCE_DIR) + "/scripts/wine-run.sh"};
    argv.insert(argv.end(), programAndArgs.begin(), programAndArgs.end());
    return argv;
}

}  // namespace

ViewerCommand windowsViewerCommand() { return {underWine({windowsViewerProgram()}), {}}; }

std::string windowsPath(const std::string& linuxPath) {
    std::string path = "Z:" + linuxPath;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string wineTempDirectory() {
    const char* env = std::getenv("WINEPREFIX");
    const std::string prefix = env ? env : "";
    // Wine itself answers: a new prefix's registry reaches user.reg only when the shared server next saves it, and
    // the folder's name differs between wine versions.
    std::string answer = runProcess(underWine({"cmd", "/c", "echo", "%TEMP%"})).out;
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
    if (answer.compare(0, 2, "C:") != 0) return "";
    std::string path = answer.substr(2);
    std::replace(path.begin(), path.end(), '\\', '/');
    return prefix + "/drive_c" + path;
}
