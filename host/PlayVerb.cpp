// `lumo_host play LIBRARY ...`: opens one module as a host does, sends each
// --set as one input change and runs blocks of silence, printing every
// output pin's value after each change beside the calls the module made to
// the host. The short form `lumo_host LIBRARY [ARRAY [INDEX...]]` plays our
// sequencer through it.
#include <CLI/CLI.hpp>

#include <cstdio>

#include "CrashGuard.h"
#include "HostOptions.h"
#include "HostedModule.h"
#include "PinNames.h"
#include "Verbs.h"

namespace player {
using namespace hostlib;

namespace {

struct Setting {
    const Pin* pin;
    std::string value;
};

// Finds each NAME=VALUE's pin and reads its value; false with the reason.
bool Resolve(const HostedObject& object, const std::vector<std::string>& texts, std::vector<Setting>* settings,
             std::string* error) {
    for (const std::string& text : texts) {
        std::string name;
        std::string value;
        if (!SplitSetting(text, &name, &value)) {
            *error = "'" + text + "' is no NAME=VALUE";
            return false;
        }
        const Pin* pin = object.Find(name);
        if (pin == nullptr) {
            *error = "the module has no pin '" + name + "' (`lumo_host pins` lists them)";
            return false;
        }
        if (pin->direction() != DR_IN) {
            *error = "pin '" + name + "' is an output: the host sets inputs only";
            return false;
        }
        if (!const_cast<HostedObject&>(object).Set(*pin, value, error, false)) {
            return false;
        }
        settings->push_back({pin, value});
    }
    return true;
}

}  // namespace

int Play(const PlayOptions& options) {
    GuardAgainstCrashes();
    std::string error;
    const std::unique_ptr<Library> loaded = LoadLibraryToPlay(options.library, &error);
    if (loaded == nullptr) {
        return Fail(error, 2);
    }
    const Library& library = *loaded;
    std::printf("loaded %s\n", options.library.c_str());
    SetActivity("asking the library for its module");
    ModuleIdentity identity;
    if (!Describe(library, options.module, &identity)) {
        return Fail("the library describes no module " + std::to_string(options.module), 2);
    }
    const SEModuleProperties& p = identity.properties;
    std::printf("module %d: \"%s\" (id \"%s\", flags 0x%X, flags2 0x%X, interface version %d)\n",
                static_cast<int>(options.module), p.name != nullptr ? p.name : "", p.id != nullptr ? p.id : "",
                static_cast<unsigned>(p.flags), static_cast<unsigned>(p.flags2),
                static_cast<int>(p.interface_version));

    SetActivity("making the processing object and reading its pins");
    HostedObject object;
    if (!object.Create(library, options.module, options.sample_rate, options.block_size, options.pins, &error)) {
        return Fail(error, 2);
    }
    std::printf("\npins\n");
    for (const Pin& pin : object.Pins()) {
        std::printf("  %d  %-7s %-7s %s%s%s%s%s\n", static_cast<int>(pin.number), pin.name.c_str(),
                    DirectionName(pin.direction()), DatatypeName(pin.datatype()), pin.has_default ? "  default \"" : "",
                    pin.has_default ? pin.default_value.c_str() : "", pin.has_default ? "\"" : "",
                    pin.repeated ? "  (repeats the last)" : "");
    }
    if (object.Pins().empty()) {
        std::printf("  (the module describes no pin)\n");
    }
    std::vector<Setting> initial;
    std::vector<Setting> changes;
    if (!Resolve(object, options.initial, &initial, &error) || !Resolve(object, options.sets, &changes, &error)) {
        object.log_calls = false;
        return Fail(error, 64);
    }

    object.WriteDefaults();
    for (const Setting& setting : initial) {
        object.Set(*setting.pin, setting.value, &error);
    }
    SetActivity("opening the object");
    object.Open();
    std::printf("\nopen: %s\n", object.TakeCalls().c_str());
    if (!initial.empty()) {
        std::printf("\n");
    }
    for (const Setting& setting : initial) {
        std::printf("%s = %s\n", setting.pin->name.c_str(), object.Value(*setting.pin).c_str());
    }

    // One column per pin that changes, then one per output.
    std::vector<const Pin*> columns;
    for (const Setting& setting : changes) {
        bool seen = false;
        for (const Pin* column : columns) {
            seen = seen || column == setting.pin;
        }
        if (!seen) {
            columns.push_back(setting.pin);
        }
    }
    for (const Pin& pin : object.Pins()) {
        if (pin.direction() == DR_OUT) {
            columns.push_back(&pin);
        }
    }
    auto row = [&](const std::vector<std::string>& cells, const std::string& calls) {
        std::string line;
        for (size_t c = 0; c < cells.size(); ++c) {
            char cell[256];
            std::snprintf(cell, sizeof cell, c == 0 ? "%11s" : " %15s", cells[c].c_str());
            line += cell;
        }
        std::printf("%s  %s\n", line.c_str(), calls.c_str());
    };
    if (!changes.empty()) {
        std::vector<std::string> header;
        for (const Pin* column : columns) {
            header.push_back(column->name);
        }
        std::printf("\n");
        row(header, "host calls");
    }
    SetActivity("sending an input change");
    for (const Setting& setting : changes) {
        object.host.sample_clock += static_cast<uint32_t>(options.block_size);
        object.Set(*setting.pin, setting.value, &error);
        object.Change(*setting.pin, object.host.sample_clock);
        std::vector<std::string> cells;
        for (const Pin* column : columns) {
            cells.push_back(object.Value(*column));
        }
        row(cells, object.TakeCalls());
    }

    std::string first;
    std::string last;
    for (int32_t block = 1; block <= options.blocks; ++block) {
        SetBlock(static_cast<uint64_t>(block), static_cast<uint64_t>(options.blocks));
        object.Block();
        (block == 1 ? first : last) = object.TakeCalls();
    }
    SetActivity("closing the object");
    if (options.blocks == 1) {
        std::printf("\none block: %s\n", first.c_str());
    } else if (options.blocks > 1) {
        std::printf("\n%d blocks: the first %s; the last %s\n", static_cast<int>(options.blocks), first.c_str(),
                    last.c_str());
    }
    if (options.blocks > 0) {
        std::string outputs;
        for (const Pin& pin : object.Pins()) {
            if (pin.direction() == DR_OUT) {
                outputs += (outputs.empty() ? "" : ", ") + pin.name + " " + object.Value(pin);
            }
        }
        std::printf("outputs: %s\n", outputs.empty() ? "none" : outputs.c_str());
    }
    object.Close();
    std::printf("close: %s\n", object.TakeCalls().c_str());
    SetActivity("opening and closing the editor object");
    std::printf("editor object: %s\n", EditorRun(library, options.module).c_str());
    return 0;
}

int PlayVerb(int argc, char** argv) {
    CLI::App app{"Opens one module of a library as a host does, writes each --initial value, sends each --set as "
                 "one input change and runs --blocks blocks (silence on stream inputs), printing every output "
                 "pin's value after each change beside every call the module made to the host.",
                 "lumo_host play"};
    app.allow_windows_style_options(false);
    PlayOptions options;
    app.add_option("LIBRARY", options.library, "the library")->required();
    app.add_option("--module", options.module, "the module number")->capture_default_str();
    app.add_option("--initial", options.initial, "NAME=VALUE written into the pin before open, no change sent");
    app.add_option("--set", options.sets, "NAME=VALUE: one input change, in order");
    app.add_option("--blocks", options.blocks, "blocks run after the changes")
        ->check(CLI::Range(0, 1000000))
        ->capture_default_str();
    AddHostOptions(app, &options.block_size, &options.sample_rate, &options.pins);
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 64;
    }
    return Play(options);
}

}  // namespace player
