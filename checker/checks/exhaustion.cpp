// The exhaustion group (level 3): every allocation point of making an object
// and of opening it refused in turn. The parent runs each check: a child of
// its own for each point (`exhaust MODULE OPERATION K`: allocations fail from
// number K on), until the operation completes without reaching a refused
// allocation.
#include <algorithm>
#include <cstdlib>

#include "Group.h"
#include "ImportWatcher.h"
#include "Leaks.h"
#include "Parent.h"

namespace checker {
using namespace hostlib;
using namespace instruments;

namespace checks {

namespace {

// The key a point's child reports under: no check of the registry, one
// result for the parent to read.
constexpr const char* kPoint = "exhaustion.point";

// Finds `key=` in a point's detail and answers what follows, up to a space
// (for `problem`, the rest).
std::string Field(const std::string& detail, const std::string& key) {
    const size_t at = detail.find(key + "=");
    if (at == std::string::npos) {
        return "";
    }
    const size_t begin = at + key.size() + 1;
    const size_t end = key == "problem" ? std::string::npos : detail.find(' ', begin);
    return detail.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
}

// The points of one operation, each in a child: survived, or the first
// that was not.
void EveryPoint(ParentRun& run, const CheckKey& key, Reporter& result) {
    const std::string operation = key.id.substr(key.id.find('.') + 1);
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
        if (run.LeftMs() == 0) {
            wrong = "not finished: the run's deadline passed";
            break;
        }
        std::vector<ChannelLine> lines;
        const ChildResult child = run.RunPoint({std::to_string(key.module), operation, std::to_string(k)}, &lines);
        const ChannelLine* point = nullptr;
        for (const ChannelLine& line : lines) {
            if (line.kind == "result" && line.fields.size() >= 4 && line.fields[0] == kPoint) {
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
        if (point == nullptr || child.exit_code != 0 || child.timed_out) {
            wrong = at + "the library " + run.EndText(child, lines);
            break;
        }
        const std::string& detail = point->fields[3];
        Outcome outcome = Outcome::Broken;
        if (!ParseOutcome(point->fields[2], &outcome) || outcome != Outcome::Held) {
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
        Module(key.module) +
        (absent        ? std::string("the factory gives no editor object")
         : uncountable ? std::string("cannot count: the library imports none of the heaps the checker watches, so "
                                     "none of its allocations can be refused")
         : wrong.empty()
             ? (points == 0 ? std::string("allocates nothing")
                            : std::to_string(points) + " allocation point(s), each survived (" + outcomes + ")")
             : wrong);
    result.Report(absent ? Outcome::Absent : uncountable ? Outcome::Skipped : wrong.empty() ? Outcome::Held
                                                                                            : Outcome::Broken,
                  text);
}

}  // namespace

// One point of the exhaustion run: `exhaust NUMBER OPERATION K`. The
// operation runs once with memory to spare first, so that what the library
// sets up once is there; then with allocations failing from number K on.
// Blocks left after that are taken for a leak only when they grow: ten more
// runs of the same point must leave no more.
void Exhaust(Group& group, const std::vector<std::string>& arguments) {
    CheckSink& sink = group.sink;
    const int32_t number = std::atoi(arguments.at(0).c_str());
    sink.Begin({kPoint, number});
    const std::string operation = arguments.at(1);
    const size_t k = std::strtoul(arguments.at(2).c_str(), nullptr, 10);
    ImportWatcher heap(group.library->Handle());
    CheckHost host;
    TextStore store;
    const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
    // The operation, with allocations refused from number k on when
    // `refuse`; answers its outcome, and says in `wrong` what cannot be.
    auto run = [&](bool refuse, std::string* wrong, size_t* refused) {
        std::string outcome;
        auto fail_from_here = [&]() {
            if (refuse) {
                ImportWatcher::FailFrom(k);
            }
        };
        auto recover = [&]() {
            if (refuse) {
                *refused = ImportWatcher::Refused();
                ImportWatcher::Recover();
            }
        };
        if (operation == "makeModule(1)" || operation == "open") {
            if (operation == "makeModule(1)") {
                fail_from_here();
            }
            CheckedObject object(*group.library, number, host);
            if (operation == "makeModule(1)") {
                recover();
                outcome = object.Made() ? "object" : "null";
            }
            if (object.Made()) {
                object.SetUp(group.options.sample_rate, group.options.block_size);
                object.Describe();
                if (operation == "open") {
                    fail_from_here();
                }
                const int32_t answer = object.Open(group.options.pins);
                if (operation == "open") {
                    recover();
                    outcome = "open-answered-" + std::to_string(answer);
                }
                sink.Running(Module(number) + "input changes and a block after " + operation);
                for (const Pin& pin : object.pins) {
                    if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype)) {
                        object.Write(pin, Ordinary(pin.properties.datatype, texts));
                        object.Change(pin.number);
                    }
                }
                object.Block();
                object.Close();
            } else if (operation == "open") {
                *wrong = "makeModule made no object with memory to spare";
            }
        } else if (operation == "makeModule(2)") {
            fail_from_here();
            auto* editor = static_cast<SEGuiStruct*>(Make(*group.library, number, 2, host));
            const bool refused_any = ImportWatcher::Refused() != 0;
            recover();
            outcome = editor != nullptr ? "object" : refuse && !refused_any ? "absent" : "null";
            if (editor != nullptr) {
                Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 0, 1, 0, 0, 0}, {}, kOtherCompilers);
                Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 1, 0, 0, 0, 0}, {}, kOtherCompilers);
                host.Forget(editor);
            }
        }
        return outcome;
    };
    std::string wrong;
    size_t refused = 0;
    sink.Running(Module(number) + operation + " with memory to spare, before allocations fail");
    run(false, &wrong, &refused);
    const size_t baseline = ImportWatcher::LiveBlocks();
    sink.Running(Module(number) + operation + " with allocations failing from number " + std::to_string(k) + " on");
    const std::string outcome = wrong.empty() ? run(true, &wrong, &refused) : "";
    const size_t first_refused = refused;
    const size_t leaked = ImportWatcher::LiveBlocks() - baseline;
    if (leaked != 0 && wrong.empty() && first_refused != 0) {
        sink.Running(Module(number) + operation + " again " + std::to_string(kMeasuredObjects) +
                     " times with allocations failing from number " + std::to_string(k) + " on");
        for (size_t i = 0; i < kMeasuredObjects && wrong.empty(); ++i) {
            run(true, &wrong, &refused);
        }
        const size_t more = ImportWatcher::LiveBlocks() - baseline - leaked;
        if (more != 0 && wrong.empty()) {
            char per[32];
            std::snprintf(per, sizeof per, "%.1f", static_cast<double>(more) / static_cast<double>(kMeasuredObjects));
            wrong = std::to_string(leaked) + " block(s) left allocated once memory was back and the object closed, " +
                    std::to_string(more) + " more in " + std::to_string(kMeasuredObjects) + " more runs (" + per +
                    " per run)";
        }
    }
    sink.Expect(wrong.empty(), "refused=" + std::to_string(first_refused) + " outcome=" + (outcome.empty() ? "-" : outcome) +
                    " countable=" + (heap.CountsAllocations() ? "1" : "0") + (wrong.empty() ? "" : " problem=" + wrong));
}

GroupTable Exhaustion() {
    GroupTable table{"exhaustion", {}};
    for (const auto& [operation, what] :
         {std::pair{"makeModule(1)", "every allocation point of makeModule(n, 1) refused in turn, after a first "
                                     "object: survived, no block left that grows"},
          std::pair{"makeModule(2)", "every allocation point of makeModule(n, 2) refused in turn, after a first "
                                     "object: survived, no block left that grows"},
          std::pair{"open", "every allocation point of open refused in turn, after a first object: survived, no "
                            "block left that grows"}}) {
        CheckEntry entry{operation, F, 3, kModule, what};
        entry.in_parent = EveryPoint;
        table.checks.push_back(entry);
    }
    return table;
}

}  // namespace checks

}  // namespace checker
