// The floating-point group: the host's floating-point control state given
// back after every call, and one object's inputs replayed under each state
// that real hosts set (results, traps, exception flags left); and, by the
// parent, the control state after every call of every child.
#include <cstdio>
#include <tuple>

#include "CallWatch.h"
#include "FloatingPointState.h"
#include "Parent.h"
#include "Playback.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace checks {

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
    std::string not_made;
    ExpectedRun(Group& group, int32_t number) {
        made = PlayAlone(group, number, store, &playback, &expected, &not_made);
        if (made) {
            // Under a state with unmasked exceptions, ordinary values only: a
            // trap on a NaN or an infinity there is no fault of the module's.
            PlayAlone(group, number, store, &ordinary, &ordinary_expected, &not_made, true);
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
        sink.Fail(run.not_made);
        return;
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
    sink.Expect(wrong.empty(), Module(number) + (wrong.empty() ? "x87 control word and MXCSR control bits given back after every "
                                                  "call, under " + std::to_string(states) + " host states"
                                                : wrong));
}

// One played state, as the running check's name names it: a trap there
// (only possible under unmasked exceptions) warns, since real hosts run so;
// other results or exception flags left are notes, as the host asked for
// that state and a module that computes in it does what it asked.
void UnderState(Group& group, int32_t number) {
    CheckSink& sink = group.sink;
    const std::string name = group.Name();
    const HostFloatingPointState* found = nullptr;
    for (const HostFloatingPointState* state : PlayedStates()) {
        if (name == state->name) {
            found = state;
        }
    }
    ExpectedRun& expected = group.Shared<ExpectedRun>(number);
    if (!expected.made) {
        sink.Fail(expected.not_made);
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
        sink.Ok(Module(number) + held);
        return;
    }
    // What the host's state did to float work outside a scope, and the fix.
    const std::string name_of_state = state.name;
    const char* what =
        name_of_state == "mxcsr-ftz-daz"       ? "denormals read, compare and come out as 0"
        : name_of_state == "mxcsr-toward-zero" ? "SSE arithmetic and conversions round toward zero"
        : name_of_state.rfind("x87-", 0) == 0  ? "the runtime's maths functions and long double compute at the host's "
                                                 "x87 precision and rounding"
                                               : "arithmetic, conversions, comparisons and the runtime's maths "
                                                 "functions follow it";
    const bool flags_only = wrong.rfind("exception flags", 0) == 0;
    sink.Note(Module(number) + wrong + " (no trap); " +
              (flags_only ? std::string("an SEFloatingPointScope around the float work gives the host its own flags "
                                        "back")
                          : std::string("its float work ran in the host's state: ") + what +
                                "; an SEFloatingPointScope around the work (C: SEFloatingPointEnter and "
                                "SEFloatingPointLeave) gives the platform's results") +
              " (sdk/README.md, \"What needs the scope\")");
}

// The host's control state compared after every call of every check: each
// child says the first call that changed it, and the parent reports the
// first of the run.
void EveryCall(ParentRun& run, const CheckKey&, Reporter& result) {
    if (run.GroupsRun() == 0) {
        result.Skipped("no group of checks ran to compare after");
        return;
    }
    const std::string& change = run.ControlChange();
    result.Expect(change.empty(), change.empty() ? "x87 control word and MXCSR control bits unchanged after every "
                                                   "call into the library"
                                                 : change);
}

}  // namespace

GroupTable FloatingPoint() {
    GroupTable table{"floating-point",
                     {{"control-restored", F, 1, kModule,
                       "the host's x87 control word and MXCSR control bits given back after every call of changes "
                       "and blocks, under every state with exceptions masked",
                       ControlRestored}}};
    for (const HostFloatingPointState* state : PlayedStates()) {
        const bool masked = ExceptionsMasked(state->state);
        table.checks.push_back(
            {state->name, masked ? N : W, 1, kModule,
             std::string("under the host state ") + state->name +
                 (masked ? ": the same results, and from level 2 no exception flag left (a note)"
                         : ": no trap with ordinary values (other results or flags left: a note)"),
             UnderState});
    }
    CheckEntry every_call{"every-call", F, 1, kLibrary,
                          "the host's x87 control word and MXCSR control bits unchanged after every call into the "
                          "library (getModuleProperties, makeModule, the dispatcher, open, changes, blocks, close, "
                          "the editor's) in every check"};
    every_call.in_parent = EveryCall;
    table.checks.push_back(every_call);
    return table;
}

}  // namespace checks

}  // namespace checker
