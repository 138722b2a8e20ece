// The groups that replay one object's inputs under what a host may change
// around it: a decimal-comma C locale, other threads, floating-point states.
#include <clocale>
#include <thread>

#include "CheckGroup.h"
#include "FloatingPointState.h"

namespace checks {

namespace {

// The inputs of an object played in turn, and what its outputs show after
// each: the results that a locale, a thread or a floating-point state must
// not change.
struct Playback {
    std::vector<std::pair<int32_t, InputValue>> inputs;  // pin number, value

    std::vector<std::string> Play(CheckedObject& object) const {
        std::vector<std::string> outputs;
        outputs.reserve(inputs.size());
        for (const auto& [pin, value] : inputs) {
            object.Write(object.pins[pin], value);
            object.Change(pin);
            outputs.push_back(object.Outputs());
        }
        return outputs;
    }
};

Playback PlaybackFor(Group& group, int32_t number, const CheckedObject& object, TextStore& store) {
    Playback playback;
    for (const PinInfo& pin : object.pins) {
        if (pin.properties.direction != DR_IN || !TakesValues(pin.properties.datatype)) {
            continue;
        }
        std::vector<InputValue> values =
            ValuesFor(pin.properties.datatype, group.RandomCount() / 4 + 8, group.SeedFor(number, pin.number) + 1, store);
        if (pin.properties.datatype == DT_TEXT) {  // numbers with a decimal point, which a locale could misread
            for (const char* text : {"2.5", "0.125,1.5", " -3.75e1", "1.5e-3,6.25,-0.5"}) {
                values.insert(values.begin(), {0, store.Keep(text), text});
            }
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
            return "after " + playback.inputs[i].second.shown + ": " + seen[i] + "instead of " + expected[i];
        }
    }
    return seen.size() == expected.size() ? "" : "a different number of results";
}

// What one object alone, under the checker's own state, gives for the
// playback of module `number`; false (and a failed check) if there is none.
bool PlayAlone(Group& group, int32_t number, const char* id, TextStore& store, Playback* playback,
               std::vector<std::string>* results) {
    CheckHost host;
    host.recording = false;
    CheckedObject object(group.library, number, host);
    if (!Ready(group, number, object, id)) {
        return false;
    }
    *playback = PlaybackFor(group, number, object, store);
    group.sink.Running(Module(number) + "one object on one thread, as the checker runs");
    *results = playback->Play(object);
    return true;
}

}  // namespace

void Environment(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        TextStore store;
        Playback playback;
        std::vector<std::string> alone;
        if (!PlayAlone(group, number, "environment.locale", store, &playback, &alone)) {
            continue;
        }

        const char* locale = std::setlocale(LC_ALL, "German_Germany.1252");
        std::string locale_wrong;
        if (locale != nullptr) {
            CheckHost german_host;
            german_host.recording = false;
            CheckedObject german(group.library, number, german_host);
            if (Ready(group, number, german, "environment.locale")) {
                sink.Running(Module(number) + "with the C locale German_Germany.1252");
                locale_wrong = FirstDifference(playback.Play(german), alone, playback);
            }
            std::setlocale(LC_ALL, "C");
        }
        sink.Expect(locale_wrong.empty(), "environment.locale",
                    Module(number) + (locale == nullptr     ? "no decimal-comma locale to try"
                                      : locale_wrong.empty() ? "the same results with the host's C locale set to "
                                                               "German_Germany.1252"
                                                             : "results changed with the host's C locale set to "
                                                               "German_Germany.1252, " + locale_wrong));

        sink.Running(Module(number) + "four objects on four threads at once");
        std::vector<std::vector<std::string>> together(4);
        std::vector<std::thread> threads;
        for (auto& results : together) {
            threads.emplace_back([&] {
                CheckHost thread_host;
                thread_host.recording = false;
                CheckedObject own(group.library, number, thread_host);
                if (own.Made()) {
                    own.Describe();
                    own.Open();
                    results = playback.Play(own);
                }
            });
        }
        for (std::thread& thread : threads) {
            thread.join();
        }
        std::string threads_wrong;
        for (const auto& results : together) {
            if (threads_wrong.empty()) {
                threads_wrong = FirstDifference(results, alone, playback);
            }
        }
        sink.Expect(threads_wrong.empty(), "environment.threads",
                    Module(number) + (threads_wrong.empty() ? "four objects on four threads at once give what one "
                                                              "gives alone (" + std::to_string(alone.size()) + " changes each)"
                                                            : "results differ on several threads, " + threads_wrong));
    }
}

void FloatingPoint(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        TextStore store;
        Playback playback;
        std::vector<std::string> expected;
        if (!PlayAlone(group, number, "floating-point.platform-default", store, &playback, &expected)) {
            continue;
        }
        for (const HostFloatingPointState& state : kHostFloatingPointStates) {
            CheckHost state_host;
            state_host.recording = false;
            CheckedObject own(group.library, number, state_host);
            if (!own.Made()) {
                continue;
            }
            own.Describe();
            own.Open();
            std::vector<std::string> seen;
            seen.reserve(playback.inputs.size());
            sink.Running(Module(number) + "changes under the host floating-point state " + state.name);
            const FloatingPointState ours = CurrentFloatingPointState();
            SetFloatingPointState(state.state);
            const FloatingPointState as_set = CurrentFloatingPointState();
            for (const auto& [pin, value] : playback.inputs) {
                own.Write(own.pins[pin], value);
                own.Change(pin);
                seen.push_back(own.Outputs());
            }
            const FloatingPointState after = CurrentFloatingPointState();
            const uint16_t flags = X87Flags();
            SetFloatingPointState(ours);
            std::string wrong = FirstDifference(seen, expected, playback);
            // The control bits always; the exception flags from level 2 on.
            constexpr uint32_t kMxcsrFlags = 0x3F;
            if (wrong.empty() && (after.x87_control != as_set.x87_control ||
                                  (after.mxcsr & ~kMxcsrFlags) != (as_set.mxcsr & ~kMxcsrFlags))) {
                wrong = "the host's state was not given back: x87 " + Hex(after.x87_control) + " and MXCSR " +
                        Hex(after.mxcsr) + " instead of " + Hex(as_set.x87_control) + " and " + Hex(as_set.mxcsr);
            }
            if (wrong.empty() && after.x87_control == as_set.x87_control && group.options.level >= 2 &&
                (after.mxcsr != as_set.mxcsr || flags != 0)) {
                wrong = "exception flags raised and left for the host: MXCSR " + Hex(after.mxcsr) + " instead of " +
                        Hex(as_set.mxcsr) + ", x87 flags " + Hex(flags);
            }
            sink.Expect(wrong.empty(), std::string("floating-point.") + state.name,
                        Module(number) + (wrong.empty() ? group.options.level >= 2
                                                              ? "the same results; x87 control word, MXCSR and flags "
                                                                "left as the host had them"
                                                              : "the same results; x87 control word and MXCSR control "
                                                                "bits left as the host had them"
                                                        : wrong));
        }
    }
}

}  // namespace checks
