#include "ChildReading.h"

#include <cstdlib>

#include "ReportText.h"

namespace checker {

namespace {

// The check a stray line names: the one running, the next one (begun or not:
// a close before the first check's begin), or one already reported.
template <typename Wrong>
void Stray(const std::vector<CheckKey>& expected, const ChannelLine& line, ChildReading* reading, Wrong& wrong) {
    if (line.fields.size() < 3) {
        wrong("a malformed stray line on the result channel");
        return;
    }
    const CheckKey key{line.fields[0], std::atoi(line.fields[1].c_str())};
    if (reading->next < expected.size() && expected[reading->next] == key) {
        reading->strays.push_back({reading->next, line.fields[2]});
        ++reading->next;
        reading->running = -1;
        return;
    }
    for (const auto& taken : reading->taken) {
        if (expected[taken.first] == key) {
            reading->strays.push_back({taken.first, line.fields[2]});
            return;
        }
    }
    wrong("a stray line for " + key.Text() + ", which this child neither ran nor runs");
}

}  // namespace

ChildReading ReadChild(const std::vector<CheckKey>& expected, size_t from, const std::vector<ChannelLine>& lines) {
    ChildReading reading;
    reading.next = from;
    reading.wrong_at = expected.size();
    auto wrong = [&](const std::string& what) {
        if (reading.wrong.empty()) {
            reading.wrong = what;
            reading.wrong_at = reading.next;
        }
    };
    for (const ChannelLine& line : lines) {
        const bool about_a_check = line.kind == "begin" || line.kind == "result";
        if (line.kind == "forged") {
            wrong("a line on the result channel that the checker did not write (without this child's token): " +
                  Shown(line.fields.empty() ? line.kind : line.fields[0], 60));
            continue;
        }
        if (about_a_check && (line.fields.size() < 2 || (line.kind == "result" && line.fields.size() < 3))) {
            wrong("a malformed " + line.kind + " line on the result channel");
            continue;
        }
        if (about_a_check) {
            const CheckKey key{line.fields[0], std::atoi(line.fields[1].c_str())};
            if (reading.next >= expected.size() || !(expected[reading.next] == key)) {
                wrong("a " + line.kind + " line for " + key.Text() + " where the list has " +
                      (reading.next < expected.size() ? expected[reading.next].Text() : std::string("no more")) +
                      " next");
                continue;
            }
            if (line.kind == "begin") {
                reading.running = static_cast<int>(reading.next);
                continue;
            }
            reading.taken.push_back({reading.next, &line});
            ++reading.next;
            reading.running = -1;
        } else if (line.kind == "stray") {
            Stray(expected, line, &reading, wrong);
        } else if (line.kind == "restart") {
            reading.restart = true;
        } else if (line.kind == "done") {
            reading.finished = true;
        } else if (line.kind == "ending") {
            reading.ending = true;
        } else if (line.kind == "afterlife" && line.fields.size() >= 2) {
            const CheckKey key{line.fields[0], std::atoi(line.fields[1].c_str())};
            for (const auto& taken : reading.taken) {
                if (expected[taken.first] == key) {
                    reading.afterlife_at = static_cast<int>(taken.first);
                }
            }
            if (reading.afterlife_at < 0) {
                wrong("an afterlife line for " + key.Text() + ", which this child has not reported");
            }
        } else if (line.kind == "aftercause" && !line.fields.empty() && reading.after_cause.empty()) {
            reading.after_cause = line.fields[0];
        }
    }
    return reading;
}

}  // namespace checker
