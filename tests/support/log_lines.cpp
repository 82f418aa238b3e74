/*
 * Counts matching lines and non-overlapping substrings in a captured text, such as a log.
 */
#include "support/log_lines.h"

#include <sstream>

int countLinesStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) ++count;
    return count;
}

int countOccurrences(const std::string& text, const std::string& part) {
    int count = 0;
    // The next search starts after the whole match, so "aa" is counted twice in "aaaa" (at 0 and
    // at 2), not three times.
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}
