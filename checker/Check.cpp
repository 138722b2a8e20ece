#include "Check.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "CheckList.h"
#include "CheckReport.h"
#include "ChildReading.h"
#include "CheckedObject.h"
#include "ChildProcess.h"
#include "LinkMap.h"
#include "RequestNames.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace {

// How long a process that exits with the library loaded may take to end.
constexpr DWORD kProcessEndMs = 5000;

// The whole run, by level.
unsigned long DeadlineMs(const CheckOptions& options) {
    if (options.deadline_seconds > 0) {
        return static_cast<unsigned long>(options.deadline_seconds) * 1000ul;
    }
    return options.level >= 3 ? 1800000ul : options.level == 2 ? 600000ul : 300000ul;
}

bool FloatingPointTrap(unsigned long code) {
    return (code >= 0xC000008Dul && code <= 0xC0000093ul) || code == 0xC00002B4ul || code == 0xC00002B5ul;
}

std::string ExitText(const ChildResult& child, unsigned long quiet_ms) {
    if (child.timed_out) {
        return "stalled: nothing for " + std::to_string(quiet_ms / 1000) + " s (or the run's deadline passed)";
    }
    switch (child.exit_code) {
    case 0xC0000005ul: return "ended the process with an access violation (" + Hex(child.exit_code) + ")";
    case 0xC00000FDul: return "ended the process with a stack overflow (" + Hex(child.exit_code) + ")";
    case 0xC0000094ul: return "ended the process with an integer division by zero (" + Hex(child.exit_code) + ")";
    case 3: return "ended the process with exit code 3 (abort: a failed assertion or an exception that escaped a call)";
    default:
        if (FloatingPointTrap(child.exit_code)) {
            return "ended the process with a floating-point exception (" + Hex(child.exit_code) + ")";
        }
        return IsException(child.exit_code) ? "ended the process with exception " + Hex(child.exit_code)
                                            : "ended the process with exit code " + std::to_string(child.exit_code);
    }
}

// A token for one child's results: 128 random bits, in hexadecimal.
std::string NewToken() {
    std::random_device random;
    char token[40];
    std::snprintf(token, sizeof token, "%08x%08x%08x%08x", random(), random(), random(), random());
    return token;
}

std::string ModuleText(int32_t module) { return ModulePrefix(module); }

std::string Joined(const std::vector<int32_t>& numbers) {
    std::string text;
    for (int32_t number : numbers) {
        text += (text.empty() ? "" : ",") + std::to_string(number);
    }
    return text;
}

std::vector<std::string> ChildArguments(const CheckChild& child) {
    const CheckOptions& o = child.options;
    char rate[32];
    std::snprintf(rate, sizeof rate, "%.9g", static_cast<double>(o.sample_rate));
    std::vector<std::string> arguments = {"check-group", child.group, o.library};
    const std::pair<const char*, std::string> options[] = {
        {"--level", std::to_string(o.level)},
        {"--seed", std::to_string(o.seed)},
        {"--numbers", Joined(child.numbers) + ","},
        {"--module", std::to_string(o.module)},
        {"--from", std::to_string(child.from)},
        {"--block-size", std::to_string(o.block_size)},
        {"--sample-rate", rate},
        {"--pins", std::to_string(o.pins)},
        {"--until", child.until == SIZE_MAX ? std::string("-") : std::to_string(child.until)},
        {"--page-heap", o.page_heap ? "1" : "0"},
    };
    for (const auto& [key, value] : options) {
        arguments.push_back(key);
        arguments.push_back(value);
    }
    for (const std::string& extra : child.extra) {
        arguments.push_back("--extra");
        arguments.push_back(extra);
    }
    return arguments;
}

class Run {
public:
    explicit Run(const CheckOptions& options) : m_options(options), m_report(options.strict) {
        QueryPerformanceFrequency(&m_frequency);
        QueryPerformanceCounter(&m_start);
    }

    double Seconds() const {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - m_start.QuadPart) / static_cast<double>(m_frequency.QuadPart);
    }
    unsigned long LeftMs() const {
        const double left = static_cast<double>(DeadlineMs(m_options)) - 1000.0 * Seconds();
        return left <= 0 ? 0 : static_cast<unsigned long>(left);
    }

    // One child process; `lines` receives its channel, read.
    ChildResult Child(const CheckChild& child, std::vector<ChannelLine>* lines) {
        ChildOptions run;
        run.result_channel = true;
        run.quiet_timeout_ms = QuietMs();
        run.timeout_ms = LeftMs();
        // The end of the process, once announced, has 5 s.
        // The flag is set after the time, so a reader that sees it sees the
        // time too (a tick stored with a marker bit could lie ahead of the
        // clock and read as 49 days gone).
        std::atomic<bool> ending{false};
        std::atomic<DWORD> ending_since{0};
        run.on_result_line = [this, &ending, &ending_since](const std::string& line) {
            // After the token: the kind and its fields.
            const size_t tab = line.find('\t');
            const std::string rest = tab == std::string::npos ? line : line.substr(tab + 1);
            if (rest == "ending") {
                ending_since.store(GetTickCount());
                ending.store(true);
            }
            Progress(rest);
        };
        run.give_up = [&ending, &ending_since] {
            return ending.load() && GetTickCount() - ending_since.load() > kProcessEndMs;
        };
        run.token = NewToken();
        ChildResult result = RunSelf(ChildArguments(child), run);
        m_end_waited_ms = ending.load() ? GetTickCount() - ending_since.load() : 0;
        *lines = ParseChannel(result.results, run.token);
        for (const ChannelLine& line : *lines) {
            if (line.kind == "tally" && !line.fields.empty()) {
                m_child_tally = std::strtoul(line.fields[0].c_str(), nullptr, 10);
            }
            if (line.kind == "control" && line.fields.size() >= 3 && m_control_change.empty()) {
                const int32_t module = std::atoi(line.fields[1].c_str());
                m_control_change = line.fields[2] + " (in " + line.fields[0] +
                                   (module >= 0 ? ", module " + std::to_string(module) : std::string()) + ")";
            }
        }
        m_unknown_records += m_child_tally;
        m_child_tally = 0;
        if (m_options.show_output && !result.output.empty()) {
            // Its lines as they are; every other byte outside printable ASCII
            // escaped, so that it cannot drive the terminal.
            std::string shown;
            for (const char byte : result.output) {
                const unsigned char c = static_cast<unsigned char>(byte);
                if ((c >= 32 && c < 127) || c == '\n' || c == '\t') {
                    shown += byte;
                } else if (c != '\r') {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
                    shown += escaped;
                }
            }
            if (shown.back() != '\n') {
                shown += '\n';
            }
            std::printf("--- the library's output (%s%s):\n%s---\n", child.group.c_str(),
                        child.extra.empty() ? "" : " point", shown.c_str());
        }
        return result;
    }

    // Asks a child which module numbers the library answers for; false and
    // `problem` when it cannot be checked.
    bool Survey(std::string* problem) {
        CheckChild child{m_options, "survey", {}, 0, INVALID_HANDLE_VALUE, {}};
        std::vector<ChannelLine> lines;
        const ChildResult result = Child(child, &lines);
        for (const ChannelLine& line : lines) {
            if (line.kind == "problem" && !line.fields.empty()) {
                *problem = line.fields[0];
                return false;
            }
            if (line.kind == "numbers") {
                m_numbers.clear();
                std::istringstream numbers(line.fields.empty() ? "" : line.fields[0]);
                int32_t number;
                while (numbers >> number) {
                    m_numbers.push_back(number);
                }
                return true;
            }
        }
        *problem = !result.started ? "lumo_host could not start a child process"
                                   : "loading it or asking for its module numbers " + CrashText(result, lines);
        return false;
    }

    // Runs one group, in as many children as crashes need: each crash is the
    // result of the check that was running, and the next child goes on from
    // the check after it.
    void Group(const std::string& group) {
        ++m_groups_run;
        const std::vector<CheckKey> expected = ExpectedChecks(group, m_numbers, m_options.level, m_options.module);
        std::vector<bool> done(expected.size(), false);
        size_t from = 0;
        while (from < expected.size()) {
            if (LeftMs() == 0) {
                for (size_t i = from; i < expected.size(); ++i) {
                    m_report.AddCrash(expected[i], false,
                                      ModuleText(expected[i].module) + "not run: the run's deadline of " +
                                          std::to_string(DeadlineMs(m_options) / 1000) + " s passed",
                                      true);
                }
                return;
            }
            CheckChild child{m_options, group, m_numbers, from, INVALID_HANDLE_VALUE, {}};
            // --isolate: this check alone in its child.
            const size_t until = m_options.isolate ? from + 1 : expected.size();
            child.until = m_options.isolate ? until : SIZE_MAX;
            std::vector<ChannelLine> lines;
            const ChildResult result = Child(child, &lines);
            // Exactly one result per check, in the order of the list, up to
            // where this child stops.
            const std::vector<CheckKey> asked(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(until));
            ChildReading reading = ReadChild(asked, from, lines);
            for (const auto& taken : reading.taken) {
                done[taken.first] = true;
            }
            int running = reading.running;
            const bool finished = reading.finished;
            size_t cursor = reading.next;
            std::string& wrong = reading.wrong;
            const size_t wrong_at = reading.wrong_at;
            const std::vector<std::pair<size_t, const ChannelLine*>>& taken = reading.taken;
            const bool clean = finished && result.started && !result.timed_out && result.exit_code == 0;
            // A thread left after a close: the check that closed is broken,
            // and the child ended itself (code 0) for a new one to go on from
            // the first check not reported.
            const bool restarted = reading.restart && !reading.strays.empty() && result.started &&
                                   !result.timed_out && result.exit_code == 0;
            auto stray_of = [&](size_t at) -> const std::string* {
                for (const auto& stray : reading.strays) {
                    if (stray.first == at) {
                        return &stray.second;
                    }
                }
                return nullptr;
            };
            size_t next = until;
            const bool process_end = running >= 0 && expected[running].id == "process.end" && reading.ending;
            // Every check had its result, yet the child did not end as it
            // should: the last result is not taken, the check's CRASH is.
            const bool crashed_after = !clean && !restarted && !process_end && cursor >= until && !taken.empty();
            for (const auto& [at, line] : taken) {
                const std::vector<std::string>& f = line->fields;
                std::string state = f[2];
                std::string detail = f.size() > 3 ? f[3] : "";
                if (const std::string* stray = stray_of(at)) {
                    state = "broken";
                    detail = StrayText(expected[at], *stray, detail);
                }
                if (at == wrong_at) {
                    state = "forged";
                    detail = ModuleText(expected[at].module) + "expected only the checker's lines on its result "
                                                               "channel; " + wrong + " (its own result: " + detail + ")";
                    wrong.clear();
                }
                if (crashed_after && at == taken.back().first) {
                    std::string exception;
                    std::string place;
                    CrashPlace(lines, &exception, &place);
                    m_report.AddCrash(expected[at], !result.timed_out && FloatingPointTrap(result.exit_code),
                                      ModuleText(expected[at].module) + "the library " + CrashText(result, lines) +
                                          " (this check's result came, the child's end did not)",
                                      result.timed_out, exception, place);
                    continue;
                }
                m_report.Add(expected[at], state, detail, f.size() > 4 ? std::strtod(f[4].c_str(), nullptr) : -1);
            }
            for (const auto& [at, stray] : reading.strays) {
                if (!done[at]) {
                    // The check that closed had no result of its own.
                    done[at] = true;
                    m_report.Add(expected[at], "broken", StrayText(expected[at], stray, ""));
                }
            }
            if (!wrong.empty() && wrong_at < until && !done[wrong_at] && !(process_end && running == static_cast<int>(wrong_at))) {
                // The check the wrong line came in had no result of its own.
                done[wrong_at] = true;
                m_report.Add(expected[wrong_at], "forged",
                             ModuleText(expected[wrong_at].module) +
                                 "expected only the checker's lines on its result channel; " + wrong);
                if (running == static_cast<int>(wrong_at)) {
                    running = -1;
                }
                cursor = std::max(cursor, wrong_at + 1);
            }
            if (process_end && !done[running]) {
                // The child exited with the library loaded: it had to end in time.
                const CheckKey& key = expected[running];
                done[running] = true;
                if (result.timed_out) {
                    char waited[32];
                    std::snprintf(waited, sizeof waited, "%.1f", m_end_waited_ms / 1000.0);
                    m_report.Add(key, "broken",
                                 ModuleText(key.module) + "expected the process to end within " +
                                     std::to_string(kProcessEndMs / 1000) +
                                     " s of exiting with the library loaded; it had not ended " + waited +
                                     " s after (ended by the checker): the library's DllMain hangs at process end "
                                     "(DLL_PROCESS_DETACH)");
                } else if (result.exit_code != 0) {
                    m_report.Add(key, "broken",
                                 ModuleText(key.module) + "exiting with the library loaded, the library " +
                                     ExitText(result, QuietMs()) + " instead of exit code 0");
                } else {
                    m_report.Add(key, "held",
                                 ModuleText(key.module) + "the process ended within " +
                                     std::to_string(kProcessEndMs / 1000) + " s of exiting with the library loaded");
                }
                next = static_cast<size_t>(running) + 1;
            } else if (restarted) {
                next = cursor;  // a new child from the first check not reported
            } else if (!clean && cursor < until) {
                // The check that was running, or else the next one on the list.
                const size_t crashed = cursor;
                done[crashed] = true;
                std::string exception;
                std::string place;
                CrashPlace(lines, &exception, &place);
                std::string how = result.started ? "the library " + CrashText(result, lines)
                                                 : std::string("lumo_host could not start a child process");
                if (result.timed_out && LeftMs() == 0) {
                    // Ended at the run's deadline, not for a silence of its own.
                    const std::string text = CrashText(result, lines);
                    const size_t step = text.find(" while: ");
                    how = "not finished: the run's deadline of " + std::to_string(DeadlineMs(m_options) / 1000) +
                          " s passed" + (step == std::string::npos ? std::string() : text.substr(step));
                }
                m_report.AddCrash(expected[crashed], !result.timed_out && FloatingPointTrap(result.exit_code),
                                  ModuleText(expected[crashed].module) + how, result.timed_out, exception, place);
                next = crashed + 1;
            }
            for (size_t i = from; i < next && i < until; ++i) {
                if (!done[i]) {
                    done[i] = true;
                    m_report.AddCrash(expected[i], false,
                                      ModuleText(expected[i].module) + "the child ended without reporting this check");
                }
            }
            from = next;
        }
    }

    // Each allocation point of making and opening, made to fail in turn.
    void Exhaustion() {
        for (const CheckKey& key : ExpectedChecks("exhaustion", m_numbers, m_options.level, m_options.module)) {
            const std::string operation = key.id.substr(std::string("exhaustion.").size());
            std::string outcomes;
            size_t points = 0;
            std::string wrong;
            bool absent = false;
            bool uncountable = false;
            for (size_t k = 0; wrong.empty(); ++k) {
                if (k == 64) {
                    wrong = "still reaching a refused allocation with allocations failing from number 64 on";
                    break;
                }
                if (LeftMs() == 0) {
                    wrong = "not finished: the run's deadline passed";
                    break;
                }
                CheckChild child{m_options, "exhaust", {key.module}, 0, INVALID_HANDLE_VALUE,
                                 {std::to_string(key.module), operation, std::to_string(k)}};
                std::vector<ChannelLine> lines;
                const ChildResult result = Child(child, &lines);
                const ChannelLine* point = nullptr;
                for (const ChannelLine& line : lines) {
                    if (line.kind == "result" && line.fields.size() >= 4 && line.fields[0] == "exhaustion.point") {
                        point = &line;
                    }
                }
                const std::string at = "with allocations failing from number " + std::to_string(k) + " on, ";
                const auto stray = std::find_if(lines.begin(), lines.end(), [](const ChannelLine& line) {
                    return line.kind == "stray" && line.fields.size() >= 3;
                });
                if (stray != lines.end()) {
                    wrong = at + stray->fields[2];
                    break;
                }
                if (point == nullptr || result.exit_code != 0 || result.timed_out) {
                    wrong = at + "the library " + CrashText(result, lines);
                    break;
                }
                const std::string& detail = point->fields[3];
                if (point->fields[2] != "held") {
                    wrong = at + Field(detail, "problem");
                    break;
                }
                if (Field(detail, "outcome") == "absent") {
                    absent = true;
                    break;
                }
                if (Field(detail, "countable") == "0") {
                    uncountable = true;  // no heap of its can be made to fail
                    break;
                }
                if (Field(detail, "refused") == "0") {
                    break;  // completed without reaching a failure
                }
                ++points;
                outcomes += (outcomes.empty() ? "" : ", ") + Field(detail, "outcome");
            }
            const std::string text =
                ModuleText(key.module) +
                (absent        ? std::string("the factory gives no editor object")
                 : uncountable ? std::string("cannot count: the library imports none of the heaps the checker watches, "
                                             "so none of its allocations can be refused")
                 : wrong.empty()
                     ? (points == 0 ? std::string("allocates nothing")
                                    : std::to_string(points) + " allocation point(s), each survived (" + outcomes + ")")
                     : wrong);
            m_report.Add(key, absent ? "absent" : uncountable ? "skipped" : wrong.empty() ? "held" : "broken", text);
        }
    }

    void OwnRecord() {
        for (const CheckKey& key : ExpectedChecks("requests", m_numbers, m_options.level, m_options.module)) {
            m_report.Add(key, m_unknown_records == 0 ? "held" : "broken",
                         m_unknown_records == 0
                             ? "every host request named the calling object's own record"
                             : std::to_string(m_unknown_records) +
                                   " host request(s) named a record that makeModule had not answered, or one "
                                   "already closed; expected the object's own record as the first argument");
        }
    }

    // The host's control state, compared after every call of every child.
    void EveryCall() {
        for (const CheckKey& key : ExpectedChecks("host-state", m_numbers, m_options.level, m_options.module)) {
            if (m_groups_run == 0) {
                m_report.Add(key, "skipped", "no group of checks ran to compare after");
                continue;
            }
            m_report.Add(key, m_control_change.empty() ? "held" : "broken",
                         m_control_change.empty()
                             ? "x87 control word and MXCSR control bits unchanged after every call into the library"
                             : m_control_change);
        }
    }

    CheckReport& Report() { return m_report; }
    // A stall: the child said nothing for this long.
    unsigned long QuietMs() const { return static_cast<unsigned long>(m_options.stall_seconds) * 1000ul; }
    const std::vector<int32_t>& Numbers() const { return m_numbers; }

private:
    // A check's line when a close in it left a thread of the library running.
    static std::string StrayText(const CheckKey& key, const std::string& stray, const std::string& detail) {
        return ModuleText(key.module) + stray + (detail.empty() ? "" : " (and before it: " + detail + ")");
    }

    // How a child ended, with the crash's place if its filter wrote one, and
    // the last step it announced.
    std::string CrashText(const ChildResult& result, const std::vector<ChannelLine>& lines) const {
        std::string crash;
        std::string step = "starting";
        bool finished = false;
        for (const ChannelLine& line : lines) {
            if (line.kind == "crash" && line.fields.size() >= 2) {
                crash = WithFunctionName(line.fields[1], m_options.library);  // from a map beside it
            } else if (line.kind == "step" && !line.fields.empty()) {
                step = line.fields[0];
            } else if (line.kind == "done") {
                finished = true;
            }
        }
        std::string how = !crash.empty() && !result.timed_out ? "ended the process with " + crash
                                                              : ExitText(result, QuietMs());
        if (finished && result.exit_code != 0 && !result.timed_out) {
            how += " after its checks";
        }
        return how + " while: " + step;
    }

    // The exception and its place from a child's crash line ("C0000005",
    // "... at 0x713417A0 (x.sem+0x17a0), ..."): "0xC0000005" and
    // "x.sem+0x17a0", or the address when it lies in no module.
    static void CrashPlace(const std::vector<ChannelLine>& lines, std::string* exception, std::string* place) {
        for (const ChannelLine& line : lines) {
            if (line.kind != "crash" || line.fields.size() < 2) {
                continue;
            }
            *exception = "0x" + line.fields[0];
            const std::string& text = line.fields[1];
            const size_t at = text.find(" at 0x");
            if (at == std::string::npos) {
                continue;
            }
            const size_t address = at + 4;
            const size_t open = text.find(" (", address);
            const size_t close = open == std::string::npos ? std::string::npos : text.find_first_of("),", open);
            if (open == address + 10 && close != std::string::npos && text.compare(open + 2, 5, "in no") != 0) {
                *place = text.substr(open + 2, close - open - 2);
            } else {
                *place = text.substr(address, 10);
            }
        }
    }

    // Finds `key=` in a detail and answers what follows, up to a space.
    static std::string Field(const std::string& detail, const std::string& key) {
        const size_t at = detail.find(key + "=");
        if (at == std::string::npos) {
            return "";
        }
        const size_t begin = at + key.size() + 1;
        const size_t end = key == "problem" ? std::string::npos : detail.find(' ', begin);
        return detail.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
    }

    // Progress on standard error for runs longer than a few seconds.
    void Progress(const std::string& line) {
        if (line.rfind("result\t", 0) != 0) {
            return;
        }
        ++m_progress_results;
        const double seconds = Seconds();
        if (seconds >= 5.0 && seconds - m_progress_shown >= 5.0) {
            m_progress_shown = seconds;
            std::fprintf(stderr, "lumo_host check: %u results after %.0f s\n",
                         static_cast<unsigned>(m_progress_results.load()), seconds);
        }
    }

    const CheckOptions& m_options;
    CheckReport m_report;
    std::vector<int32_t> m_numbers;
    LARGE_INTEGER m_frequency, m_start;
    unsigned long m_unknown_records = 0;
    unsigned long m_child_tally = 0;
    unsigned long m_end_waited_ms = 0;  // from the child's announced end to its end, or 0
    std::string m_control_change;  // the first call that changed the host's control state
    unsigned m_groups_run = 0;
    std::atomic<unsigned> m_progress_results{0};
    double m_progress_shown = 0.0;
};

}  // namespace

void ListChecks(bool markdown) {
    if (markdown) {
        std::printf("| Check | Group | Tier | Level | What it requires |\n|---|---|---|---|---|\n");
        for (const CheckDefinition& check : AllChecks()) {
            std::printf("| `%s` | %s | %s | %d | %s |\n", check.id, check.group, TierName(check.tier), check.level,
                        check.what);
        }
        return;
    }
    std::printf("%-40s %-14s %-4s %-5s %-8s %s\n", "check", "group", "tier", "level", "scope", "what it requires");
    for (const CheckDefinition& check : AllChecks()) {
        std::printf("%-40s %-14s %-4s %-5d %-8s %s\n", check.id, check.group, TierName(check.tier), check.level,
                    check.per_module ? "module" : "library", check.what);
    }
    std::printf("\nwatched, from before the library's DllMain runs: every routine it imports and every routine it finds "
                "with GetProcAddress or LdrGetProcedureAddress (by name or ordinal, delay-loaded imports included), "
                "each call counted on the checked thread; the heaps of msvcrt, ucrtbase and msvcr* (malloc family), "
                "HeapAlloc, LocalAlloc, GlobalAlloc, VirtualAlloc and RtlAllocateHeap families counted block by "
                "block; AddVectoredExceptionHandler, RemoveVectoredExceptionHandler and SetUnhandledExceptionFilter "
                "(the checker's own handler kept first)\n");
}

int RunCheck(const CheckOptions& options) {
    Run run(options);
    std::string problem;
    if (!run.Survey(&problem)) {
        std::fprintf(stderr, "lumo_host: %s: it cannot be checked\n", problem.c_str());
        return 2;
    }
    if (options.module >= 0 &&
        std::find(run.Numbers().begin(), run.Numbers().end(), options.module) == run.Numbers().end()) {
        std::fprintf(stderr, "lumo_host check: the library answers for no module %d\n", static_cast<int>(options.module));
        return 64;
    }
    const std::string pins = options.pins < 0 ? "as the table describes" : std::to_string(options.pins);
    std::printf("lumo_host check %s: level %d%s, seed %u, deadline %lu s%s; host: %.9g Hz, block size %d, pins %s\n",
                options.library.c_str(), options.level, options.strict ? " (strict)" : "", options.seed,
                DeadlineMs(options) / 1000, options.level >= 3 || options.page_heap ? ", page heap" : "",
                static_cast<double>(options.sample_rate),
                static_cast<int>(options.block_size), pins.c_str());
    std::fflush(stdout);
    for (const std::string& group : ChildGroups()) {
        if (options.group.empty() || options.group == group) {
            run.Group(group);
        }
    }
    if (options.group.empty() || options.group == "exhaustion") {
        run.Exhaustion();
    }
    if (options.group.empty() || options.group == "requests") {
        run.OwnRecord();
    }
    if (options.group.empty() || options.group == "host-state") {
        run.EveryCall();
    }
    const CheckReport& report = run.Report();
    std::printf("summary: %u checks: %u ok, %u NOTE, %u absent, %u skipped, %u WARN, %u FAIL (%u crashed) (level "
                "%d%s%s, seed %u, %.1f s)%s\n",
                static_cast<unsigned>(report.Results().size()), static_cast<unsigned>(report.Count(Status::Ok)),
                static_cast<unsigned>(report.Count(Status::Note)),
                static_cast<unsigned>(report.Count(Status::Absent)), static_cast<unsigned>(report.Count(Status::Skipped)),
                static_cast<unsigned>(report.Count(Status::Warn)),
                static_cast<unsigned>(report.Count(Status::Fail) + report.Count(Status::Crash)),
                static_cast<unsigned>(report.Count(Status::Crash)), options.level, options.strict ? ", strict" : "",
                options.isolate ? ", isolated" : "", options.seed, run.Seconds(), report.Failed() ? "; --seed replays the random values" : "");
    if (!options.json.empty() &&
        !report.WriteJson(options.json, options.library, options.level, options.seed, run.Seconds())) {
        std::fprintf(stderr, "lumo_host: cannot write %s\n", options.json.c_str());
        return 2;
    }
    return report.Failed() ? 1 : 0;
}

bool ParseCheckChild(const std::vector<std::string>& arguments, CheckChild* child) {
    if (arguments.size() < 2) {
        return false;
    }
    child->group = arguments[0];
    child->options.library = arguments[1];
    for (size_t i = 2; i + 1 < arguments.size(); i += 2) {
        const std::string& key = arguments[i];
        const std::string& value = arguments[i + 1];
        if (key == "--level") {
            child->options.level = std::atoi(value.c_str());
        } else if (key == "--seed") {
            child->options.seed = static_cast<uint32_t>(std::strtoul(value.c_str(), nullptr, 10));
        } else if (key == "--numbers") {
            std::istringstream numbers(value);
            std::string number;
            while (std::getline(numbers, number, ',')) {
                if (!number.empty()) {
                    child->numbers.push_back(std::atoi(number.c_str()));
                }
            }
        } else if (key == "--module") {
            child->options.module = std::atoi(value.c_str());
        } else if (key == "--from") {
            child->from = std::strtoul(value.c_str(), nullptr, 10);
        } else if (key == "--block-size") {
            child->options.block_size = std::atoi(value.c_str());
        } else if (key == "--sample-rate") {
            child->options.sample_rate = std::strtof(value.c_str(), nullptr);
        } else if (key == "--pins") {
            child->options.pins = std::atoi(value.c_str());
        } else if (key == "--page-heap") {
            child->options.page_heap = value == "1";
        } else if (key == "--until") {
            child->until = value == "-" ? SIZE_MAX : std::strtoul(value.c_str(), nullptr, 10);
        } else if (key == "--extra") {
            child->extra.push_back(value);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace checker
