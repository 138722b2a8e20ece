// The groups that replay one object's inputs under what a host may change
// around it: a decimal-comma C locale, other threads, floating-point states.
#include <clocale>
#include <cstdio>
#include <thread>
#include <tuple>

#include "CheckGroup.h"
#include "FloatingPointState.h"

namespace checks {

namespace {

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

// Ordinary values of a pin type: what a module must take without a trap even
// when the host has unmasked floating-point exceptions.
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

Playback PlaybackFor(Group& group, int32_t number, const CheckedObject& object, TextStore& store, bool ordinary) {
    Playback playback;
    for (const PinInfo& pin : object.pins) {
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

// What one object alone, under the checker's own state, gives for the
// playback of module `number`; false (and a failed check) if there is none.
bool PlayAlone(Group& group, int32_t number, const char* id, TextStore& store, Playback* playback,
               std::vector<std::string>* results, bool ordinary = false) {
    CheckHost host;
    host.recording = false;
    CheckedObject object(group.library, number, host);
    if (!Ready(group, number, object, id)) {
        return false;
    }
    *playback = PlaybackFor(group, number, object, store, ordinary);
    group.sink.Running(Module(number) + "one object on one thread, as the checker runs");
    *results = playback->Play(object);
    return true;
}

}  // namespace

void Environment(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        sink.ForModule(number);
        if (!sink.Begin("environment.locale") && !sink.Begin("environment.threads")) {
            continue;
        }
        TextStore store;
        Playback playback;
        std::vector<std::string> alone;
        if (!PlayAlone(group, number, "environment.locale", store, &playback, &alone)) {
            sink.Fail("environment.threads", Module(number) + "makeModule made no processing object");
            continue;
        }

        if (sink.Begin("environment.locale")) {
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
                        Module(number) + (locale == nullptr      ? "no decimal-comma locale to try"
                                          : locale_wrong.empty() ? "the same results with the host's C locale set to "
                                                                   "German_Germany.1252"
                                                                 : "results changed with the host's C locale set to "
                                                                   "German_Germany.1252, " + locale_wrong));
        }

        if (!sink.Begin("environment.threads")) {
            continue;
        }
        sink.Running(Module(number) + "four objects on four threads at once");
        std::vector<std::vector<std::string>> together(4);
        std::vector<std::thread> threads;
        for (auto& results : together) {
            threads.emplace_back([&] {
                CheckHost thread_host;
                thread_host.recording = false;
                CheckedObject own(group.library, number, thread_host);
                if (own.Made()) {
                    own.SetUp(group.options.sample_rate, group.options.block_size);
                    own.Describe();
                    own.Open(group.options.pins);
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
                                                              "gives alone (" + std::to_string(alone.size()) +
                                                                  " changes and blocks each)"
                                                            : "results differ on several threads, " + threads_wrong));
    }
}

namespace {

// What one object did under one host floating-point state: its results, and
// the state and flags found after the changes and after the blocks (each
// part starting from the state as set).
struct StateRun {
    std::vector<std::string> seen;
    FloatingPointState as_set{}, after_changes{}, after_blocks{};
    uint16_t flags_changes = 0, flags_blocks = 0;
    bool made = false;
};

StateRun RunUnder(Group& group, int32_t number, const Playback& playback, const HostFloatingPointState& state) {
    StateRun run;
    CheckHost host;
    host.recording = false;
    CheckedObject own(group.library, number, host);
    if (!own.Made()) {
        return run;
    }
    run.made = true;
    own.SetUp(group.options.sample_rate, group.options.block_size);
    own.Describe();
    own.Open(group.options.pins);
    run.seen.reserve(playback.inputs.size() + Playback::kBlocks);
    group.sink.Running(Module(number) + "changes and blocks under the host floating-point state " + state.name);
    // No floating-point work of ours from here to the end: with exceptions
    // unmasked, it would trap.
    const FloatingPointState ours = CurrentFloatingPointState();
    SetFloatingPointState(state.state);
    run.as_set = CurrentFloatingPointState();
    playback.PlayChanges(own, &run.seen);
    run.after_changes = CurrentFloatingPointState();
    run.flags_changes = X87Flags();
    SetFloatingPointState(state.state);
    playback.PlayBlocks(own, &run.seen);
    run.after_blocks = CurrentFloatingPointState();
    run.flags_blocks = X87Flags();
    SetFloatingPointState(ours);
    return run;
}

constexpr uint32_t kMxcsrFlags = 0x3F;

bool ControlKept(const FloatingPointState& after, const FloatingPointState& as_set) {
    return after.x87_control == as_set.x87_control && (after.mxcsr & ~kMxcsrFlags) == (as_set.mxcsr & ~kMxcsrFlags);
}

bool ExceptionsMasked(const FloatingPointState& state) {
    return (state.x87_control & 0x3F) == 0x3F && (state.mxcsr & 0x1F80) == 0x1F80;
}

}  // namespace

void FloatingPoint(Group& group) {
    CheckSink& sink = group.sink;
    for (int32_t number : group.numbers) {
        sink.ForModule(number);
        bool wanted = false;
        for (const HostFloatingPointState& state : kHostFloatingPointStates) {
            wanted = wanted || sink.Wants(std::string("floating-point.") + state.name);
        }
        if (!sink.Begin("floating-point.control-restored") && !wanted) {
            continue;
        }
        TextStore store;
        Playback playback;
        std::vector<std::string> expected;
        if (!PlayAlone(group, number, "floating-point.control-restored", store, &playback, &expected)) {
            for (const HostFloatingPointState& state : kHostFloatingPointStates) {
                sink.Fail(std::string("floating-point.") + state.name,
                          Module(number) + "makeModule made no processing object");
            }
            continue;
        }
        // Under a state with unmasked exceptions, ordinary values only: a
        // trap on a NaN or an infinity there is no fault of the module's.
        Playback ordinary;
        std::vector<std::string> ordinary_expected;
        PlayAlone(group, number, "floating-point.control-restored", store, &ordinary, &ordinary_expected, true);
        // The host's control bits, under every state whose exceptions are
        // masked (a trap under the others is a robustness matter, below).
        if (sink.Wants("floating-point.control-restored")) {
            std::string wrong;
            size_t states = 0;
            for (const HostFloatingPointState& state : kHostFloatingPointStates) {
                if (!ExceptionsMasked(state.state) || !wrong.empty()) {
                    continue;
                }
                ++states;
                const StateRun run = RunUnder(group, number, playback, state);
                for (const auto& [after, part] : {std::pair{run.after_changes, "changes"}, std::pair{run.after_blocks, "blocks"}}) {
                    if (run.made && !ControlKept(after, run.as_set) && wrong.empty()) {
                        wrong = std::string("after its ") + part + " under " + state.name + ": x87 " +
                                Hex(after.x87_control) + " and MXCSR " + Hex(after.mxcsr) + " instead of " +
                                Hex(run.as_set.x87_control) + " and " + Hex(run.as_set.mxcsr);
                    }
                }
            }
            sink.Expect(wrong.empty(), "floating-point.control-restored",
                        Module(number) + (wrong.empty() ? "x87 control word and MXCSR control bits given back after "
                                                          "changes and after blocks, under " +
                                                              std::to_string(states) + " host states"
                                                        : "the host's state was not given back " + wrong));
        }
        for (const HostFloatingPointState& state : kHostFloatingPointStates) {
            const std::string id = std::string("floating-point.") + state.name;
            if (!sink.Begin(id)) {
                continue;
            }
            const bool masked = ExceptionsMasked(state.state);
            const Playback& played = masked ? playback : ordinary;
            const StateRun run = RunUnder(group, number, played, state);
            std::string wrong = run.made ? FirstDifference(run.seen, masked ? expected : ordinary_expected, played)
                                         : "makeModule made no object";
            // The exception flags from level 2 on.
            for (const auto& [after, flags, part] :
                 {std::tuple{run.after_changes, run.flags_changes, "changes"},
                  std::tuple{run.after_blocks, run.flags_blocks, "blocks"}}) {
                if (wrong.empty() && group.options.level >= 2 &&
                    ((after.mxcsr & kMxcsrFlags) != (run.as_set.mxcsr & kMxcsrFlags) || flags != 0)) {
                    wrong = std::string("exception flags raised in its ") + part + " and left for the host: MXCSR " +
                            Hex(after.mxcsr) + " instead of " + Hex(run.as_set.mxcsr) + ", x87 flags " + Hex(flags);
                }
            }
            const std::string held = std::string("the same results after changes and blocks, no trap") +
                                     (group.options.level >= 2 ? ", no exception flag left" : "") +
                                     (masked ? "" : " (ordinary values)");
            sink.Expect(wrong.empty(), id, Module(number) + (wrong.empty() ? held : wrong));
        }
    }
}

}  // namespace checks
