#include "CallWatch.h"

#include <windows.h>

#include <cstdio>
#include <functional>

#include "Calls.h"
#include "CodePlace.h"
#include "ReportText.h"
#include "FloatingPointState.h"
#include "HostState.h"
#include "Registrations.h"
#include "Memory.h"
#include "se_types.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace {

// The last call into the library on any thread, for a crash report.
struct LastCall {
    const char* volatile what = nullptr;
    volatile int32_t value = -1;
    volatile LONG running = 0;
};
LastCall last_call;

// The first change of the host's control state.
struct ControlChange {
    volatile LONG seen = 0;
    const char* what = nullptr;
    int32_t value = -1;
    FloatingPointState before{};
    FloatingPointState after{};
};
ControlChange control_change;

constexpr uint32_t kMxcsrFlagBits = 0x3F;

// The first change of each part of the host's state (HostState.h, and the
// timer resolution last), and whether the runner has said it.
constexpr int kHostParts = 10;
struct HostStateChange {
    bool found = false;
    bool said = false;
    std::string text;
};
HostStateChange host_changes[kHostParts];
CRITICAL_SECTION host_lock;

const char* PartName(int index) { return index < 9 ? HostStatePartName(1u << index) : "timer-resolution"; }

void FoundHostChange(int index, const std::string& text) {
    EnterCriticalSection(&host_lock);
    if (!host_changes[index].found) {
        host_changes[index].found = true;
        host_changes[index].text = text;
    }
    LeaveCriticalSection(&host_lock);
}

std::string PlaceOf(uintptr_t address) {
    char place[192];
    DescribeCodePlace(address, place, sizeof place);
    return place;
}

// Objects of the library alive (made and not closed), and the timer
// resolution it had asked for when none was.
volatile LONG live_objects = 0;
volatile LONG idle_timer_requests = 0;

std::string CallText(const char* what, int32_t value) {
    std::string text = what != nullptr ? what : "a routine of the library";
    if (value >= 0) {
        text += " " + std::to_string(value);
    }
    return text;
}

const char* PrecisionName(uint16_t control) {
    switch ((control >> 8) & 3) {
    case 0: return "24 bits";
    case 2: return "53 bits";
    case 3: return "64 bits";
    default: return "a reserved value";
    }
}

const char* RoundingName(uint32_t bits) {
    switch (bits & 3) {
    case 0: return "to nearest";
    case 1: return "down";
    case 2: return "up";
    default: return "toward zero";
    }
}

// Only what differs, the cause first.
std::string ControlDifference(const FloatingPointState& before, const FloatingPointState& after) {
    std::string causes;
    auto add = [&](const std::string& cause) { causes += (causes.empty() ? "" : ", ") + cause; };
    const uint16_t x87_was = before.x87_control;
    const uint16_t x87_now = after.x87_control;
    if (x87_was != x87_now) {
        if (((x87_was ^ x87_now) & 0x300) != 0) {
            add(std::string("x87 precision ") + PrecisionName(x87_now) + " instead of " + PrecisionName(x87_was));
        }
        if (((x87_was ^ x87_now) & 0xC00) != 0) {
            add(std::string("x87 rounding ") + RoundingName(x87_now >> 10) + " instead of " + RoundingName(x87_was >> 10));
        }
        if (((x87_was ^ x87_now) & 0x3F) != 0) {
            add("x87 exception masks changed");
        }
        add("x87 control word " + Hex(x87_now) + " instead of " + Hex(x87_was));
    }
    const uint32_t sse_was = before.mxcsr & ~kMxcsrFlagBits;
    const uint32_t sse_now = after.mxcsr & ~kMxcsrFlagBits;
    if (sse_was != sse_now) {
        if (((sse_was ^ sse_now) & 0x8000) != 0) {
            add(std::string("flush-to-zero ") + ((sse_now & 0x8000) != 0 ? "set" : "cleared"));
        }
        if (((sse_was ^ sse_now) & 0x40) != 0) {
            add(std::string("denormals-are-zero ") + ((sse_now & 0x40) != 0 ? "set" : "cleared"));
        }
        if (((sse_was ^ sse_now) & 0x6000) != 0) {
            add(std::string("MXCSR rounding ") + RoundingName(sse_now >> 13) + " instead of " + RoundingName(sse_was >> 13));
        }
        if (((sse_was ^ sse_now) & 0x1F80) != 0) {
            add("MXCSR exception masks changed");
        }
        add("MXCSR " + Hex(after.mxcsr) + " instead of " + Hex(before.mxcsr));
    }
    return causes;
}

// What changed of `before`'s parts, kept (the first of each part) and given
// back; the call named only when something did.
void CompareParts(const HostState& before, const std::function<std::string()>& when) {
    const HostState now = HostState::Take(before.parts);
    uint32_t changed = 0;
    for (const auto& [part, text] : Differences(before, now, PlaceOf)) {
        changed |= part;
        for (int index = 0; index < kHostParts - 1; ++index) {
            if (part == 1u << index) {
                FoundHostChange(index, text + ", " + when());
            }
        }
    }
    // The host's own back, so that later checks meet the state a host keeps.
    Restore(before, now, changed);
}

void CompareAfterCall(const HostState& before, const char* what, int32_t value) {
    CompareParts(before, [&] { return "after " + CallText(what, value); });
}

// Calls into the library running now, on every thread, and how many times
// one began while another ran.
volatile LONG calls_in_flight = 0;
volatile LONG overlaps = 0;
// What calls that ran beside others may have changed of the process's own
// parts: for each part, the snapshot that read it first (before any of them
// could have borrowed it); compared once the last of them has returned.
HostState beside_others[9];

constexpr uint32_t kThreadParts = kThreadPriority | kThreadAffinity | kComApartment;

// Compares what of `before` a call may have changed: the calling thread's own
// parts at once; the process's, if other calls ran beside it, only once none
// runs, against what was read first: a part one of them borrowed for a
// moment and put back is no change, and a value one thread borrowed is never
// taken for the host's own (nor given back as such).
void CompareCall(const HostState& before, bool beside, const char* what, int32_t value) {
    const uint32_t shared = before.parts & ~kThreadParts;
    if (!beside || shared == 0) {
        CompareAfterCall(before, what, value);
        return;
    }
    if ((before.parts & kThreadParts) != 0) {
        HostState own = before;
        own.parts &= kThreadParts;
        CompareAfterCall(own, what, value);
    }
    EnterCriticalSection(&host_lock);
    for (int part = 0; part < 9; ++part) {
        const uint32_t bit = 1u << part;
        HostState& kept = beside_others[part];
        if ((shared & bit) != 0 && (kept.parts == 0 || before.read_at[part] < kept.read_at[part])) {
            kept = before;
            kept.parts = bit;
        }
    }
    LeaveCriticalSection(&host_lock);
}

// After the last of calls that ran side by side.
void CompareCallsBesideOthers(const char* what, int32_t value) {
    for (HostState& kept : beside_others) {
        EnterCriticalSection(&host_lock);
        const HostState before = kept;
        kept.parts = 0;
        LeaveCriticalSection(&host_lock);
        if (before.parts != 0) {
            CompareParts(before,
                         [&] { return "after calls on several threads at once, the last " + CallText(what, value); });
        }
    }
}

class Watch final : public CallObserver {
public:
    uint32_t Call(const void* routine, const uint32_t* arguments, uint32_t count, const CallName& name,
                  CallStyle style, int32_t* removed) override {
        const char* what = name.what;
        int32_t value = name.value;
        if (what == nullptr && count == 6) {
            // A dispatcher called with its record: the editor's or the object's.
            const auto* record = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(arguments[0]));
            if (Readable(record, 24)) {
                const uint32_t entry = record[0] == SE_GUI_MAGIC      ? record[2]
                                       : record[0] == SE_MODULE_MAGIC ? record[5]
                                                                      : 0;
                if (entry == Word(routine)) {
                    what = record[0] == SE_GUI_MAGIC ? "the editor's dispatcher, opcode" : "the dispatcher, opcode";
                    value = static_cast<int32_t>(arguments[1]);
                }
            }
        }
        last_call.what = what;
        last_call.value = value;
        // Only the dispatcher takes six arguments, and makeModule four.
        const bool closing = count == 6 && arguments[1] == 1;
        const bool making = count == 4;
        HostState before_close;
        if (closing) {
            before_close = HostState::Take();
        }
        if (making && live_objects == 0) {
            idle_timer_requests = TimerRequests();
        }
        const LONG overlaps_before = overlaps;
        if (InterlockedIncrement(&calls_in_flight) > 1) {
            InterlockedIncrement(&overlaps);
        }
        BeginHostCall();
        InterlockedIncrement(&last_call.running);
        const FloatingPointState before = CurrentFloatingPointState();
        const uint32_t result = CallAsHost(routine, arguments, count, style.misalignment, style.ecx, removed);
        const FloatingPointState after = CurrentFloatingPointState();
        InterlockedDecrement(&last_call.running);
        const bool beside = overlaps != overlaps_before;
        if (const HostState* touched = EndHostCall()) {
            CompareCall(*touched, beside, what, value);
        }
        if (closing) {
            CompareCall(before_close, beside, what, value);
            if (InterlockedDecrement(&live_objects) <= 0) {
                live_objects = 0;
                // Nothing of the library may run on once its last object is closed.
                registrations::KeepUnfinishedWork();
                if (TimerRequests() > idle_timer_requests) {
                    FoundHostChange(kHostParts - 1, "the timer resolution the library asked for (" + TimerRequestsText() +
                                                        ") not given back by the last close: after " +
                                                        CallText(what, value) + " no object of it lives");
                }
            }
        } else if (making && result != 0) {
            InterlockedIncrement(&live_objects);
        }
        if (after.x87_control != before.x87_control ||
            (after.mxcsr & ~kMxcsrFlagBits) != (before.mxcsr & ~kMxcsrFlagBits)) {
            if (InterlockedCompareExchange(&control_change.seen, 1, 0) == 0) {
                control_change.what = what;
                control_change.value = value;
                control_change.before = before;
                control_change.after = after;
            }
            // The host's control bits back; the flags stay as the call left them.
            const uint16_t x87 = before.x87_control;
            const uint32_t mxcsr = (before.mxcsr & ~kMxcsrFlagBits) | (after.mxcsr & kMxcsrFlagBits);
            asm volatile("fldcw %0" : : "m"(x87));
            asm volatile("ldmxcsr %0" : : "m"(mxcsr));
        }
        if (InterlockedDecrement(&calls_in_flight) == 0 && beside) {
            CompareCallsBesideOthers(what, value);
        }
        return result;
    }
};

}  // namespace

void WatchCalls() {
    static Watch watch;
    InitializeCriticalSection(&host_lock);
    WatchHostStateRoutines();
    registrations::Watch();
    ObserveCalls(&watch);
}

void CompareHostState(const HostState& before, const char* when) {
    CompareParts(before, [when] { return std::string(when); });
}

void LibraryUnloaded() {
    live_objects = 0;
    if (TimerRequests() > 0) {
        FoundHostChange(kHostParts - 1, "the timer resolution the library asked for (" + TimerRequestsText() +
                                            ") not given back by the unload");
    }
}

namespace {
std::string run_after_unload;
}  // namespace

void NoteRunAfterUnload(const std::string& cause) {
    EnterCriticalSection(&host_lock);
    if (run_after_unload.empty()) {
        run_after_unload = cause;
    }
    LeaveCriticalSection(&host_lock);
}

std::string TakeRunAfterUnload() {
    EnterCriticalSection(&host_lock);
    std::string text;
    text.swap(run_after_unload);
    LeaveCriticalSection(&host_lock);
    return text;
}

std::vector<std::pair<std::string, std::string>> TakeHostStateChanges() {
    std::vector<std::pair<std::string, std::string>> changes;
    EnterCriticalSection(&host_lock);
    for (int index = 0; index < kHostParts; ++index) {
        if (host_changes[index].found && !host_changes[index].said) {
            host_changes[index].said = true;
            changes.push_back({PartName(index), host_changes[index].text});
        }
    }
    LeaveCriticalSection(&host_lock);
    return changes;
}

std::string ControlChangeText() {
    if (control_change.seen == 0) {
        return "";
    }
    return "the host's floating-point state was not given back: " +
           ControlDifference(control_change.before, control_change.after) + ", after " +
           CallText(control_change.what, control_change.value);
}

void ForgetControlChange() { control_change.seen = 0; }

void LastCallText(char* text, size_t size) {
    const char* what = last_call.what;
    const int32_t value = last_call.value;
    if (what == nullptr && value < 0 && last_call.running == 0) {
        text[0] = '\0';
        return;
    }
    char number[16] = "";
    if (value >= 0) {
        std::snprintf(number, sizeof number, " %d", static_cast<int>(value));
    }
    std::snprintf(text, size, "%s %s%s", last_call.running != 0 ? "during" : "after the return of",
                  what != nullptr ? what : "a routine of the library", number);
}

}  // namespace checker
