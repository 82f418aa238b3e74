/*
 * Gives each test a fresh temporary directory, removed with its contents on destruction, plus
 * whole-file byte helpers. On Windows the name is random and retried; elsewhere mkdtemp picks it.
 * dirPath stays empty when no directory was made, and the destructor then does nothing.
 */
#include "support/tempdir.h"

#ifdef _WIN32
#include <process.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <vector>

#ifdef _WIN32
// Windows has no mkdtemp: the first name that create_directory makes is ours.
TempDir::TempDir() {
    static constexpr int attempts = 100;
    std::random_device seed;
    std::mt19937 random(seed());
    // Up to 100 names; create_directory fails on a name that already exists, so the first one it
    // makes belongs to this object.
    for (int i = 0; i < attempts && dirPath.empty(); ++i) {
        const std::filesystem::path candidate =
            std::filesystem::temp_directory_path() /
            ("omvi-test-" + std::to_string(_getpid()) + "-" + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(candidate, error)) dirPath = candidate.string();
    }
}
#else
TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "omvi-test-XXXXXX").string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data())) dirPath = buffer.data();
}
#endif

TempDir::~TempDir() {
    std::error_code ignored;
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    if (!dirPath.empty()) std::filesystem::remove_all(dirPath, ignored);
}

bool writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    // A file that could not be opened supplies no characters, so the result is empty.
    content << in.rdbuf();
    return content.str();
}
