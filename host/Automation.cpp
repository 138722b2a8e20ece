/*
 * Turns a JSON text into a sorted list of keyframes per pin, then plays one pin's list block by
 * block as timed text changes. ParseAutomation resolves every position to a sample number and
 * every value to both a text and a number, so playing needs no parsing. It leaves the
 * interpolation flag unset, and the player reads that flag through a pointer at each call, so the
 * PinAutomation must outlive the player. Between blocks the player keeps only the last text it
 * sent.
 */
#include "Automation.h"

#include <algorithm>
#include <charconv>
#include <set>

#include <nlohmann/json.hpp>

namespace player {

namespace {

// A number in the fewest digits that read back as it.
template <typename Number>
std::string Shortest(Number value) {
    // Ample for the shortest form of a double, at most 24 characters, so the result's error code
    // is not looked at. The argument's type matters: 0.1f gives "0.1", but the same value widened
    // to double gives "0.10000000149011612".
    char text[64];
    const auto result = std::to_chars(text, text + sizeof text, value);
    return std::string(text, result.ptr);
}

// The value as the text a pin reads; false for a JSON type no pin takes.
bool ValueText(const nlohmann::json& value, std::string* text) {
    // The integer test must precede is_number, which is true for integers too. Null, arrays and
    // objects reach the final branch.
    if (value.is_string()) {
        *text = value.get<std::string>();
    } else if (value.is_boolean()) {
        *text = value.get<bool>() ? "1" : "0";
    } else if (value.is_number_integer()) {
        *text = std::to_string(value.get<long long>());
    } else if (value.is_number()) {
        *text = Shortest(value.get<double>());
    } else {
        return false;
    }
    return true;
}

// Notes, as the document is parsed, the first name given twice in one of
// its objects, and the pin whose keyframes it is a position of ("" for a
// pin's own name): a JSON object keeps only the last of the two.
class RepeatedNames {
public:
    // The callback captures this, so the object must outlive the parse.
    nlohmann::json::parser_callback_t Callback() {
        return [this](int depth, nlohmann::json::parse_event_t event, nlohmann::json& parsed) {
            using Event = nlohmann::json::parse_event_t;
            if (event == Event::object_start) {
                m_open.emplace_back();
            } else if (event == Event::object_end && !m_open.empty()) {
                m_open.pop_back();
            } else if (event == Event::key && !m_open.empty()) {
                const std::string key = parsed.get<std::string>();
                // Depth 1 is a key of the outermost object, a pin name; deeper keys belong to the
                // pin remembered here.
                if (depth == 1) {
                    m_pin = key;
                }
                if (!m_open.back().insert(key).second && !found) {
                    found = true;
                    pin = depth == 1 ? "" : m_pin;
                    name = key;
                }
            }
            // False would drop the value from the parsed document.
            return true;
        };
    }

    bool found = false;
    std::string pin;
    std::string name;

private:
    std::vector<std::set<std::string>> m_open;  // the names seen, per open object
    std::string m_pin;
};

}  // namespace

// Pins are appended to the list as they pass, so after a failure it may already hold those before
// the bad one.
bool ParseAutomation(const std::string& text, double sample_rate, uint64_t frames,
                     std::vector<PinAutomation>* automation, std::string* error) {
    RepeatedNames repeated;
    // The last argument turns exceptions off: a syntax error comes back as a discarded value.
    nlohmann::json document = nlohmann::json::parse(text, repeated.Callback(), false);
    if (document.is_discarded()) {
        *error = "is no JSON";
        return false;
    }
    if (!document.is_object()) {
        *error = "holds no JSON object of pin names";
        return false;
    }
    if (repeated.found) {
        *error = repeated.pin.empty() ? "names pin '" + repeated.name + "' twice"
                                      : "pin '" + repeated.pin + "': keyframe position '" + repeated.name +
                                            "' is given twice";
        return false;
    }
    for (const auto& [pin, value] : document.items()) {
        PinAutomation pin_automation;
        pin_automation.pin = pin;
        if (value.is_object()) {
            if (value.empty()) {
                *error = "pin '" + pin + "': no keyframes";
                return false;
            }
            for (const auto& [key, key_value] : value.items()) {
                Keyframe keyframe;
                keyframe.key = key;
                if (!ReadSamples(key, sample_rate, frames, &keyframe.position)) {
                    *error = "pin '" + pin + "': keyframe position '" + key + "' is no ";
                    if (frames == kNoLength && !key.empty() && key.back() == '%') {
                        *error += "sample count or seconds: a percent needs the input's length, which standard "
                                  "input does not give";
                    } else {
                        *error += "sample count ('4410'), seconds ('0.25s') or percent ('50%')";
                    }
                    return false;
                }
                if (!ValueText(key_value, &keyframe.text)) {
                    *error = "pin '" + pin + "': the keyframe at '" + key + "' holds no number, text or true/false";
                    return false;
                }
                pin_automation.keyframes.push_back(keyframe);
            }
        } else {
            // The position stays at its default of 0, so a plain value holds from the first sample
            // on.
            Keyframe keyframe;
            keyframe.key = "0";
            if (!ValueText(value, &keyframe.text)) {
                *error = "pin '" + pin + "' is given no number, text, true/false or object of keyframes";
                return false;
            }
            pin_automation.keyframes.push_back(keyframe);
        }
        for (Keyframe& keyframe : pin_automation.keyframes) {
            if (!ReadReal(keyframe.text, &keyframe.number)) {
                keyframe.number = 0.0;
            }
        }
        // The JSON object yields its keys in text order, "10" before "9", while the player's
        // binary searches need sample order.
        std::stable_sort(pin_automation.keyframes.begin(), pin_automation.keyframes.end(),
                         [](const Keyframe& a, const Keyframe& b) { return a.position < b.position; });
        const std::vector<Keyframe>& keys = pin_automation.keyframes;
        // Once sorted, equal positions are neighbours. Refusing them also keeps the divisor in
        // ValueAt above zero.
        for (size_t k = 1; k < keys.size(); ++k) {
            if (keys[k].position == keys[k - 1].position) {
                *error = "pin '" + pin + "': keyframes '" + keys[k - 1].key + "' and '" + keys[k].key +
                         "' both fall on sample " + std::to_string(keys[k].position);
                return false;
            }
        }
        automation->push_back(std::move(pin_automation));
    }
    return true;
}

// Needs at least one keyframe, which ParseAutomation ensures for each pin.
std::string AutomationPlayer::ValueAt(uint64_t position) const {
    const std::vector<Keyframe>& keys = m_automation->keyframes;
    // The last keyframe at or before the position, and the one after it.
    auto after = std::upper_bound(keys.begin(), keys.end(), position,
                                  [](uint64_t p, const Keyframe& k) { return p < k.position; });
    if (after == keys.begin()) {
        return keys.front().text;
    }
    const Keyframe& before = *(after - 1);
    if (!m_automation->interpolate || after == keys.end() || before.position == position) {
        return before.text;
    }
    // With 0 at sample 0 and 0.5 at 4410, position 2205 gives the fraction 0.5 and the text
    // "0.25".
    const double fraction = static_cast<double>(position - before.position) /
                            static_cast<double>(after->position - before.position);
    return Shortest(static_cast<float>(before.number + (after->number - before.number) * fraction));
}

void AutomationPlayer::Send(uint64_t position, const std::string& text, std::vector<Change>* changes) {
    // Without m_sent, a first value of empty text would equal the initial m_last and never be
    // sent.
    if (m_sent && text == m_last) {
        return;
    }
    m_sent = true;
    m_last = text;
    changes->push_back({position, text});
}

void AutomationPlayer::Block(uint64_t start, uint64_t size, std::vector<Change>* changes) {
    const std::vector<Keyframe>& keys = m_automation->keyframes;
    Send(start, ValueAt(start), changes);
    // Starts past a keyframe on the block's first sample, which the Send above has covered. One at
    // start + size is left to the next block: with 256 samples from 0, a keyframe at 256 goes out
    // when the block at 256 begins.
    auto key = std::upper_bound(keys.begin(), keys.end(), start,
                                [](uint64_t p, const Keyframe& k) { return p < k.position; });
    for (; key != keys.end() && key->position < start + size; ++key) {
        Send(key->position, ValueAt(key->position), changes);
    }
}

}  // namespace player
