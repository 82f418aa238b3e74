#include "support/log_lines.h"

#include <sstream>

int countLinesStartingWith(const std::string& text, const std::string& prefix) {
    std::istringstream in(text);
    int count = 0;
    for (std::string line; std::getline(in, line);)
        if (line.compare(0, prefix.size(), prefix) == 0) ++count;
    return count;
}
