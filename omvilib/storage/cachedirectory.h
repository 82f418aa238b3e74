#pragma once

#include <string>

// The storage cache's folder trusts only what this user wrote into it.

// Makes dir the cache folder: creates it with mode 0700 when missing (one that another viewer makes at the same
// moment is checked as one found); refuses (ERROR, false) a path that is not a real directory owned by this user. A
// folder found open to others is made 0700 and emptied of everything that is not a regular file of this user's writable
// by this user alone; one that cannot be emptied so is refused. Part files (regular files named
// "<name>.part-<pid>-<n>") of processes that no longer run are removed. Main thread, at start-up.
bool prepareCacheDirectory(const std::string& dir);

// The same for one storage's folder inside the prepared cache directory, created without a Warning; any thread.
bool prepareStorageFolder(const std::string& dir);

// Whether path is a regular file of this user's. Anything else found there (a link, a folder, another's file) is
// removed with a Warning, so that the name is fetched anew.
bool isCachedFile(const std::string& path);

// Creates an empty new file of mode 0600 at path without following a link; false when something is there already.
bool createPrivateFile(const std::string& path);

// The name of a file being fetched into the cache by this process: "<name>.part-<pid>-<n>".
std::string partFileName(const std::string& name, unsigned n);
// Whether a file name is that of a file being fetched, by any process.
bool isPartFileName(const std::string& name);
