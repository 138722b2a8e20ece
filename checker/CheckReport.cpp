/*
 * Holds both ends of the result channel between a checking child and its parent. In the child,
 * CheckSink walks the expected list: Begin names a check on the channel, Report sends its one
 * result, and both pass through WriteLine, which puts the token in front. In the parent,
 * ParseChannel splits the text back into lines and marks those without the right token, and
 * CheckReport turns outcomes and crashes into statuses, prints them and writes the JSON document.
 * The channel handle, the check begun last and the token page are state of the process rather than
 * of a sink, because static functions use them without one.
 */
#include "CheckReport.h"

#include <nlohmann/json.hpp>

#include "ExceptionWatch.h"

#include <algorithm>
#include <fstream>
#include <sstream>

namespace checker {
using namespace instruments;

namespace {

// The version of the --json document's form: checker/schema/check-report-VERSION.schema.json.
constexpr int kJsonSchemaVersion = 3;

// Until a CheckSink is constructed this stays invalid, and WriteLine drops its lines.
HANDLE channel_handle = INVALID_HANDLE_VALUE;
std::string begun_last;  // "id\tmodule" of the check a child began last

// Fields travel separated by tabs, one line each: tabs and line ends in a
// detail become spaces.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

}  // namespace

// m_reported takes its size from the member m_expected, not from the parameter, which has been
// moved from by then. This relies on m_expected being declared before m_reported.
CheckSink::CheckSink(HANDLE channel, std::vector<CheckKey> expected, size_t from, size_t until)
    : m_expected(std::move(expected)), m_reported(m_expected.size(), false), m_from(from), m_until(until) {
    channel_handle = channel;
    // Until a check begins, a thread left by a close is the first check's to name.
    if (m_from < m_expected.size()) {
        begun_last = m_expected[m_from].id + "\t" + std::to_string(m_expected[m_from].module);
    }
    QueryPerformanceCounter(&m_mark);
}

// Gives the first match, so a key listed twice would be run only once: its second place is never
// found.
int CheckSink::Position(const CheckKey& key) const {
    for (size_t i = 0; i < m_expected.size(); ++i) {
        if (m_expected[i] == key) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

bool CheckSink::Wants(const CheckKey& key) const {
    const int at = Position(key);
    // The range is half open: from 3 until 5 runs positions 3 and 4. The test for -1 comes first
    // because, cast to size_t, it would become a huge position.
    return at >= 0 && static_cast<size_t>(at) >= m_from && static_cast<size_t>(at) < m_until && !m_reported[at];
}

bool CheckSink::Begin(const CheckKey& key) {
    // A key of the runner's own (an exhaustion point) is on no list.
    const bool listed = Position(key) >= 0;
    if (listed && !Wants(key)) {
        return false;
    }
    m_current = key;
    m_current_at = Position(key);
    m_current_reported = false;
    WriteLine("begin\t" + key.id + "\t" + std::to_string(key.module));
    begun_last = key.id + "\t" + std::to_string(key.module);
    // Taken after the line is written, so the cost of the write does not count towards the check.
    QueryPerformanceCounter(&m_mark);
    return true;
}

std::string CheckSink::CurrentName() const {
    // An id "a.b" gives "b"; one without a dot is returned whole, and so is the empty id before
    // any check.
    const size_t dot = m_current.id.find('.');
    return dot == std::string::npos ? m_current.id : m_current.id.substr(dot + 1);
}

bool CheckSink::Reported() const { return m_current_reported; }

void CheckSink::Report(Outcome outcome, const std::string& detail) {
    // A result before any Begin, or a second one for the same check, is dropped without a word, so
    // a body may report early and fall through to a later report.
    if (m_current.id.empty() || m_current_reported) {
        return;
    }
    m_current_reported = true;
    // A key that is on no list has no slot to mark; its result is still written.
    if (m_current_at >= 0) {
        m_reported[m_current_at] = true;
    }
    // A fault on a guard page fails the check, even when a handler of the
    // library's own skipped it and the check saw nothing else.
    const std::string fault = exception_watch::TakeGuardFault();
    std::string said = detail;
    if (!fault.empty()) {
        outcome = Outcome::Broken;
        said = (m_current.module >= 0 ? "module " + std::to_string(m_current.module) + ": " : std::string()) +
               "an access violation on a guard page of the host, " + fault +
               ", which a handler of the library's own then skipped";
    }
    // The time since the check began, or since the result before it, which
    // checks computed together share.
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    // Elapsed ticks over ticks per second: 25000 ticks at 10000000 per second become "0.002500".
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%.6f",
                  static_cast<double>(now.QuadPart - m_mark.QuadPart) / static_cast<double>(frequency.QuadPart));
    m_mark = now;
    WriteLine("result\t" + m_current.id + "\t" + std::to_string(m_current.module) + "\t" + OutcomeName(outcome) +
              "\t" + OneLine(said) + "\t" + seconds);
}

void CheckSink::Running(const std::string& step) { WriteLine("step\t" + OneLine(step)); }

void CheckSink::Tally(uint32_t unknown_record_requests) {
    // m_tally starts at 0, so a child with no such requests writes no tally line, and an unchanged
    // count is not repeated.
    if (unknown_record_requests != m_tally) {
        m_tally = unknown_record_requests;
        WriteLine("tally\t" + std::to_string(unknown_record_requests));
    }
}

void CheckSink::Done() { WriteLine("done"); }

void CheckSink::ThreadsLeftAfterClose(const std::string& threads) {
    // Static, so it cannot ask a sink for its current check; begun_last holds the id and module
    // already joined by a tab, ready to be two fields of the line.
    if (!begun_last.empty()) {
        WriteLine("stray\t" + begun_last + "\t" +
                  OneLine("a thread of the library still ran 200 ms after close: " + threads +
                          "; once close has answered, a host frees what the object used and may unload the library"));
    }
    WriteLine("restart");
    // Ends the process without running DLL detach routines or static destructors, which could
    // still meet the running thread. The lines above have already gone out through WriteFile, so
    // no buffer is lost.
    TerminateProcess(GetCurrentProcess(), 0);
    for (;;) {
        Sleep(INFINITE);
    }
}

namespace {

// The token, in a page of its own that is readable only while a line is
// written (a library scanning memory meets an access violation there).
constexpr size_t kTokenBytes = 64;
char* token_page = nullptr;
CRITICAL_SECTION token_lock;

std::string Token() {
    // Before SetToken the first field of a line is therefore empty, which ParseChannel accepts
    // only for a few kinds of early line.
    if (token_page == nullptr) {
        return "";
    }
    // The crash filter may come while the lock is held: it goes on without.
    const bool locked = TryEnterCriticalSection(&token_lock) != 0;
    DWORD old = 0;
    VirtualProtect(token_page, kTokenBytes, PAGE_READONLY, &old);
    std::string token(token_page);
    VirtualProtect(token_page, kTokenBytes, PAGE_NOACCESS, &old);
    if (locked) {
        LeaveCriticalSection(&token_lock);
    }
    return token;
}

}  // namespace

void CheckSink::SetToken(const std::string& token) {
    // The lock and the page are made once, on the first call; later calls only replace the text in
    // the page.
    if (token_page == nullptr) {
        InitializeCriticalSection(&token_lock);
        token_page = static_cast<char*>(VirtualAlloc(nullptr, 4096, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
        if (token_page == nullptr) {
            return;
        }
    }
    DWORD old = 0;
    VirtualProtect(token_page, kTokenBytes, PAGE_READWRITE, &old);
    // Anything past 63 characters is cut off. ParseChannel compares the whole token, so a longer
    // one would no longer match the parent's.
    std::snprintf(token_page, kTokenBytes, "%s", token.c_str());
    VirtualProtect(token_page, kTokenBytes, PAGE_NOACCESS, &old);
}

void CheckSink::WriteLine(const std::string& line) {
    if (channel_handle == INVALID_HANDLE_VALUE) {
        return;
    }
    const std::string text = Token() + "\t" + line + "\n";
    DWORD written = 0;
    WriteFile(channel_handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

// With token T the line "T\tbegin\ta.b\t0" becomes kind "begin" with fields "a.b" and "0". An
// empty token matches no line, so then only the early kinds get through.
std::vector<ChannelLine> ParseChannel(const std::string& text, const std::string& token) {
    std::vector<ChannelLine> lines;
    std::istringstream input(text);
    std::string line;
    bool tokened = false;
    while (std::getline(input, line)) {
        ChannelLine read;
        std::istringstream parts(line);
        std::string carried;
        std::string field;
        std::getline(parts, carried, '\t');
        std::getline(parts, read.kind, '\t');
        // An empty field in the middle is kept, as for a result with no detail, but an empty last
        // one is lost. A result line ends with its seconds, so its fields keep their places.
        while (std::getline(parts, field, '\t')) {
            read.fields.push_back(field);
        }
        const bool own = !token.empty() && carried == token;
        // Once a single line has carried the token, lines without it are refused, whatever their
        // kind.
        const bool early = carried.empty() && !tokened && (read.kind == "step" || read.kind == "crash" || read.kind == "tally");
        tokened = tokened || own;
        if (!own && !early) {
            read.kind = "forged";
            read.fields = {line};
        }
        lines.push_back(read);
    }
    return lines;
}

void CheckReport::Add(const CheckKey& key, Outcome outcome, const std::string& detail, double seconds) {
    const CheckDefinition* check = FindCheck(key.id);
    // An id the registry does not know is judged at the strictest tier.
    const Tier tier = check != nullptr ? check->tier : Tier::Fail;
    Status status = Status::Fail;
    // The order of these tests is the rule. A NOTE-tier check is settled before Absent and Skipped
    // are looked at, so it shows as NOTE in those cases too. What reaches the end unmatched keeps
    // Fail: a broken FAIL-tier check, or a WARN-tier one under --strict, which also gets the
    // strict mark.
    if (outcome == Outcome::Forged) {
        status = Status::Fail;  // tampered with: fails whatever the tier
    } else if (outcome == Outcome::Held) {
        status = Status::Ok;
    } else if (outcome == Outcome::Noted || tier == Tier::Note) {
        status = Status::Note;  // a NOTE-tier check never fails, whatever it found
    } else if (outcome == Outcome::Absent) {
        status = Status::Absent;
    } else if (outcome == Outcome::Skipped) {
        status = Status::Skipped;
    } else if (tier == Tier::Warn && !m_strict) {
        status = Status::Warn;
    }
    Take({key, status, detail, seconds, "", "", status == Status::Fail && tier == Tier::Warn && outcome != Outcome::Forged});
}

void CheckReport::AddCrash(const CheckKey& key, bool floating_point, const std::string& detail, bool stalled,
                           const std::string& exception, const std::string& place) {
    const CheckDefinition* check = FindCheck(key.id);
    // Only a floating-point trap or a check with crash_warns is judged at its tier; any other
    // crash is a CRASH even for a NOTE-tier check. A stall is tested before everything else below
    // and is a FAIL at every tier.
    const bool at_tier = (floating_point || (check != nullptr && check->crash_warns)) && check != nullptr;
    const bool warn = at_tier && check->tier == Tier::Warn && !m_strict;
    const bool note = at_tier && check->tier == Tier::Note;
    const bool strict = at_tier && check->tier == Tier::Warn && m_strict && !stalled;
    Take({key, stalled ? Status::Fail : note ? Status::Note : warn ? Status::Warn : Status::Crash, detail, -1, exception,
          place, strict});
}

void CheckReport::Take(CheckResult result) {
    m_results.push_back(std::move(result));
    // Printed from the vector, since the parameter has been moved from.
    Print(stdout, m_results.back());
}

const char* CheckReport::StatusWord(Status status) {
    switch (status) {
    case Status::Ok: return "ok";
    case Status::Note: return "NOTE";
    case Status::Warn: return "WARN";
    case Status::Fail: return "FAIL";
    case Status::Crash: return "CRASH";
    case Status::Absent: return "absent";
    case Status::Skipped: return "skip";
    }
    return "?";
}

// A WARN-tier finding under --strict keeps its tier in its word: "FAIL (WARN,
// strict)".
void CheckReport::Print(std::FILE* out, const CheckResult& result) const {
    const std::string word = std::string(StatusWord(result.status)) + (result.strict ? " (WARN, strict)" : "");
    std::fprintf(out, "%-6s %-40s %s\n", word.c_str(), result.key.id.c_str(), result.detail.c_str());
    // Flushed line by line, so progress shows at once even when the output goes to a file or a
    // pipe, where stdio would hold it back.
    std::fflush(out);
}

size_t CheckReport::Count(Status status) const {
    return static_cast<size_t>(
        std::count_if(m_results.begin(), m_results.end(), [&](const CheckResult& r) { return r.status == status; }));
}

bool CheckReport::Failed() const { return Count(Status::Fail) + Count(Status::Crash) != 0 || (m_strict && Count(Status::Warn) != 0); }

bool CheckReport::WriteJson(const std::string& path, const std::string& library, int level, unsigned seed,
                            double seconds) const {
    nlohmann::json checks = nlohmann::json::array();
    for (const CheckResult& result : m_results) {
        const CheckDefinition* check = FindCheck(result.key.id);
        const char* status = result.status == Status::Ok        ? "passed"
                             : result.status == Status::Note    ? "note"
                             : result.status == Status::Warn    ? "warning"
                             : result.status == Status::Fail    ? "failed"
                             : result.status == Status::Crash   ? "crashed"
                             : result.status == Status::Absent  ? "absent"
                                                                : "skipped";
        nlohmann::json entry = {{"id", result.key.id},
                                {"status", status},
                                {"tier", check != nullptr ? TierName(check->tier) : "FAIL"},
                                {"detail", result.detail}};
        // Module and seconds are left out rather than written as -1: the first for a check of the
        // library, the second when the child ended during the check.
        if (result.key.module >= 0) {
            entry["module"] = result.key.module;
        }
        if (result.seconds >= 0) {
            entry["seconds"] = result.seconds;
        }
        entry["expected"] = check != nullptr ? check->what : "";
        entry["seen"] = result.detail;
        if (!result.exception.empty()) {
            entry["crash"] = {{"exception", result.exception}, {"place", result.place}};
        }
        checks.push_back(entry);
    }
    const nlohmann::json document = {
        {"schema_version", kJsonSchemaVersion},
        {"tool", "lumo_host check"},
        {"tool_version", LUMO_VERSION},
        {"library", library},
        {"level", level},
        {"seed", seed},
        {"strict", m_strict},
        {"checks", checks},
        {"summary",
         {{"checks", m_results.size()},
          {"passed", Count(Status::Ok)},
          {"notes", Count(Status::Note)},
          {"warnings", Count(Status::Warn)},
          {"failed", Count(Status::Fail) + Count(Status::Crash)},
          {"crashed", Count(Status::Crash)},
          {"absent", Count(Status::Absent)},
          {"skipped", Count(Status::Skipped)},
          {"duration_s", seconds}}},
    };
    std::ofstream file(path);
    // Details can carry bytes that are not valid UTF-8; the replace handler substitutes them,
    // where the default one would throw and lose the document.
    file << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    // A failed open leaves the stream in a failed state too, so this one test covers it.
    return static_cast<bool>(file);
}

}  // namespace checker
