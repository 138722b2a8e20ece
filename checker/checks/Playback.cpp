/*
 * Builds the list of input values an object is played with, runs it on a lone object for
 * reference, and words the first place where two runs part. PlayAlone readies an object, has
 * PlaybackFor make the values from its pin table, and plays them. Another run of the same playback
 * can then be held against its results with FirstDifference, which pairs them by position.
 */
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
            // A text travels in the pointer with the number left 0; the other types do the
            // reverse, with a null pointer.
            values.push_back({0, store.Keep(text), std::string("text \"") + text + "\""});
        }
    } else if (datatype == DT_FLOAT) {
        // Each of these is held exactly by a float, and none is zero, so dividing by the value
        // itself cannot trap.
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

// `text` with every whole number in it given a fraction: "1:0;2:5" becomes
// "1.5:0.5;2.5:5.5".
std::string WithFractions(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        // The character is copied first, so a ".5" added below lands right after the number's last
        // digit: "12" becomes "12.5".
        out += text[i];
        const bool digit = text[i] >= '0' && text[i] <= '9';
        const bool last_digit = digit && (i + 1 == text.size() || text[i + 1] < '0' || text[i + 1] > '9');
        if (last_digit) {
            size_t start = i;
            // Walks back to the number's first digit, to see whether a point stands before it.
            while (start > 0 && text[start - 1] >= '0' && text[start - 1] <= '9') {
                --start;
            }
            // Digits on either side of a point are left alone. In "1.5:2" the 1 has a point after
            // it and the 5 one before it, so only the 2 changes, giving "1.5:2.5".
            const bool fraction = (start > 0 && text[start - 1] == '.') || (i + 1 < text.size() && text[i + 1] == '.');
            if (!fraction) {
                out += ".5";
            }
        }
    }
    return out;
}

// Texts of numbers with a decimal point, which a reading under the host's
// locale (a decimal comma) misreads: lists, the separators authors put
// between numbers (":", ";", "=", a space, "|", "/"), and the module's own
// default text of the pin, as it is and with fractions in its numbers.
std::vector<std::string> LocaleTexts(const Pin& pin) {
    std::vector<std::string> texts = {"1.5e-3,6.25,-0.5", " -3.75e1", "0.125,1.5", "2.5"};
    for (const char* separator : {":", ";", "=", " ", "|", "/"}) {
        // For ":" this makes "1:0.5:2:0.25", whole and fractional numbers in turn.
        texts.push_back(std::string("1") + separator + "0.5" + separator + "2" + separator + "0.25");
    }
    if (pin.has_default && !pin.default_value.empty()) {
        texts.push_back(pin.default_value);
        const std::string fractions = WithFractions(pin.default_value);
        // A default without whole numbers comes back unchanged and is not played twice.
        if (fractions != pin.default_value) {
            texts.push_back(fractions);
        }
    }
    return texts;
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
        // A quarter of the level's random count plus 8: 13 at level 1, 83 at level 2 and 758 at
        // level 3. The seed depends only on the run's seed, the module and the pin, moved by 1
        // from what SeedFor gives.
        std::vector<InputValue> values =
            ValuesFor(pin.properties.datatype, group.RandomCount() / 4 + 8, group.SeedFor(number, pin.number) + 1, store);
        if (pin.properties.datatype == DT_TEXT) {
            std::vector<InputValue> texts;
            // These strings are gone after the loop, so the values point to what the store keeps,
            // and the store must outlive the playback.
            for (const std::string& text : LocaleTexts(pin)) {
                texts.push_back({0, store.Keep(text), "text " + Shown(text)});
            }
            // Put in front, so the locale texts are played before the values from ValuesFor.
            values.insert(values.begin(), texts.begin(), texts.end());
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
    // Stops at the shorter list, so differing lengths are reported only when the shared part
    // agrees. The index doubles as the playback's step, which Label turns into the input's text
    // or, past the inputs, a block number.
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
        // Neither *playback nor *results has been touched at this point; only *why is set.
        return false;
    }
    *playback = PlaybackFor(group, number, object, store, ordinary);
    // The playback is made after Ready because it is drawn from the pin table. The caller gets it
    // along with the results, to play the same values on other objects.
    group.sink.Running(Module(number) + "one object on one thread, as the checker runs");
    *results = playback->Play(object);
    return true;
}

}  // namespace checks

}  // namespace checker
