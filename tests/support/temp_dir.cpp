/*
 * Makes a fresh test directory with mkdtemp under TMPDIR, or /tmp when that is unset or empty,
 * removes it recursively on destruction, and reads and writes whole files as raw bytes.
 */
#include "support/temp_dir.h"

#include <ftw.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace {
// The nftw callback; a nonzero result from remove stops the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return std::remove(path); }
}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/omvi-test-XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so the pattern is copied into a writable
    // NUL-terminated buffer.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    if (mkdtemp(name.data())) dir = name.data();
}

TempDir::~TempDir() {
    // FTW_DEPTH visits a directory's entries before the directory itself, so each directory is
    // empty by the time it is removed; FTW_PHYS removes links instead of following them.
    if (!dir.empty()) nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string TempDir::file(const std::string& name) const { return dir + "/" + name; }

bool writeFileBytes(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string readFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
