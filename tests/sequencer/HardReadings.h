// Texts whose reading is easy to get wrong, with the float bits expected of
// each, computed independently by tests/sequencer/hard_readings.py.
#pragma once

#include <cstdint>
#include <string>


struct HardReading {
    const char* what;
    const char* prefix;
    char fill;  // repeated `count` times between prefix and suffix
    int count;
    const char* suffix;
    uint32_t bits;
};

inline const HardReading kHardReadings[] = {
#include "hard_readings.inc"
};

inline std::string Text(const HardReading& reading) {
    return std::string(reading.prefix) + std::string(static_cast<size_t>(reading.count), reading.fill) +
           reading.suffix;
}

// The text as a failure message shows it: long ones shortened.
inline std::string Shown(const std::string& text) {
    return text.size() <= 80 ? text : text.substr(0, 60) + "...(" + std::to_string(text.size()) + " bytes)";
}

// A decimal-comma locale that the C runtime knows, or null: Wine's msvcrt
// knows the Windows name, glibc the POSIX one if it is installed.
inline const char* DecimalCommaLocale() {
#if defined(_WIN32)
    return "German_Germany.1252";
#else
    return "de_DE.UTF-8";
#endif
}
