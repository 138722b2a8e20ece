// Function names for code addresses in a library, from the link map that GNU
// ld writes beside it (-Wl,-Map; se_add_module writes NAME.map beside
// NAME.sem). Used by the checker to say in which function a crash happened.
// Reads a file and nothing else; plain text in, text out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace instruments {

class LinkMap {
public:
    // Reads the map at `path`: false when there is none, or it holds no code.
    bool Read(const std::string& path);
    // "Function+0x12" for an offset from the library's start (as it lies in
    // memory, whatever base the loader chose), or "" when no function of the
    // map holds it.
    std::string FunctionAt(uint32_t offset) const;

private:
    struct Range {
        uint32_t start;
        uint32_t size;
        std::string name;  // the function the section holds, when its name says
    };
    struct Symbol {
        uint32_t address;
        std::string name;
    };
    uint32_t m_image_base = 0;
    std::vector<Range> m_sections;  // the code's input sections, by address
    std::vector<Symbol> m_symbols;  // the code's symbols, by address
};

// The map beside a library: its path with ".map" for its extension.
std::string LinkMapPath(const std::string& library);

// A crash text from a check child ("... at 0x713417A0 (x.sem+0x17a0), ...")
// with the function added when the place lies in `library` and the map
// beside it names one: "(x.sem+0x17a0, in Function+0x12)". Any other text
// comes back as it was.
std::string WithFunctionName(const std::string& crash, const std::string& library);

}  // namespace instruments
