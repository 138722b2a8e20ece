#include "Playback.h"

#include <cstdio>

namespace checker {
using namespace hostlib;

namespace checks {

// Ordinary values of a pin type: what a module must take without a trap even
// when the host has unmasked floating-point exceptions.
namespace {

std::vector<InputValue> OrdinaryValues(int32_t datatype, TextStore& store) {
    std::vector<InputValue> values;
    if (datatype == DT_TEXT) {
        for (const char* text : {"1,2,3", "0.5,1.5", "2.5", "60,62,64,67", "0.75,1.5"}) {
            values.push_back({0, store.Keep(text), std::string("text \"") + text + "\""});
        }
    } else if (datatype == DT_FLOAT) {
        for (float value : {0.5f, 1.0f, -2.0f, 0.25f, 3.0f, 0.75f}) {
            char shown[16];
            std::snprintf(shown, sizeof shown, "%g", static_cast<double>(value));
            values.push_back({Bits(value), nullptr, shown});
        }
    } else {
        for (uint32_t value : {1u, 2u, 3u, 0u, 1u}) {
            values.push_back({value, nullptr, std::to_string(value)});
        }
    }
    return values;
}

}  // namespace

Playback PlaybackFor(Group& group, int32_t number, const CheckedObject& object, TextStore& store, bool ordinary) {
    Playback playback;
    for (const Pin& pin : object.pins) {
        if (pin.properties.direction != DR_IN || !TakesValues(pin.properties.datatype)) {
            continue;
        }
        if (ordinary) {
            for (const InputValue& value : OrdinaryValues(pin.properties.datatype, store)) {
                playback.inputs.push_back({pin.number, value});
            }
            continue;
        }
        std::vector<InputValue> values =
            ValuesFor(pin.properties.datatype, group.RandomCount() / 4 + 8, group.SeedFor(number, pin.number) + 1, store);
        if (pin.properties.datatype == DT_TEXT) {  // numbers with a decimal point, which a locale could misread
            for (const char* text : {"2.5", "0.125,1.5", " -3.75e1", "1.5e-3,6.25,-0.5"}) {
                values.insert(values.begin(), {0, store.Keep(text), text});
            }
        }
        // Last an ordinary value, which the blocks after the changes then
        // work with.
        if (pin.properties.datatype == DT_TEXT) {
            values.push_back({0, store.Keep("0.75,1.5"), "text \"0.75,1.5\""});
        } else {
            values.push_back({pin.properties.datatype == DT_FLOAT ? Bits(0.75f) : 1u, nullptr,
                              pin.properties.datatype == DT_FLOAT ? "0.75" : "1"});
        }
        for (const InputValue& value : values) {
            playback.inputs.push_back({pin.number, value});
        }
    }
    return playback;
}

std::string FirstDifference(const std::vector<std::string>& seen, const std::vector<std::string>& expected,
                            const Playback& playback) {
    for (size_t i = 0; i < seen.size() && i < expected.size(); ++i) {
        if (seen[i] != expected[i]) {
            return "after " + playback.Label(i) + ": " + seen[i] + "instead of " + expected[i];
        }
    }
    return seen.size() == expected.size() ? "" : "a different number of results";
}

bool PlayAlone(Group& group, int32_t number, TextStore& store, Playback* playback, std::vector<std::string>* results,
               std::string* why, bool ordinary) {
    CheckHost host;
    host.recording = false;
    CheckedObject object(*group.library, number, host);
    if (!Ready(group, number, object, why)) {
        return false;
    }
    *playback = PlaybackFor(group, number, object, store, ordinary);
    group.sink.Running(Module(number) + "one object on one thread, as the checker runs");
    *results = playback->Play(object);
    return true;
}

}  // namespace checks

}  // namespace checker
