#pragma once

#include <string>
#include <vector>

// Copies of a good file cut at every length below its own, and with single bits flipped in the first headerBytes
// bytes and at a spread of body bytes; readers must answer each with an error result or a value, never a crash.
std::vector<std::string> damagedCopies(const std::string& good, size_t headerBytes);
