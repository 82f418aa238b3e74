#pragma once

#include <string>

// Writes all of bytes to fd, going on after interrupted and partial writes; false when fd takes no more.
bool writeAll(int fd, const std::string& bytes);
