#include "support/wine_viewer.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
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
    const char* prefix = std::getenv("WINEPREFIX");
    const passwd* user = getpwuid(getuid());
    return std::string(prefix ? prefix : "") + "/drive_c/users/" + (user ? user->pw_name : "") + "/AppData/Local/Temp";
}
