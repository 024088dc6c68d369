// Files for the tests of saves and copies: bytes that no two seeds share,
// and the hidden files saves in progress keep beside their targets.
#pragma once

#include "tests/support/testsupport.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace ZelkTest {

// `n` bytes of a 64-bit congruential sequence started at `seed`.
inline std::vector<uint8_t> noiseBytes(size_t n, uint64_t seed)
{
    std::vector<uint8_t> bytes(n);
    for (size_t at = 0; at < n; at += sizeof seed) {
        seed = seed * 6364136223846793005u + 1442695040888963407u;
        std::memcpy(bytes.data() + at, &seed, std::min(sizeof seed, n - at));
    }
    return bytes;
}

// The names in `folder` that a save in progress gives its file: ".NAME....tmp".
inline std::vector<std::string> hiddenSaveFiles(const std::string& folder)
{
    std::vector<std::string> hidden;
    for (const std::string& name : folderEntries(folder))
        if (name.size() > 4 && name.front() == '.' && name.compare(name.size() - 4, 4, ".tmp") == 0)
            hidden.push_back(name);
    return hidden;
}

} // namespace ZelkTest
