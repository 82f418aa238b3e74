/*
 * The constructor opens the answers file once, only when the variable is set and non-empty; each
 * next call then reads one line.
 */
#include "scriptedfilechoices.h"

#include <cstdlib>

ScriptedFileChoices::ScriptedFileChoices() {
    const char* file = std::getenv(variable);
    scripted = file && *file;
    if (scripted) answers.open(file);
}

bool ScriptedFileChoices::next(std::string& path) { return std::getline(answers, path) && !path.empty(); }
