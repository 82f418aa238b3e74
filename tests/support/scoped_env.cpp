/*
 * Saves a variable's earlier value, or that it was absent, in the constructor and puts it back in
 * the destructor.
 */
#include "support/scoped_env.h"

#include <cstdlib>

ScopedEnv::ScopedEnv(const std::string& name, const std::string& value) : name(name) {
    const char* old = std::getenv(name.c_str());
    wasSet = old != nullptr;
    if (old) saved = old;
    setenv(name.c_str(), value.c_str(), 1);
}

// A variable absent before is removed again rather than left set.
ScopedEnv::~ScopedEnv() {
    if (wasSet) {
        setenv(name.c_str(), saved.c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}
