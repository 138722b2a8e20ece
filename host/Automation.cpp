#include "Automation.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace player {

namespace {

// The value as the text a pin reads; false for a JSON type no pin takes.
bool ValueText(const nlohmann::json& value, std::string* text) {
    if (value.is_string()) {
        *text = value.get<std::string>();
    } else if (value.is_boolean()) {
        *text = value.get<bool>() ? "1" : "0";
    } else if (value.is_number_integer()) {
        *text = std::to_string(value.get<long long>());
    } else if (value.is_number()) {
        char buffer[40];
        std::snprintf(buffer, sizeof buffer, "%.17g", value.get<double>());
        *text = buffer;
    } else {
        return false;
    }
    return true;
}

bool Position(const std::string& key, uint32_t sample_rate, uint64_t frames, uint64_t* position) {
    if (key.empty()) {
        return false;
    }
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(key.c_str(), &end);
    const std::string unit(end);
    if (end == key.c_str() || errno == ERANGE || !(value >= 0.0) || !std::isfinite(value)) {
        return false;
    }
    double samples;
    if (unit.empty()) {
        if (value != std::floor(value)) {
            return false;  // samples are whole
        }
        samples = value;
    } else if (unit == "s") {
        samples = std::round(value * sample_rate);
    } else if (unit == "%") {
        samples = std::round(value / 100.0 * static_cast<double>(frames));
    } else {
        return false;
    }
    if (samples > 1e18) {
        return false;
    }
    *position = static_cast<uint64_t>(samples);
    return true;
}

}  // namespace

bool ParseAutomation(const std::string& text, uint32_t sample_rate, uint64_t frames,
                     std::vector<PinAutomation>* automation, std::string* error) {
    nlohmann::json document = nlohmann::json::parse(text, nullptr, false);
    if (document.is_discarded()) {
        *error = "is no JSON";
        return false;
    }
    if (!document.is_object()) {
        *error = "holds no JSON object of pin names";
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
                if (!Position(key, sample_rate, frames, &keyframe.position)) {
                    *error = "pin '" + pin + "': keyframe position '" + key +
                             "' is no sample count ('4410'), seconds ('0.25s') or percent ('50%')";
                    return false;
                }
                if (!ValueText(key_value, &keyframe.text)) {
                    *error = "pin '" + pin + "': the keyframe at '" + key + "' holds no number, text or true/false";
                    return false;
                }
                pin_automation.keyframes.push_back(keyframe);
            }
        } else {
            Keyframe keyframe;
            if (!ValueText(value, &keyframe.text)) {
                *error = "pin '" + pin + "' is given no number, text, true/false or object of keyframes";
                return false;
            }
            pin_automation.keyframes.push_back(keyframe);
        }
        for (Keyframe& keyframe : pin_automation.keyframes) {
            keyframe.number = std::strtod(keyframe.text.c_str(), nullptr);
        }
        std::stable_sort(pin_automation.keyframes.begin(), pin_automation.keyframes.end(),
                         [](const Keyframe& a, const Keyframe& b) { return a.position < b.position; });
        automation->push_back(std::move(pin_automation));
    }
    return true;
}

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
    const double fraction = static_cast<double>(position - before.position) /
                            static_cast<double>(after->position - before.position);
    char text[32];
    std::snprintf(text, sizeof text, "%.9g", before.number + (after->number - before.number) * fraction);
    return text;
}

void AutomationPlayer::Send(uint64_t position, const std::string& text, std::vector<Change>* changes) {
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
    auto key = std::upper_bound(keys.begin(), keys.end(), start,
                                [](uint64_t p, const Keyframe& k) { return p < k.position; });
    for (; key != keys.end() && key->position < start + size; ++key) {
        Send(key->position, ValueAt(key->position), changes);
    }
}

}  // namespace player
