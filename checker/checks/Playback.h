// What the environment and floating-point groups share: an object's inputs
// played in turn and what its outputs show after each, the results that a
// locale, a thread or a host's floating-point state must not change.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "Group.h"

namespace checker {

namespace checks {

// The inputs of an object played in turn, and what its outputs show after
// each: the results that a locale, a thread or a floating-point state must
// not change.
struct Playback {
    std::vector<std::pair<int32_t, InputValue>> inputs;  // pin number, value
    static constexpr size_t kBlocks = 8;                  // after the changes

    // The changes, then the blocks; what the outputs show after each.
    std::vector<std::string> Play(CheckedObject& object) const {
        std::vector<std::string> outputs;
        PlayChanges(object, &outputs);
        PlayBlocks(object, &outputs);
        return outputs;
    }
    void PlayChanges(CheckedObject& object, std::vector<std::string>* outputs) const {
        for (const auto& [pin, value] : inputs) {
            object.Write(object.pins[pin], value);
            object.Change(pin);
            outputs->push_back(object.Outputs());
        }
    }
    void PlayBlocks(CheckedObject& object, std::vector<std::string>* outputs) const {
        for (size_t block = 0; block < kBlocks; ++block) {
            object.Block();
            outputs->push_back(object.Outputs());
        }
    }
    std::string Label(size_t i) const {
        return i < inputs.size() ? inputs[i].second.shown : "block " + std::to_string(i - inputs.size() + 1);
    }
};

// The playback of module `number`'s object: boundary, hostile and random
// values on every input (with numbers a locale could misread), or with
// `ordinary` only values that no state traps on.
Playback PlaybackFor(Group& group, int32_t number, const CheckedObject& object, TextStore& store, bool ordinary);
// The first of `seen` that differs from `expected`, in words; "" if none.
std::string FirstDifference(const std::vector<std::string>& seen, const std::vector<std::string>& expected,
                            const Playback& playback);
// What one object alone, under the checker's own state, gives for the
// playback of module `number`; false with the reason in *why if there is no
// object to play.
bool PlayAlone(Group& group, int32_t number, TextStore& store, Playback* playback, std::vector<std::string>* results,
               std::string* why, bool ordinary = false);

}  // namespace checks

}  // namespace checker
