/*
 * Renders numbers and raw bytes as printable ASCII that stays within one report line. Printable
 * escapes a whole text, while Shown also quotes it and cuts it at a byte limit.
 */
#include "ReportText.h"

#include <cstdio>

namespace checker {

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (const char byte : text) {
        // Where char is signed, the byte 0xE9 would be negative and print as \xFFFFFFE9; unsigned,
        // it gives \xE9.
        const unsigned char c = static_cast<unsigned char>(byte);
        if (c >= 32 && c < 127 && c != '\\') {
            shown += byte;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

std::string Shown(const std::string& text, size_t keep) {
    std::string shown = "\"";
    for (size_t i = 0; i < text.size() && i < keep; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    // The limit counts source bytes, not escaped characters: 50 bytes with keep at 40 show the
    // first 40, then the dots and "(50 bytes)".
    shown += text.size() > keep ? "...\"" : "\"";
    if (text.size() > keep) {
        shown += " (" + std::to_string(text.size()) + " bytes)";
    }
    return shown;
}

}  // namespace checker
