// The groups that replay one object's inputs under what a host may change
// around it: a decimal-comma C locale, other threads, floating-point states.
#include <clocale>
#include <cstdio>
#include <thread>
#include <tuple>

#include "CallWatch.h"
#include "CheckGroup.h"
#include "FloatingPointState.h"

namespace checker {
using namespace hostlib;
using namespace instruments;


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

// What one object alone, under the checker's own state, gives for the
// playback of module `number`; false (and a failed check) if there is none.
bool PlayAlone(Group& group, int32_t number, const char* id, TextStore& store, Playback* playback,
               std::vector<std::string>* results, bool ordinary = false) {
    CheckHost host;
    host.recording = false;
    CheckedObject object(*group.library, number, host);
    if (!Ready(group, number, object, id)) {
        return false;
    }
    *playback = PlaybackFor(group, number, object, store, ordinary);
    group.sink.Running(Module(number) + "one object on one thread, as the checker runs");
    *results = playback->Play(object);
    return true;
}

// What one object alone gives for the playback of a module, shared by the
// checks that compare with it.
struct AloneRun {
    TextStore store;
    Playback playback;
    std::vector<std::string> alone;
    bool made = false;
    AloneRun(Group& group, int32_t number) {
        made = PlayAlone(group, number, "environment.locale", store, &playback, &alone);
    }
};

void Locale(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    AloneRun& run = group.Shared<AloneRun>(number);
    if (!run.made) {
        return;  // Ready said why
    }
    const char* locale = std::setlocale(LC_ALL, "German_Germany.1252");
    std::string locale_wrong;
    if (locale != nullptr) {
        CheckHost german_host;
        german_host.recording = false;
        CheckedObject german(*group.library, number, german_host);
        if (Ready(group, number, german, "environment.locale")) {
            sink.Running(Module(number) + "with the C locale German_Germany.1252");
            locale_wrong = FirstDifference(run.playback.Play(german), run.alone, run.playback);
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

void Threads(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    AloneRun& run = group.Shared<AloneRun>(number);
    if (!run.made) {
        sink.Fail("environment.threads", Module(number) + "makeModule made no processing object");
        return;
    }
    const Playback& playback = run.playback;
    sink.Running(Module(number) + "four objects on four threads at once");
    std::vector<std::vector<std::string>> together(4);
    std::vector<std::thread> threads;
    for (auto& results : together) {
        threads.emplace_back([&] {
            CheckHost thread_host;
            thread_host.recording = false;
            CheckedObject own(*group.library, number, thread_host);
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
            threads_wrong = FirstDifference(results, run.alone, playback);
        }
    }
    sink.Expect(threads_wrong.empty(), "environment.threads",
                Module(number) + (threads_wrong.empty() ? "four objects on four threads at once give what one "
                                                          "gives alone (" + std::to_string(run.alone.size()) +
                                                              " changes and blocks each)"
                                                        : "results differ on several threads, " + threads_wrong));
}

}  // namespace

std::vector<CheckDefinition> EnvironmentChecks() {
    return {
        {"environment.locale", W, 1, "environment", true,
         "the same results with the host's C locale set to German_Germany.1252", Locale},
        {"environment.threads", F, 1, "environment", true, "four objects on four threads give what one gives alone",
         Threads},
    };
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
    CheckedObject own(*group.library, number, host);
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

// The flags left, only those that differ: "MXCSR flags 0x01 (invalid)
// raised, x87 flags 0x20 (precision)".
std::string FlagsText(uint32_t mxcsr_as_set, uint32_t mxcsr_after, uint16_t x87_flags) {
    static const char* const names[6] = {"invalid", "denormal", "divide-by-zero", "overflow", "underflow", "precision"};
    auto named = [](uint32_t flags) {
        std::string text;
        for (int bit = 0; bit < 6; ++bit) {
            if ((flags & (1u << bit)) != 0) {
                text += (text.empty() ? "" : ", ") + std::string(names[bit]);
            }
        }
        return text;
    };
    std::string text;
    const uint32_t raised = (mxcsr_after & ~mxcsr_as_set) & kMxcsrFlags;
    if (raised != 0) {
        text = "MXCSR flags " + named(raised);
    }
    if (x87_flags != 0) {
        text += (text.empty() ? "" : "; ") + std::string("x87 flags ") + named(x87_flags);
    }
    return text;
}

bool ExceptionsMasked(const FloatingPointState& state) {
    return (state.x87_control & 0x3F) == 0x3F && (state.mxcsr & 0x1F80) == 0x1F80;
}

// The states the checker plays: those real hosts set. No host unmasks the
// precision or underflow exception (almost every float operation would
// trap), so a state that does is no host's.
const std::vector<const HostFloatingPointState*>& PlayedStates() {
    static const std::vector<const HostFloatingPointState*> states = [] {
        std::vector<const HostFloatingPointState*> played;
        for (const HostFloatingPointState& state : kHostFloatingPointStates) {
            const bool x87_masked = (state.state.x87_control & 0x30) == 0x30;
            const bool sse_masked = (state.state.mxcsr & 0x1800) == 0x1800;
            if (x87_masked && sse_masked) {
                played.push_back(&state);
            }
        }
        return played;
    }();
    return states;
}

// What the floating-point checks of a module compare with: the playback
// under the checker's own state, and its ordinary values alone for states
// with unmasked exceptions.
struct ExpectedRun {
    TextStore store;
    Playback playback;
    std::vector<std::string> expected;
    Playback ordinary;
    std::vector<std::string> ordinary_expected;
    bool made = false;
    ExpectedRun(Group& group, int32_t number) {
        made = PlayAlone(group, number, "floating-point.control-restored", store, &playback, &expected);
        if (made) {
            // Under a state with unmasked exceptions, ordinary values only: a
            // trap on a NaN or an infinity there is no fault of the module's.
            PlayAlone(group, number, "floating-point.control-restored", store, &ordinary, &ordinary_expected, true);
        }
    }
};

// The host's control bits after every call of changes and blocks, under
// every state whose exceptions are masked (a trap under the others is a
// matter of its own, below).
void ControlRestored(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    ExpectedRun& run = group.Shared<ExpectedRun>(number);
    if (!run.made) {
        return;  // Ready said why
    }
    std::string wrong;
    size_t states = 0;
    for (const HostFloatingPointState* state : PlayedStates()) {
        if (!ExceptionsMasked(state->state) || !wrong.empty()) {
            continue;
        }
        ++states;
        ForgetControlChange();
        RunUnder(group, number, run.playback, *state);
        const std::string change = ControlChangeText();
        if (!change.empty()) {
            wrong = change + " (in the run under the host state " + state->name + ")";
        }
    }
    sink.Expect(wrong.empty(), "floating-point.control-restored",
                Module(number) + (wrong.empty() ? "x87 control word and MXCSR control bits given back after every "
                                                  "call, under " + std::to_string(states) + " host states"
                                                : wrong));
}

// One played state, as the running check's id names it: a trap there (only
// possible under unmasked exceptions) warns, since real hosts run so; other
// results or exception flags left are notes, as the host asked for that
// state and a module that computes in it does what it asked.
void UnderState(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    const std::string id = sink.Current();
    const HostFloatingPointState* found = nullptr;
    for (const HostFloatingPointState* state : PlayedStates()) {
        if (id == std::string("floating-point.") + state->name) {
            found = state;
        }
    }
    ExpectedRun& expected = group.Shared<ExpectedRun>(number);
    if (!expected.made || found == nullptr) {
        sink.Fail(id, Module(number) + "makeModule made no processing object");
        return;
    }
    const HostFloatingPointState& state = *found;
    const bool masked = ExceptionsMasked(state.state);
    const Playback& played = masked ? expected.playback : expected.ordinary;
    const StateRun run = RunUnder(group, number, played, state);
    std::string wrong = run.made ? FirstDifference(run.seen, masked ? expected.expected : expected.ordinary_expected, played)
                                 : "makeModule made no object";
    // The exception flags from level 2 on.
    for (const auto& [after, flags, part] :
         {std::tuple{run.after_changes, run.flags_changes, "changes"},
          std::tuple{run.after_blocks, run.flags_blocks, "blocks"}}) {
        if (wrong.empty() && group.options.level >= 2 &&
            ((after.mxcsr & kMxcsrFlags) != (run.as_set.mxcsr & kMxcsrFlags) || flags != 0)) {
            wrong = std::string("exception flags raised in its ") + part + " and left for the host: " +
                    FlagsText(run.as_set.mxcsr, after.mxcsr, flags);
        }
    }
    const std::string held = std::string("the same results after changes and blocks, no trap") +
                             (group.options.level >= 2 ? ", no exception flag left" : "") +
                             (masked ? "" : " (ordinary values)");
    if (wrong.empty()) {
        sink.Ok(id, Module(number) + held);
    } else {
        sink.Note(id, Module(number) + wrong + " (no trap)");
    }
}

// The host's control state compared after every call of every check: each
// child says the first call that changed it, and the parent reports the
// first of the run here.
std::vector<CheckDefinition> StateChecks() {
    static std::vector<std::string> ids;
    static std::vector<std::string> texts;
    std::vector<CheckDefinition> checks;
    if (ids.empty()) {
        for (const HostFloatingPointState* state : PlayedStates()) {
            const bool masked = ExceptionsMasked(state->state);
            ids.push_back(std::string("floating-point.") + state->name);
            texts.push_back(std::string("under the host state ") + state->name +
                            (masked ? ": the same results, and from level 2 no exception flag left (a note)"
                                    : ": no trap with ordinary values (other results or flags left: a note)"));
        }
    }
    for (size_t i = 0; i < ids.size(); ++i) {
        const bool masked = ExceptionsMasked(PlayedStates()[i]->state);
        checks.push_back({ids[i].c_str(), masked ? N : W, 1, "floating-point", true, texts[i].c_str(), UnderState});
    }
    return checks;
}

}  // namespace

std::vector<CheckDefinition> FloatingPointChecks() {
    std::vector<CheckDefinition> checks = {
        {"floating-point.control-restored", F, 1, "floating-point", true,
         "the host's x87 control word and MXCSR control bits given back after every call of changes and blocks, under "
         "every state with exceptions masked",
         ControlRestored},
    };
    for (const CheckDefinition& check : StateChecks()) {
        checks.push_back(check);
    }
    return checks;
}


}  // namespace checker
