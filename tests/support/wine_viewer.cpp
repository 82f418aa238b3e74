#include "support/wine_viewer.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>

std::string windowsViewerProgram() {
    const char* program = std::getenv("OMVI_WINDOWS_VIEWER");
    return program ? program : "";
}

ViewerCommand windowsViewerCommand() {
    return {{"/bin/sh", std::string(OMVI_SOURCE_DIR) + "/scripts/wine-run.sh", windowsViewerProgram()}, {}};
}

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
    const std::string command = "/bin/sh '" + std::string(OMVI_SOURCE_DIR) + "/scripts/wine-run.sh' cmd /c echo %TEMP%";
    std::string answer;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[512];
        while (std::fgets(buffer, sizeof buffer, pipe)) answer += buffer;
        pclose(pipe);
    }
    while (!answer.empty() && std::isspace(static_cast<unsigned char>(answer.back()))) answer.pop_back();
    if (answer.compare(0, 2, "C:") != 0) return "";
    std::string path = answer.substr(2);
    std::replace(path.begin(), path.end(), '\\', '/');
    return prefix + "/drive_c" + path;
}
