#pragma once

#include <exception>
#include <string>

// The scene library's plug-ins throw (a failed allocation, a damaged file's length) and unwind through the registry.

// Logs the one ERROR of a read that threw, naming the file. Any thread.
void logFailedRead(const std::string& path, const std::exception_ptr& error);

// Runs read(); when it throws, logs the failure and gives the empty result (a null pointer). Any thread.
template <class Read>
auto readGuarded(const std::string& path, const Read& read) -> decltype(read()) {
    try {
        return read();
    } catch (...) {
        logFailedRead(path, std::current_exception());
    }
    return nullptr;
}
