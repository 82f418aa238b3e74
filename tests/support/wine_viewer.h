#pragma once

#include <string>

#include "support/viewer_run.h"

// The Windows viewer under wine64, for the tests of the Windows build that run on Linux: scripts/test-windows.sh
// names the program in OMVI_WINDOWS_VIEWER and the wine prefix in WINEPREFIX.

// The program, or an empty string when none is named.
std::string windowsViewerProgram();
// Starts the program through scripts/wine-run.sh.
ViewerCommand windowsViewerCommand();
// The Windows name of a Linux path: wine's drive Z: is the root, with backslashes.
std::string windowsPath(const std::string& linuxPath);
// The Linux path of the folder that GetTempPathW reports in the wine prefix (asked of wine); empty when unknown.
std::string wineTempDirectory();
