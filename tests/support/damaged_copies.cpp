/*
 * Builds damaged variants of a good file: every proper prefix, then eight single-bit flips of each
 * header byte and of evenly spaced body bytes.
 */
#include "support/damaged_copies.h"

namespace {
constexpr size_t bodyBytesFlipped = 64;
}

std::vector<std::string> damagedCopies(const std::string& good, size_t headerBytes) {
    std::vector<std::string> copies;
    for (size_t length = 0; length < good.size(); ++length) copies.push_back(good.substr(0, length));
    auto flipBits = [&](size_t at) {
        for (int bit = 0; bit < 8; ++bit) {
            std::string copy = good;
            copy[at] = static_cast<char>(copy[at] ^ (1 << bit));
            copies.push_back(copy);
        }
    };
    for (size_t at = 0; at < headerBytes && at < good.size(); ++at) flipBits(at);
    if (good.size() > headerBytes) {
        // With 500 bytes and 16 header bytes: 484 / 64 + 1 = 8, so bytes 16, 24, …, 496 are
        // flipped, 61 in all.
        const size_t step = (good.size() - headerBytes) / bodyBytesFlipped + 1;
        for (size_t at = headerBytes; at < good.size(); at += step) flipBits(at);
    }
    return copies;
}
