#pragma once

#include <string>

// Number of lines of text that begin with prefix (for example the "ERROR" entries of a captured log).
int countLinesStartingWith(const std::string& text, const std::string& prefix);
// Number of times part occurs in text, without overlaps.
int countOccurrences(const std::string& text, const std::string& part);
