#pragma once

#include <string>

// True when both paths name one existing file: the same path, a hard link or a symbolic link to it. Opening the
// second for writing would then empty the first.
bool isSameFile(const std::string& a, const std::string& b);
