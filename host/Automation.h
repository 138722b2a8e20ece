// Automation of a module's input pins from a JSON object of pin name to a
// value, or to keyframes of position to value:
//     {"Gain": {"0": 0, "4410": 0.5, "0.25s": 1, "50%": 0}, "Mode": 2}
// Positions are samples ("4410"), seconds ("0.25s", to the nearest sample)
// or percent of the input ("50%", to the nearest sample), read by the rules
// of Values.h. Two keyframes of a pin on one sample, or a name or position
// given twice, are an error. Floats are interpolated linearly between
// keyframes, held before the first and after the last; other types step at
// each keyframe.
//
// Plain C++ (nlohmann-json), no Windows: any thread, nothing shared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Values.h"

namespace player {

struct Keyframe {
    uint64_t position = 0;  // in samples
    std::string key;        // the position as the file gives it ("0.25s")
    std::string text;       // the value as the pin's text ("0.5", "abc", "1" for true)
    double number = 0.0;    // the value as a number, where it reads as one
};

struct PinAutomation {
    std::string pin;
    std::vector<Keyframe> keyframes;  // by position; one, at 0, for a plain value
    bool interpolate = false;         // set by the user of the automation: a float pin
};

// Reads the JSON text; positions are resolved for `sample_rate` and an input
// of `frames` samples (kNoLength: not known, and a percent is refused).
// Answers false with the reason ("is no JSON: ...", "pin 'Gain': keyframe
// position 'x' is no ...", "pin 'Gain': keyframes '500' and '0.5s' both fall
// on sample 500").
bool ParseAutomation(const std::string& json, double sample_rate, uint64_t frames,
                     std::vector<PinAutomation>* automation, std::string* error);

// A change of one pin at one sample.
struct Change {
    uint64_t position;
    std::string text;
};

// Plays one pin's automation block by block; `Block` adds the changes due in
// [start, start + size) to `changes`, each value sent once: at the block's
// first sample the value due there (interpolated for a float, as the nearest
// 32-bit float, written in the fewest digits that read back as it), and at
// every keyframe inside the block its own value.
class AutomationPlayer {
public:
    explicit AutomationPlayer(const PinAutomation& automation) : m_automation(&automation) {}
    void Block(uint64_t start, uint64_t size, std::vector<Change>* changes);

private:
    std::string ValueAt(uint64_t position) const;
    void Send(uint64_t position, const std::string& text, std::vector<Change>* changes);

    const PinAutomation* m_automation;
    bool m_sent = false;
    std::string m_last;
};

}  // namespace player
