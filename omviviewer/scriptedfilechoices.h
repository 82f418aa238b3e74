#pragma once

#include <fstream>
#include <string>

// The answers an end-to-end test gives in place of the file dialog of the local data list: when the environment
// variable OMVI_TEST_CHOSEN_FILES names a file, each opening of the dialog takes its next line instead, an empty
// line (or the end of the file) standing for a cancelled dialog. Everything after the choice runs as for the
// dialog. GUI thread.
class ScriptedFileChoices {
public:
    static constexpr const char* variable = "OMVI_TEST_CHOSEN_FILES";

    ScriptedFileChoices();

    // Whether the environment names the answers.
    bool active() const { return scripted; }
    // The next answer into path; false for a cancelled dialog.
    bool next(std::string& path);

private:
    bool scripted = false;
    std::ifstream answers;
};
