#include "Check.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>

#include "CallWatch.h"
#include "Parent.h"
#include "Registry.h"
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
    // A positive number of seconds from the options wins over the level; zero or less means the
    // level decides.
    if (options.deadline_seconds > 0) {
        return static_cast<unsigned long>(options.deadline_seconds) * 1000ul;
    }
    // That is 30 minutes from level 3 up, 10 minutes at level 2 and 5 minutes below.
    return options.level >= 3 ? 1800000ul : options.level == 2 ? 600000ul : 300000ul;
}

// Accepts the run from C000008D to C0000093 and two codes that lie apart from it. C0000094, the
// integer division by zero that ExitText names itself, is one past the run and must stay out.
bool FloatingPointTrap(unsigned long code) {
    return (code >= 0xC000008Dul && code <= 0xC0000093ul) || code == 0xC00002B4ul || code == 0xC00002B5ul;
}

// Puts the end of a child in words that follow "the library". The timeout is looked at first,
// because the exit code of a child that had to be ended does not tell what the library did.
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
        // Exceptions are shown in hexadecimal, the form they are known by, and plain exit codes in
        // decimal.
        return IsException(child.exit_code) ? "ended the process with exception " + Hex(child.exit_code)
                                            : "ended the process with exit code " + std::to_string(child.exit_code);
    }
}

// A token for one child's results: 128 random bits, in hexadecimal.
std::string NewToken() {
    // Four values of eight digits each make 32 characters, which fit the 40 bytes with their
    // terminator. The order in which the four calls are evaluated is open, and does not matter for
    // random digits.
    std::random_device random;
    char token[40];
    std::snprintf(token, sizeof token, "%08x%08x%08x%08x", random(), random(), random(), random());
    return token;
}

std::string ModuleText(int32_t module) { return ModulePrefix(module); }

// Puts commas between the numbers only: 0, 2 and 5 give "0,2,5", and an empty list gives an empty
// string.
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
    // The selection, so that the child's list is the parent's.
    for (const auto& [key, names] : {std::pair{"--group", &o.groups}, std::pair{"--check", &o.checks},
                                     std::pair{"--exclude", &o.excluded}}) {
        for (const std::string& name : *names) {
            arguments.push_back(key);
            arguments.push_back(name);
        }
    }
    return arguments;
}

// A parent check's one result, into the report.
struct ParentResult final : Reporter {
    ParentResult(CheckReport& report, const CheckKey& key) : report(report), key(key) {}
    void Report(Outcome outcome, const std::string& detail) override {
        if (!reported) {
            reported = true;
            report.Add(key, outcome, detail);
        }
    }
    CheckReport& report;
    const CheckKey& key;
    bool reported = false;
};

class Run final : public ParentRun {
public:
    // The options are held by reference and must outlive the run. The clock starts here, so the
    // survey's time counts against the deadline as well.
    explicit Run(const CheckOptions& options) : m_options(options), m_report(options.strict) {
        QueryPerformanceFrequency(&m_frequency);
        QueryPerformanceCounter(&m_start);
    }

    double Seconds() const {
        LARGE_INTEGER now;
        QueryPerformanceCounter(&now);
        return static_cast<double>(now.QuadPart - m_start.QuadPart) / static_cast<double>(m_frequency.QuadPart);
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
            if (line.kind == "hoststate" && line.fields.size() >= 4 && m_host_state[line.fields[0]].empty()) {
                const int32_t module = std::atoi(line.fields[2].c_str());
                m_host_state[line.fields[0]] = line.fields[3] + " (in " + line.fields[1] +
                                               (module >= 0 ? ", module " + std::to_string(module) : std::string()) +
                                               ")";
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
        // The survey needs no module numbers, since finding them is its purpose; it starts at 0
        // and has no extra values.
        CheckChild child{m_options, "survey", {}, 0, INVALID_HANDLE_VALUE, {}};
        std::vector<ChannelLine> lines;
        const ChildResult result = Child(child, &lines);
        for (const ChannelLine& line : lines) {
            // Whichever of the two kinds of line comes first decides. A problem ends the survey
            // even if numbers would follow.
            if (line.kind == "problem" && !line.fields.empty()) {
                *problem = line.fields[0];
                return false;
            }
            if (line.kind == "numbers") {
                m_numbers.clear();
                // These numbers are separated by spaces, unlike the commas of --numbers. An empty
                // field leaves the list empty and still counts as an answer.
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
        // Reached when the child sent neither kind of line: it did not start, or it ended or
        // stalled first.
        return false;
    }

    // Runs the checks of one group that children run, in as many children
    // as crashes need: each crash is the result of the check that was
    // running, and the next child goes on from the check after it.
    void Group(const std::string& group) {
        const std::vector<CheckKey> expected = ExpectedChecks(group, m_numbers, m_options.Selected());
        if (expected.empty()) {
            return;
        }
        ++m_groups_run;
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
            from = ChildOfGroup(group, expected, from, &done);
        }
    }

    // The checks of one group that the parent runs, from what the children
    // reported.
    void ParentChecks(const std::string& group) {
        for (const CheckKey& key : ExpectedChecks(group, m_numbers, m_options.Selected(), true)) {
            ParentResult result(m_report, key);
            FindCheck(key.id)->in_parent(*this, key, result);
            if (!result.reported) {
                m_report.Add(key, Outcome::Broken,
                             ModuleText(key.module) + "the checker found nothing to report (a fault of the checker's)");
            }
        }
    }

    // ParentRun, for those checks.
    const CheckOptions& Options() const override { return m_options; }
    unsigned GroupsRun() const override { return m_groups_run; }
    const std::string& ControlChange() const override { return m_control_change; }
    const std::string& HostStateChange(const std::string& part) const override {
        static const std::string none;
        const auto found = m_host_state.find(part);
        return found != m_host_state.end() ? found->second : none;
    }
    unsigned long UnknownRecordRequests() const override { return m_unknown_records; }
    ChildResult RunPoint(const std::vector<std::string>& extra, std::vector<ChannelLine>* lines) override {
        CheckChild child{m_options, "exhaust", m_numbers, 0, INVALID_HANDLE_VALUE, extra};
        return Child(child, lines);
    }
    std::string EndText(const ChildResult& result, const std::vector<ChannelLine>& lines) const override {
        return CrashText(result, lines);
    }
    unsigned long LeftMs() const override {
        const double left = static_cast<double>(DeadlineMs(m_options)) - 1000.0 * Seconds();
        return left <= 0 ? 0 : static_cast<unsigned long>(left);
    }

    CheckReport& Report() { return m_report; }
    // A stall: the child said nothing for this long.
    unsigned long QuietMs() const { return static_cast<unsigned long>(m_options.stall_seconds) * 1000ul; }
    const std::vector<int32_t>& Numbers() const { return m_numbers; }

private:
    // One child of a group, from check `from` on (with --isolate, that check
    // alone); answers where the next child starts.
    size_t ChildOfGroup(const std::string& group, const std::vector<CheckKey>& expected, size_t from,
                        std::vector<bool>* done) {
        CheckChild child{m_options, group, m_numbers, from, INVALID_HANDLE_VALUE, {}};
        const size_t until = m_options.isolate ? from + 1 : expected.size();
        child.until = m_options.isolate ? until : SIZE_MAX;
        std::vector<ChannelLine> lines;
        const ChildResult result = Child(child, &lines);
        // Exactly one result per check, in the order of the list, up to where
        // this child stops.
        const std::vector<CheckKey> asked(expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(until));
        ChildReading reading = ReadChild(asked, from, lines);
        for (const auto& taken : reading.taken) {
            (*done)[taken.first] = true;
        }
        const bool exited = result.started && !result.timed_out && result.exit_code == 0;
        const bool clean = reading.finished && exited;
        // A check asked for the child's end (a thread left after a close, or
        // a library it could not unload): a new child goes on from the first
        // check not reported.
        const bool restarted = reading.restart && exited;
        // A check whose child ends its process, and whose result is how it ended.
        const bool ended_by_check =
            reading.running >= 0 && FindCheck(expected[reading.running].id)->ends_child && reading.ending;
        // The library unloaded for good after a check's result, and the
        // child lived on as a host: how it ended is that check's.
        const bool afterlife = reading.afterlife_at >= 0;
        // Every check had its result, yet the child did not end as it should:
        // the last result is not taken, the check's CRASH is.
        const bool crashed_after = !clean && !restarted && !ended_by_check && !afterlife &&
                                   reading.next >= until && !reading.taken.empty();
        TakeResults(expected, reading, result, lines, crashed_after, afterlife ? AfterUnload(reading, result, lines) : "");
        TakeLeftovers(expected, &reading, ended_by_check, until, done);
        size_t next = until;
        if (ended_by_check && !(*done)[reading.running]) {
            (*done)[reading.running] = true;
            ReportEnd(expected[reading.running], result);
            next = static_cast<size_t>(reading.running) + 1;
        } else if (restarted || afterlife) {
            next = reading.next;
        } else if (!clean && reading.next < until) {
            // The check that was running, or else the next one on the list.
            const size_t crashed = reading.next;
            (*done)[crashed] = true;
            ReportCrash(expected[crashed], result, lines);
            next = crashed + 1;
        }
        for (size_t i = from; i < next && i < until; ++i) {
            if (!(*done)[i]) {
                (*done)[i] = true;
                m_report.AddCrash(expected[i], false,
                                  ModuleText(expected[i].module) + "the child ended without reporting this check");
            }
        }
        return next;
    }

    // What became of the library's code once the child had unloaded it for
    // good and lived on as a host: "" when the process then ended with exit
    // code 0, else the finding that amends the check the afterlife followed.
    std::string AfterUnload(const ChildReading& reading, const ChildResult& result,
                            const std::vector<ChannelLine>& lines) const {
        const bool exited = result.started && !result.timed_out && result.exit_code == 0;
        if (exited) {
            return "";
        }
        const std::string how = CrashText(result, lines);
        const size_t step = how.find(" while: ");
        const std::string while_text = step == std::string::npos ? std::string() : " (" + how.substr(step + 1) + ")";
        if (!reading.after_cause.empty() && !result.timed_out) {
            return std::string(kRanAfterUnload) + reading.after_cause + while_text;
        }
        if (result.timed_out) {
            char waited[32];
            std::snprintf(waited, sizeof waited, "%.1f", m_end_waited_ms / 1000.0);
            return "after the library was unloaded, the process had not ended " + std::string(waited) +
                   " s after exit (ended by the checker)" + while_text;
        }
        return "after the library was unloaded, the process " + how;
    }

    // The results a child reported, as it said them but where a thread it
    // left, a line it did not write, or what ran after the unload says
    // otherwise.
    void TakeResults(const std::vector<CheckKey>& expected, ChildReading& reading, const ChildResult& result,
                     const std::vector<ChannelLine>& lines, bool crashed_after, const std::string& after_unload) {
        for (const auto& [at, line] : reading.taken) {
            const std::vector<std::string>& f = line->fields;
            Outcome outcome = Outcome::Broken;
            ParseOutcome(f[2], &outcome);
            std::string detail = f.size() > 3 ? f[3] : "";
            if (const std::string* stray = StrayOf(reading, at)) {
                outcome = Outcome::Broken;
                detail = StrayText(expected[at], *stray, detail);
            }
            if (static_cast<int>(at) == reading.afterlife_at) {
                if (!after_unload.empty() && detail.find(kRanAfterUnload) != std::string::npos) {
                    outcome = Outcome::Broken;  // the check named it already, in the cycles it ran
                } else if (!after_unload.empty()) {
                    outcome = Outcome::Broken;
                    detail = StrayText(expected[at], after_unload, detail);
                } else if (outcome == Outcome::Held) {
                    detail += "; unloaded for good, nothing of it ran as the process lived on (messages pumped, "
                              "signals raised, a thread started and ended, its end through exit)";
                }
            }
            if (at == reading.wrong_at) {
                outcome = Outcome::Forged;
                detail = ModuleText(expected[at].module) + "expected only the checker's lines on its result channel; " +
                         reading.wrong + " (its own result: " + detail + ")";
                reading.wrong.clear();
            }
            if (crashed_after && at == reading.taken.back().first) {
                std::string exception;
                std::string place;
                CrashPlace(lines, &exception, &place);
                m_report.AddCrash(expected[at], !result.timed_out && FloatingPointTrap(result.exit_code),
                                  ModuleText(expected[at].module) + "the library " + CrashText(result, lines) +
                                      " (this check's result came, the child's end did not)",
                                  result.timed_out, exception, place);
                continue;
            }
            m_report.Add(expected[at], outcome, detail, f.size() > 4 ? std::strtod(f[4].c_str(), nullptr) : -1);
        }
    }

    // A close that left a thread, for a check without a result of its own;
    // and a line the checker did not write, in a check without one.
    void TakeLeftovers(const std::vector<CheckKey>& expected, ChildReading* reading, bool ended_by_check, size_t until,
                       std::vector<bool>* done) {
        for (const auto& [at, stray] : reading->strays) {
            if (!(*done)[at]) {
                (*done)[at] = true;
                m_report.Add(expected[at], Outcome::Broken, StrayText(expected[at], stray, ""));
            }
        }
        const size_t wrong_at = reading->wrong_at;
        const bool running_ends = ended_by_check && reading->running == static_cast<int>(wrong_at);
        if (!reading->wrong.empty() && wrong_at < until && !(*done)[wrong_at] && !running_ends) {
            (*done)[wrong_at] = true;
            m_report.Add(expected[wrong_at], Outcome::Forged,
                         ModuleText(expected[wrong_at].module) +
                             "expected only the checker's lines on its result channel; " + reading->wrong);
            if (reading->running == static_cast<int>(wrong_at)) {
                reading->running = -1;
            }
            reading->next = std::max(reading->next, wrong_at + 1);
        }
    }

    // A check whose child ended its process: it had to end in time, with
    // exit code 0.
    void ReportEnd(const CheckKey& key, const ChildResult& result) {
        if (result.timed_out) {
            char waited[32];
            std::snprintf(waited, sizeof waited, "%.1f", m_end_waited_ms / 1000.0);
            m_report.Add(key, Outcome::Broken,
                         ModuleText(key.module) + "expected the process to end within " +
                             std::to_string(kProcessEndMs / 1000) +
                             " s of exiting with the library loaded; it had not ended " + waited +
                             " s after (ended by the checker): the library's DllMain hangs at process end "
                             "(DLL_PROCESS_DETACH)");
        } else if (result.exit_code != 0) {
            m_report.Add(key, Outcome::Broken,
                         ModuleText(key.module) + "exiting with the library loaded, the library " +
                             ExitText(result, QuietMs()) + " instead of exit code 0");
        } else {
            m_report.Add(key, Outcome::Held,
                         ModuleText(key.module) + "the process ended within " + std::to_string(kProcessEndMs / 1000) +
                             " s of exiting with the library loaded");
        }
    }

    // The check a child crashed, stalled or missed its deadline in.
    void ReportCrash(const CheckKey& key, const ChildResult& result, const std::vector<ChannelLine>& lines) {
        std::string exception;
        std::string place;
        CrashPlace(lines, &exception, &place);
        std::string how = result.started ? "the library " + CrashText(result, lines)
                                         : std::string("lumo_host could not start a child process");
        if (result.timed_out && LeftMs() == 0) {
            // Ended at the run's deadline, not for a silence of its own.
            const std::string text = CrashText(result, lines);
            const size_t step = text.find(" while: ");
            how = "not finished: the run's deadline of " + std::to_string(DeadlineMs(m_options) / 1000) + " s passed" +
                  (step == std::string::npos ? std::string() : text.substr(step));
        }
        m_report.AddCrash(key, !result.timed_out && FloatingPointTrap(result.exit_code), ModuleText(key.module) + how,
                          result.timed_out, exception, place);
    }

    static const std::string* StrayOf(const ChildReading& reading, size_t at) {
        for (const auto& stray : reading.strays) {
            if (stray.first == at) {
                return &stray.second;
            }
        }
        return nullptr;
    }

    // A check's line when a close in it left a thread of the library running.
    static std::string StrayText(const CheckKey& key, const std::string& stray, const std::string& detail) {
        // Puts the stray thread first, since that makes the check broken, and keeps what the check
        // itself had said in parentheses.
        return ModuleText(key.module) + stray + (detail.empty() ? "" : " (and before it: " + detail + ")");
    }

    // How a child ended, with the crash's place if its filter wrote one, and
    // the last step it announced.
    std::string CrashText(const ChildResult& result, const std::vector<ChannelLine>& lines) const {
        std::string crash;
        // Stays when the child announced no step, so a crash while it was starting up still has a
        // place in the text. Otherwise the last step announced wins.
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
        // The crash line's own words are preferred because they give the place. After a timeout
        // they are passed over, as the stall is what ended the child.
        std::string how = !crash.empty() && !result.timed_out ? "ended the process with " + crash
                                                              : ExitText(result, QuietMs());
        // Tells a crash on the way out from one inside a check: the child had already said it was
        // done.
        if (finished && result.exit_code != 0 && !result.timed_out) {
            how += " after its checks";
        }
        return how + " while: " + step;
    }

    // The exception and its place from a child's crash line ("C0000005",
    // "... at 0x713417A0 (x.sem+0x17a0), ..."): "0xC0000005" and
    // "x.sem+0x17a0", or the address when it lies in no module.
    static void CrashPlace(const std::vector<ChannelLine>& lines, std::string* exception, std::string* place) {
        // Without a crash line both strings stay as the caller made them, which is empty. With
        // several, the last one stands.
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
            // Skips " at " to stand on the "0" of "0x"; an address such as 0x713417A0 is ten
            // characters, the length the test below counts on.
            const size_t address = at + 4;
            const size_t open = text.find(" (", address);
            const size_t close = open == std::string::npos ? std::string::npos : text.find_first_of("),", open);
            // The parenthesis belongs to the address only if it follows directly after it. Text
            // starting with "in no" names no module, so the bare address is used then; the same
            // goes for a parenthesis that never closes.
            if (open == address + 10 && close != std::string::npos && text.compare(open + 2, 5, "in no") != 0) {
                *place = text.substr(open + 2, close - open - 2);
            } else {
                *place = text.substr(address, 10);
            }
        }
    }

    // Progress on standard error for runs longer than a few seconds.
    void Progress(const std::string& line) {
        // Steps, tallies and other lines are not counted, only results. As the test on the time
        // runs only when one arrives, a silent child prints no progress.
        if (line.rfind("result\t", 0) != 0) {
            return;
        }
        ++m_progress_results;
        const double seconds = Seconds();
        // Nothing appears in the first 5 seconds, and after that at most one line in 5 seconds.
        // Standard error keeps these lines out of a report that is sent to a file.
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
    std::map<std::string, std::string> m_host_state;  // the first change of each part of the host's state
    unsigned m_groups_run = 0;
    std::atomic<unsigned> m_progress_results{0};
    double m_progress_shown = 0.0;
};

}  // namespace

void ListChecks(bool markdown) {
    if (markdown) {
        std::printf("| Check | Group | Tier | Level | What it requires |\n|---|---|---|---|---|\n");
        for (const CheckDefinition& check : AllChecks()) {
            std::printf("| `%s` | %s | %s | %d | %s |\n", check.id.c_str(), check.group.c_str(), TierName(check.tier),
                        check.level, check.what.c_str());
        }
        return;
    }
    std::printf("%-40s %-14s %-4s %-5s %-8s %s\n", "check", "group", "tier", "level", "scope", "what it requires");
    for (const CheckDefinition& check : AllChecks()) {
        std::printf("%-40s %-14s %-4s %-5d %-8s %s\n", check.id.c_str(), check.group.c_str(), TierName(check.tier),
                    check.level, check.scope == Scope::Module ? "module" : "library", check.what.c_str());
    }
    std::printf("\nwatched, from before the library's DllMain runs: every routine it imports and every routine it finds "
                "with GetProcAddress or LdrGetProcedureAddress (by name or ordinal, delay-loaded imports included), "
                "each call counted on the checked thread, its import slots read-only (a slot it writes back watched "
                "again at once); the heaps of msvcrt, ucrtbase and msvcr* (malloc family), "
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
    // Each group in the registry's order: the checks its children run,
    // then those the parent runs from what they reported.
    for (const std::string& group : Groups()) {
        run.Group(group);
        run.ParentChecks(group);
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
        } else if (key == "--group") {
            child->options.groups.push_back(value);
        } else if (key == "--check") {
            child->options.checks.push_back(value);
        } else if (key == "--exclude") {
            child->options.excluded.push_back(value);
        } else {
            return false;
        }
    }
    return true;
}

}  // namespace checker
