#include "support/wine_viewer.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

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
    // The user's TEMP as the prefix records it: wine 8 names users\<user>\Temp on C:, later ones AppData.
    std::ifstream registry(prefix + "/user.reg");
    const std::string key = "\"TEMP\"=\"C:";
    for (std::string line; std::getline(registry, line);) {
        if (line.compare(0, key.size(), key) != 0 || line.back() != '"') continue;
        std::string path = line.substr(key.size(), line.size() - key.size() - 1);
        path.erase(std::unique(path.begin(), path.end(), [](char a, char b) { return a == '\\' && b == '\\'; }),
                   path.end());
        std::replace(path.begin(), path.end(), '\\', '/');
        return prefix + "/drive_c" + path;
    }
    const passwd* user = getpwuid(getuid());
    return prefix + "/drive_c/users/" + (user ? user->pw_name : "") + "/AppData/Local/Temp";
}
