#include "CheckReport.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <fstream>
#include <sstream>

namespace {

// Results and steps travel on one line each: tabs and line ends in a detail
// become spaces.
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\t', ' ');
    std::replace(text.begin(), text.end(), '\n', ' ');
    std::replace(text.begin(), text.end(), '\r', ' ');
    return text;
}

}  // namespace

void CheckSink::Running(const std::string& step) {
    std::printf("running\t%s\n", OneLine(step).c_str());
    std::fflush(stdout);
}

void CheckSink::Emit(const CheckResult& result) {
    std::printf("check\t%s\t%s\t%s\n", result.ok ? "ok" : "FAIL", OneLine(result.id).c_str(),
                OneLine(result.detail).c_str());
    std::fflush(stdout);
}

std::vector<CheckResult> CheckReport::Parse(const std::string& output, std::string* last_step) {
    std::vector<CheckResult> results;
    std::istringstream lines(output);
    std::string line;
    while (std::getline(lines, line)) {
        std::vector<std::string> fields;
        std::istringstream parts(line);
        std::string field;
        while (std::getline(parts, field, '\t')) {
            fields.push_back(field);
        }
        if (fields.size() >= 3 && fields[0] == "check") {
            results.push_back({fields[2], fields[1] == "ok", fields.size() > 3 ? fields[3] : ""});
        } else if (fields.size() >= 2 && fields[0] == "running" && last_step != nullptr) {
            *last_step = fields[1];
        }
    }
    return results;
}

void CheckReport::Print(std::FILE* out, const CheckResult& result) const {
    std::fprintf(out, "%-4s  %-34s %s\n", result.ok ? "ok" : "FAIL", result.id.c_str(), result.detail.c_str());
    std::fflush(out);
}

size_t CheckReport::Failures() const {
    return static_cast<size_t>(
        std::count_if(m_results.begin(), m_results.end(), [](const CheckResult& r) { return !r.ok; }));
}

bool CheckReport::WriteJson(const std::string& path, const std::string& library, int level, unsigned seed) const {
    nlohmann::json checks = nlohmann::json::array();
    for (const CheckResult& result : m_results) {
        checks.push_back({{"id", result.id}, {"status", result.ok ? "ok" : "FAIL"}, {"detail", result.detail}});
    }
    const nlohmann::json document = {
        {"library", library},
        {"level", level},
        {"seed", seed},
        {"checks", checks},
        {"summary", {{"checks", m_results.size()}, {"ok", m_results.size() - Failures()}, {"failed", Failures()}}},
    };
    std::ofstream file(path);
    file << document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
    return static_cast<bool>(file);
}
