// The groups of an object's life and of the library's memory: close with
// and without open, a second open, the editor object, nothing left allocated;
// and one point of the exhaustion run that the parent drives.
#include <cstdlib>

#include "CheckGroup.h"
#include "ImportedHeap.h"

namespace checks {

void Lifecycle(Group& group) {
    CheckSink& sink = group.sink;
    ImportedHeap heap(group.library.handle);
    auto leaked = [](size_t baseline, size_t baseline_bytes) {
        const size_t blocks = ImportedHeap::LiveBlocks() - baseline;
        return blocks == 0 ? std::string("nothing left allocated")
                           : std::to_string(blocks) + " block(s) still allocated after close (" +
                                 std::to_string(ImportedHeap::LiveBytes() - baseline_bytes) + " bytes)";
    };
    for (int32_t number : group.numbers) {
        TextStore store;
        const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
        struct Case {
            const char* id;
            const char* what;
            bool open;
            bool second_open;
            bool change;
        };
        const Case cases[] = {{"lifecycle.close-without-open", "closed without open", false, false, false},
                              {"lifecycle.close-after-open", "opened, changed and closed", true, false, true},
                              {"lifecycle.second-open", "opened twice, changed and closed", true, true, true}};
        for (const Case& c : cases) {
            const size_t baseline = ImportedHeap::LiveBlocks();
            const size_t baseline_bytes = ImportedHeap::LiveBytes();
            CheckHost host;
            CheckedObject object(group.library, number, host);
            if (!object.Made()) {
                sink.Fail(c.id, Module(number) + "makeModule made no processing object");
                continue;
            }
            sink.Running(Module(number) + c.what);
            object.Describe();
            if (c.open) {
                object.Open();
            }
            if (c.second_open) {
                object.Open();
            }
            if (c.change) {
                for (const PinInfo& pin : object.pins) {
                    if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype)) {
                        object.Write(pin, pin.properties.datatype == DT_TEXT ? texts[3] : InputValue{1, nullptr, "1"});
                        object.Change(pin.number);
                    }
                }
                object.Block();
            }
            const int32_t answer = object.Close();
            const bool clean = ImportedHeap::LiveBlocks() == baseline;
            sink.Expect(answer == 1 && clean, c.id,
                        Module(number) + c.what + ": opcode 1 answers " + std::to_string(answer) + ", " + leaked(baseline, baseline_bytes));
        }
        const size_t baseline = ImportedHeap::LiveBlocks();
        const size_t baseline_bytes = ImportedHeap::LiveBytes();
        CheckHost host;
        sink.Running(Module(number) + "the editor object opened and closed");
        auto* editor = static_cast<SEGuiStruct*>(group.library.Make(number, 2, host));
        if (editor == nullptr) {
            sink.Fail("lifecycle.editor", Module(number) + "makeModule made no editor object");
            continue;
        }
        const uint32_t opened = CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry),
                                                     {Word(editor), 0, 1, 0, 0, 0});
        const uint32_t closed = CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry),
                                                     {Word(editor), 1, 0, 0, 0, 0});
        host.Forget(editor);
        sink.Expect(opened == 0 && closed == 1 && ImportedHeap::LiveBlocks() == baseline, "lifecycle.editor",
                    Module(number) + "editor opened (answers " + std::to_string(opened) + ") and closed (answers " +
                        std::to_string(closed) + "), " + leaked(baseline, baseline_bytes));
    }
}

// One point of the exhaustion run: `exhaust NUMBER OPERATION K`.
void Exhaust(Group& group, const std::vector<std::string>& arguments) {
    CheckSink& sink = group.sink;
    const int32_t number = std::atoi(arguments.at(0).c_str());
    const std::string operation = arguments.at(1);
    const size_t k = std::strtoul(arguments.at(2).c_str(), nullptr, 10);
    ImportedHeap heap(group.library.handle);
    const size_t baseline = ImportedHeap::LiveBlocks();
    CheckHost host;
    std::string outcome;
    std::string wrong;
    sink.Running(Module(number) + operation + " with allocations failing from number " + std::to_string(k) + " on");
    if (operation == "makeModule(1)" || operation == "open") {
        if (operation == "makeModule(1)") {
            ImportedHeap::FailFrom(k);
        }
        CheckedObject object(group.library, number, host);
        if (operation == "makeModule(1)") {
            ImportedHeap::Recover();
            outcome = object.Made() ? "object" : "null";
        }
        if (object.Made()) {
            object.Describe();
            if (operation == "open") {
                ImportedHeap::FailFrom(k);
            }
            const int32_t answer = object.Open();
            if (operation == "open") {
                ImportedHeap::Recover();
                outcome = "open-answered-" + std::to_string(answer);
            }
            sink.Running(Module(number) + "input changes and a block after " + operation);
            TextStore store;
            const std::vector<InputValue> texts = ValuesFor(DT_TEXT, 0, group.options.seed, store);
            for (const PinInfo& pin : object.pins) {
                if (pin.properties.direction == DR_IN && TakesValues(pin.properties.datatype)) {
                    object.Write(pin, pin.properties.datatype == DT_TEXT ? texts[3] : InputValue{2, nullptr, "2"});
                    object.Change(pin.number);
                }
            }
            object.Block();
            object.Close();
        } else if (operation == "open") {
            wrong = "makeModule made no object with memory to spare";
        }
    } else if (operation == "makeModule(2)") {
        ImportedHeap::FailFrom(k);
        auto* editor = static_cast<SEGuiStruct*>(group.library.Make(number, 2, host));
        ImportedHeap::Recover();
        outcome = editor != nullptr ? "object" : "null";
        if (editor != nullptr) {
            CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 0, 1, 0, 0, 0});
            CheckedLibrary::Call(reinterpret_cast<const void*>(editor->dispatch_entry), {Word(editor), 1, 0, 0, 0, 0});
            host.Forget(editor);
        }
    }
    const size_t leaked = ImportedHeap::LiveBlocks() - baseline;
    if (leaked != 0 && wrong.empty()) {
        wrong = std::to_string(leaked) + " block(s) left allocated once memory was back and the object closed";
    }
    sink.Expect(wrong.empty(), "exhaustion.point",
                "refused=" + std::to_string(ImportedHeap::Refused()) + " outcome=" + (outcome.empty() ? "-" : outcome) +
                    (wrong.empty() ? "" : " problem=" + wrong));
}

}  // namespace checks
