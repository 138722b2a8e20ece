/*
 * Turns a code offset inside a library into a function name by parsing the text map GNU ld wrote
 * for it. WithFunctionName is the way in for crash texts: it cuts module and offset out of the
 * text, loads the map found through LinkMapPath and puts the answer back into the same
 * parentheses. LinkMap::Read must succeed before FunctionAt is asked, because it fills the image
 * base and the two address-sorted tables that FunctionAt searches by bisection. Every failure on
 * the way gives the crash text back unchanged.
 */
#include "LinkMap.h"

#include <cxxabi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <type_traits>

namespace instruments {

namespace {

// Accepts only a whole token of the form 0x1000 whose value fits 32 bits, and leaves `value` alone
// otherwise. Read depends on this strictness to tell addresses from names and file names.
bool ReadHex(const std::string& token, uint32_t* value) {
    if (token.size() < 3 || token[0] != '0' || token[1] != 'x') {
        return false;
    }
    char* end = nullptr;
    const unsigned long long number = std::strtoull(token.c_str() + 2, &end, 16);
    // A character left over, as in 0x10g, refuses the token. A number too long for strtoull comes
    // back as its largest value and so fails the range test too.
    if (end == nullptr || *end != '\0' || number > 0xFFFFFFFFull) {
        return false;
    }
    *value = static_cast<uint32_t>(number);
    return true;
}

// The function an input section of its own holds (".text$_ZN4Gain7ProcessEv"
// or ".text.name"), readable, or "" for a section of a whole unit (".text").
std::string SectionFunction(const std::string& section) {
    // Exactly six characters would be a bare prefix with no name after it.
    if (section.size() <= 6 || (section.compare(0, 6, ".text$") != 0 && section.compare(0, 6, ".text.") != 0)) {
        return "";
    }
    std::string name = section.substr(6);
    // These are groups of functions, not one function, so they give no name; with a further part,
    // as in .text.unlikely._ZN4Gain7ProcessEv, the group is stripped below and the rest is the
    // name.
    if (name == "startup" || name == "unlikely" || name == "hot") {
        return "";
    }
    const std::string prefixes[] = {"unlikely.", "startup.", "hot."};
    for (const std::string& prefix : prefixes) {
        if (name.compare(0, prefix.size(), prefix) == 0) {
            name = name.substr(prefix.size());
        }
    }
    if (name.compare(0, 2, "_Z") == 0) {
        int status = 0;
        char* readable = abi::__cxa_demangle(name.c_str(), nullptr, nullptr, &status);
        if (status == 0 && readable != nullptr) {
            name = readable;
        }
        // The demangler allocates its result with malloc, so it is released here; null after a
        // failure is fine for free, and the mangled name then stays.
        std::free(readable);
    }
    return name;
}

}  // namespace

bool LinkMap::Read(const std::string& path) {
    std::ifstream file(path);
    if (!file) {
        return false;
    }
    m_sections.clear();
    m_symbols.clear();
    std::string line;
    bool layout = false;  // past "Linker script and memory map"
    bool code = false;    // inside the .text output section
    std::string pending;  // an input section whose address is on the next line
    while (std::getline(file, line)) {
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        // Everything before the heading is skipped, since earlier parts of a map also name
        // sections that are not the final layout.
        if (!layout) {
            layout = line == "Linker script and memory map";
            continue;
        }
        std::istringstream words(line);
        std::vector<std::string> tokens;
        for (std::string token; words >> token;) {
            tokens.push_back(token);
        }
        if (tokens.empty()) {
            continue;
        }
        uint32_t address = 0;
        uint32_t size = 0;
        // Indentation carries the structure: text in the first column starts an output section,
        // which also ends any input section still waiting for its address.
        if (line[0] != ' ') {  // an output section
            code = tokens[0] == ".text";
            pending.clear();
            continue;
        }
        // Tested before the `code` check, so the base is found wherever in the layout it is
        // defined.
        if (tokens.size() >= 4 && tokens[2] == "=" && tokens[1] == "__image_base__" && ReadHex(tokens[0], &address)) {
            m_image_base = address;
            continue;
        }
        if (tokens.size() >= 3 && tokens[1] == "__image_base__" && ReadHex(tokens[0], &address)) {
            m_image_base = address;
            continue;
        }
        if (!code) {
            continue;
        }
        if (line.size() > 1 && line[1] == '.') {  // an input section: " .text$name [address size file]"
            if (tokens.size() >= 3 && ReadHex(tokens[1], &address) && ReadHex(tokens[2], &size)) {
                if (size != 0) {
                    m_sections.push_back({address, size, SectionFunction(tokens[0])});
                }
                pending.clear();
            } else {
                // ld breaks the line after a long section name: the name stands alone here, and
                // address and size follow on the next line, where `pending` joins them.
                pending = tokens[0];
            }
            continue;
        }
        if (!pending.empty() && tokens.size() >= 3 && ReadHex(tokens[0], &address) && ReadHex(tokens[1], &size)) {
            if (size != 0) {
                m_sections.push_back({address, size, SectionFunction(pending)});
            }
            pending.clear();
            continue;
        }
        // A symbol: "0xADDRESS   name", the name possibly with spaces in it.
        if (tokens.size() >= 2 && ReadHex(tokens[0], &address) && !ReadHex(tokens[1], &size) &&
            line.find(" = ") == std::string::npos) {
            // Cut from the line rather than taken from tokens[1], because a demangled name such as
            // Gain::Process(float*, int) has spaces. A second token exists, so the search finds
            // something.
            const size_t at = line.find_first_not_of(' ', line.find(tokens[0]) + tokens[0].size());
            m_symbols.push_back({address, line.substr(at)});
        }
    }
    const auto by_address = [](const auto& a, const auto& b) {
        if constexpr (std::is_same_v<std::decay_t<decltype(a)>, Range>) {
            return a.start < b.start;
        } else {
            return a.address < b.address;
        }
    };
    // FunctionAt's binary searches need this order. Being stable, the sort keeps entries of equal
    // address in map order, so the last one listed is the one found.
    std::stable_sort(m_sections.begin(), m_sections.end(), by_address);
    std::stable_sort(m_symbols.begin(), m_symbols.end(), by_address);
    return m_image_base != 0 && !m_sections.empty();
}

std::string LinkMap::FunctionAt(uint32_t offset) const {
    const uint32_t address = m_image_base + offset;
    // The input section that holds the address.
    auto section = std::upper_bound(m_sections.begin(), m_sections.end(), address,
                                    [](uint32_t a, const Range& r) { return a < r.start; });
    if (section == m_sections.begin()) {
        return "";
    }
    --section;
    // The subtraction cannot wrap, as start is at or below address here. An address in the padding
    // between two sections belongs to neither and gets no name.
    if (address - section->start >= section->size) {
        return "";
    }
    // The last symbol in it at or before the address, else the section's own name.
    auto symbol = std::upper_bound(m_symbols.begin(), m_symbols.end(), address,
                                   [](uint32_t a, const Symbol& s) { return a < s.address; });
    std::string name;
    uint32_t start = section->start;
    // A symbol from an earlier section must not lend its name: a function without a symbol of its
    // own would otherwise be reported as its neighbour with a large offset.
    if (symbol != m_symbols.begin() && std::prev(symbol)->address >= section->start) {
        name = std::prev(symbol)->name;
        start = std::prev(symbol)->address;
    } else {
        name = section->name;
    }
    if (name.empty()) {
        return "";
    }
    char at[16];
    std::snprintf(at, sizeof at, "+0x%x", static_cast<unsigned>(address - start));
    return name + at;
}

std::string LinkMapPath(const std::string& library) {
    const size_t slash = library.find_last_of("\\/");
    const size_t dot = library.find_last_of('.');
    // A dot before the last slash belongs to a folder: C:\a.b\gain becomes C:\a.b\gain.map, while
    // x.sem becomes x.map.
    return (dot == std::string::npos || (slash != std::string::npos && dot < slash) ? library
                                                                                     : library.substr(0, dot)) +
           ".map";
}

std::string WithFunctionName(const std::string& crash, const std::string& library) {
    // The place: " (NAME+0xOFFSET)" right after the address.
    const size_t at = crash.find(" at 0x");
    // Each search starts from the one before and passes npos on, so one test below covers every
    // missing piece.
    const size_t open = at == std::string::npos ? std::string::npos : crash.find(" (", at + 4);
    const size_t close = open == std::string::npos ? std::string::npos : crash.find(')', open);
    const size_t plus = open == std::string::npos ? std::string::npos : crash.find("+0x", open);
    if (close == std::string::npos || plus == std::string::npos || plus > close) {
        return crash;
    }
    const std::string module = crash.substr(open + 2, plus - open - 2);
    const size_t slash = library.find_last_of("\\/");
    const std::string file = slash == std::string::npos ? library : library.substr(slash + 1);
    // The sizes are compared first because std::equal reads as many characters from `file` as
    // `module` has. Case is ignored, as Windows does for file names.
    if (module.size() != file.size() ||
        !std::equal(module.begin(), module.end(), file.begin(),
                    [](char a, char b) { return std::tolower(static_cast<unsigned char>(a)) ==
                                                std::tolower(static_cast<unsigned char>(b)); })) {
        return crash;
    }
    uint32_t offset = 0;
    // Starts after the plus sign, so ReadHex sees 0x17a0.
    if (!ReadHex(crash.substr(plus + 1, close - plus - 1), &offset)) {
        return crash;
    }
    LinkMap map;
    if (!map.Read(LinkMapPath(library))) {
        return crash;
    }
    const std::string function = map.FunctionAt(offset);
    return function.empty() ? crash : crash.substr(0, close) + ", in " + function + crash.substr(close);
}

}  // namespace instruments
