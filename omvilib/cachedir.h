#pragma once

#include <string>

// The directory of the local cache: "omvi-cache" under the temporary directory, created private to this user
// when missing. Its path, or "" after an ERROR entry when it cannot be created or is not a real directory that
// only this user can change.
// Linux: a symbolic link or another user's directory is refused; group and other permissions are removed.
// Windows: a reparse point (symbolic link, junction) is refused. The directory lies in the per-user temporary
// folder that GetTempPathW reports and inherits its access list, which keeps other users out; owner and mode
// are not checked there.
std::string openCacheDirectory();
