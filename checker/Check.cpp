#include "Check.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "CheckReport.h"
#include "CheckedLibrary.h"
#include "ChildProcess.h"

namespace {

constexpr unsigned long kGroupTimeoutMs = 180000;

std::string HowItEnded(const ChildResult& child) {
    if (child.timed_out) {
        return "did not return within " + std::to_string(kGroupTimeoutMs / 1000) + " s";
    }
    switch (child.exit_code) {
    case 0xC0000005ul: return "ended the process with an access violation (" + Hex(child.exit_code) + ")";
    case 0xC00000FDul: return "ended the process with a stack overflow (" + Hex(child.exit_code) + ")";
    case 0xC000008Eul:
    case 0xC000008Ful:
    case 0xC0000090ul:
    case 0xC0000091ul:
    case 0xC0000093ul:
    case 0xC00002B4ul:
    case 0xC00002B5ul: return "ended the process with a floating-point exception (" + Hex(child.exit_code) + ")";
    case 0xC0000094ul: return "ended the process with an integer division by zero (" + Hex(child.exit_code) + ")";
    case 3: return "ended the process with exit code 3 (abort, or a failed assertion)";
    default:
        return IsException(child.exit_code) ? "ended the process with exception " + Hex(child.exit_code)
                                            : "ended the process with exit code " + std::to_string(child.exit_code);
    }
}

// Finds `key=` in a detail and answers what follows, up to a space.
std::string Field(const std::string& detail, const std::string& key) {
    const size_t at = detail.find(key + "=");
    if (at == std::string::npos) {
        return "";
    }
    const size_t begin = at + key.size() + 1;
    const size_t end = key == "problem" ? std::string::npos : detail.find(' ', begin);
    return detail.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

class Run {
public:
    explicit Run(const CheckOptions& options) : m_options(options) {}

    // Runs one group in a child and takes in what it found.
    std::vector<CheckResult> Group(const std::string& name, const std::vector<std::string>& extra = {},
                                   bool print = true) {
        std::vector<std::string> arguments = {"check-group", name, m_options.library,
                                              std::to_string(m_options.level), std::to_string(m_options.seed)};
        arguments.insert(arguments.end(), extra.begin(), extra.end());
        const ChildResult child = RunSelf(arguments, kGroupTimeoutMs);
        std::string last_step = "starting";
        std::vector<CheckResult> results = CheckReport::Parse(child.output, &last_step);
        ReadNumbers(child.output);
        if (!child.started) {
            results.push_back({name + ".survives", false, "lumo_host could not start a child process"});
        } else if (child.timed_out || child.exit_code != 0) {
            results.push_back({name + ".survives", false, "the library " + HowItEnded(child) + " while: " + last_step});
        }
        if (print) {
            for (const CheckResult& result : results) {
                Take(result);
            }
        }
        return results;
    }

    void Take(const CheckResult& result) {
        m_report.Add(result);
        m_report.Print(stdout, result);
    }

    // Each allocation point of making and opening, made to fail in turn.
    void Exhaustion() {
        for (int32_t number : m_numbers) {
            for (const char* operation : {"makeModule(1)", "makeModule(2)", "open"}) {
                const std::string id = std::string("exhaustion.") + operation;
                std::string outcomes;
                size_t points = 0;
                std::string wrong;
                for (size_t k = 0; wrong.empty(); ++k) {
                    if (k == 64) {
                        wrong = "still reaching a refused allocation with allocations failing from number 64 on";
                        break;
                    }
                    const std::vector<CheckResult> results =
                        Group("exhaust", {std::to_string(number), operation, std::to_string(k)}, false);
                    const CheckResult* point = nullptr;
                    for (const CheckResult& result : results) {
                        if (result.id == "exhaustion.point") {
                            point = &result;
                        } else if (!result.ok) {
                            wrong = "with allocations failing from number " + std::to_string(k) + " on, " + result.detail;
                        }
                    }
                    if (!wrong.empty()) {
                        break;
                    }
                    if (point == nullptr) {
                        wrong = "with allocations failing from number " + std::to_string(k) + " on, nothing was reported";
                        break;
                    }
                    if (!point->ok) {
                        wrong = "with allocations failing from number " + std::to_string(k) + " on: " + Field(point->detail, "problem");
                        break;
                    }
                    if (Field(point->detail, "refused") == "0") {
                        break;  // completed without reaching a failure
                    }
                    ++points;
                    outcomes += (outcomes.empty() ? "" : ", ") + Field(point->detail, "outcome");
                }
                Take({id, wrong.empty(),
                      "module " + std::to_string(number) + ": " +
                          (wrong.empty() ? (points == 0 ? std::string("allocates nothing")
                                                        : std::to_string(points) + " allocation point(s), each survived (" +
                                                              outcomes + ")")
                                         : wrong)});
            }
        }
    }

    CheckReport& Report() { return m_report; }

private:
    void ReadNumbers(const std::string& output) {
        std::istringstream lines(output);
        std::string line;
        while (std::getline(lines, line)) {
            if (line.rfind("numbers\t", 0) == 0) {
                m_numbers.clear();
                std::istringstream numbers(line.substr(8));
                int32_t number;
                while (numbers >> number) {
                    m_numbers.push_back(number);
                }
            }
        }
    }

    const CheckOptions& m_options;
    CheckReport m_report;
    std::vector<int32_t> m_numbers;
};

}  // namespace

int RunCheck(const CheckOptions& options) {
    {
        // Whether it can be checked at all; loading runs only its start-up code.
        const CheckedLibrary library(options.library);
        if (!library.Problem().empty()) {
            std::fprintf(stderr, "lumo_host: %s: it cannot be checked\n", library.Problem().c_str());
            return 2;
        }
    }
    std::printf("lumo_host check %s: level %d, seed %u\n", options.library.c_str(), options.level, options.seed);
    LARGE_INTEGER frequency, start, stop;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    Run run(options);
    run.Take({"exports.plain-names", true, "getModuleProperties and makeModule exported by their plain names"});
    for (const std::string& group : CheckGroups()) {
        run.Group(group);
    }
    if (options.level >= 3) {
        run.Exhaustion();
    }
    QueryPerformanceCounter(&stop);
    const CheckReport& report = run.Report();
    const size_t failed = report.Failures();
    std::printf("summary: %u checks, %u ok, %u FAIL (level %d, seed %u, %.1f s)%s\n",
                static_cast<unsigned>(report.Results().size()), static_cast<unsigned>(report.Results().size() - failed),
                static_cast<unsigned>(failed), options.level, options.seed,
                static_cast<double>(stop.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart),
                failed != 0 ? "; --seed replays the random values" : "");
    if (!options.json.empty() && !report.WriteJson(options.json, options.library, options.level, options.seed)) {
        std::fprintf(stderr, "lumo_host: cannot write %s\n", options.json.c_str());
        return 2;
    }
    return failed == 0 ? 0 : 1;
}
