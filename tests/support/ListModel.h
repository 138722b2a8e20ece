// The list as the module's rules make it, written plainly for the tests to
// compare with: the first 2047 bytes, every comma ends an entry, at most 1024
// entries kept; INDEX wraps from 1, and 0 and below select the first entry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace test_support {

inline std::vector<std::string> ModelSplit(const std::string& text) {
    const std::string list = text.substr(0, 2047);
    std::vector<std::string> entries(1);
    for (char c : list) {
        if (c != ',') {
            entries.back() += c;
        } else if (entries.size() == 1024) {
            break;
        } else {
            entries.emplace_back();
        }
    }
    return entries;
}

// The position (from 0) of the entry that INDEX selects among `count`.
inline size_t ModelPosition(size_t count, int32_t index) {
    int64_t k = index;
    if (k > static_cast<int64_t>(count)) {
        k = 1 + (k - 1) % static_cast<int64_t>(count);
    }
    return k < 1 ? 0 : static_cast<size_t>(k - 1);
}

}  // namespace test_support
