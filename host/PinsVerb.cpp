// `lumo_host pins LIBRARY [--module N] [--json]`: every module of the
// library, its identity and its pin table.
#include <CLI/CLI.hpp>
#include <nlohmann/json.hpp>

#include <cstdio>

#include "CrashGuard.h"
#include "HostedModule.h"
#include "PinNames.h"
#include "Verbs.h"

namespace player {
using namespace hostlib;

namespace {

// Names come out in the order of this list, joined by commas without a space: IO_REPEAT_LAST |
// IO_PRIVATE gives "repeats,private". A bit that is not listed adds nothing, so flags with none of
// these bits give "", which the caller shows as "-".
std::string FlagNames(int32_t flags) {
    std::string names;
    for (const auto& [bit, name] : {std::pair{IO_REPEAT_LAST, "repeats"}, std::pair{IO_PRIVATE, "private"},
                                    std::pair{IO_UI_COMMUNICATION, "ui"}, std::pair{IO_BOTH_SIDES, "both-sides"},
                                    std::pair{IO_PATCH_STORE, "patch-store"}}) {
        if (flags & bit) {
            names += (names.empty() ? "" : ",") + std::string(name);
        }
    }
    return names;
}

// Replaces a null string of the module's properties, since neither printf's %s nor a JSON string
// may be made from a null pointer.
const char* Text(const char* text) { return text != nullptr ? text : ""; }

}  // namespace

// Splits at the first '=', so a value may hold further ones or be empty: "Gain=a=b" gives "Gain"
// and "a=b", "Gain=" gives an empty value, "=1" is refused. On false, neither name nor value has
// been written.
bool SplitSetting(const std::string& setting, std::string* name, std::string* value) {
    const size_t equals = setting.find('=');
    if (equals == std::string::npos || equals == 0) {
        return false;
    }
    *name = setting.substr(0, equals);
    *value = setting.substr(equals + 1);
    return true;
}

// Standard output is flushed first, so that what was already printed comes before the message when
// both go to one terminal or file. The code is handed back so that a caller can report and leave
// in one statement.
int Fail(const std::string& message, int code) {
    std::fflush(stdout);
    std::fprintf(stderr, "lumo_host: %s\n", message.c_str());
    return code;
}

int PinsVerb(int argc, char** argv) {
    CLI::App app{"Lists the modules of a library of this interface, each with its identity and its pin table "
                 "(index, name, direction, data type, default, flags; a pin flagged 'repeats' repeats up to the "
                 "host's pin count).",
                 "lumo_host pins"};
    app.allow_windows_style_options(false);
    std::string library_path;
    // -1 means not given; the option's range begins at 0, so no typed number can be mistaken for
    // it.
    int32_t only = -1;
    bool json = false;
    app.add_option("LIBRARY", library_path, "the library")->required();
    app.add_option("--module", only, "only this module")->check(CLI::Range(0, INT32_MAX));
    app.add_flag("--json", json, "as JSON (schema 1)");
    try {
        // CLI11 passes over the first entry it gets as the program's name; with the shift, options
        // are read from argv[2] on.
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        // exit prints the help or the error. Help gives 0 and stays 0; each other code of CLI11
        // becomes 64, the code for wrong arguments.
        const int code = app.exit(error);
        return code == 0 ? 0 : 64;
    }
    GuardAgainstCrashes();
    std::string error;
    const std::unique_ptr<Library> loaded = LoadLibraryToPlay(library_path, &error);
    if (loaded == nullptr) {
        return Fail(error, 2);
    }
    const Library& library = *loaded;
    SetActivity("asking the library for its modules");
    std::vector<ModuleIdentity> modules = Modules(library);
    if (only >= 0) {
        ModuleIdentity identity;
        if (!Describe(library, only, &identity)) {
            return Fail("the library describes no module " + std::to_string(only), 2);
        }
        modules = {identity};
    }
    // Filled only for --json and printed after the last module, so a failure midway prints no half
    // document. The plain table is printed as it goes and keeps the modules before the failing
    // one.
    nlohmann::json document = {{"schema", 1}, {"library", library_path}, {"modules", nlohmann::json::array()}};
    if (!json) {
        std::printf("%s: %zu module(s)\n", library_path.c_str(), modules.size());
    }
    for (const ModuleIdentity& module : modules) {
        SetActivity("reading a module's pin table");
        // One object per module, made just so that its pin table can be read: no block is run, so
        // the rate and block size are fixed here.
        HostedObject object;
        if (!object.Create(library, module.number, 44100.0f, 256, -1, &error)) {
            return Fail(error, 2);
        }
        const SEModuleProperties& p = module.properties;
        if (json) {
            nlohmann::json pins = nlohmann::json::array();
            // A pin without a default gets JSON null, which keeps it apart from a default that is
            // an empty string.
            for (const Pin& pin : object.Table()) {
                pins.push_back({{"index", pin.table_index},
                                {"name", pin.name},
                                {"direction", DirectionName(pin.direction())},
                                {"type", DatatypeName(pin.datatype())},
                                {"default", pin.has_default ? nlohmann::json(pin.default_value) : nlohmann::json()},
                                {"flags", pin.flags()},
                                {"repeats", (pin.flags() & IO_REPEAT_LAST) != 0}});
            }
            document["modules"].push_back({{"number", module.number},
                                           {"name", Text(p.name)},
                                           {"id", Text(p.id)},
                                           {"about", Text(p.about)},
                                           {"flags", p.flags},
                                           {"flags2", p.flags2},
                                           {"interface_version", p.interface_version},
                                           {"pins", pins}});
        } else {
            std::printf("\nmodule %d: \"%s\" (id \"%s\", flags 0x%X, flags2 0x%X, interface version %d)\n",
                        static_cast<int>(module.number), Text(p.name), Text(p.id), static_cast<unsigned>(p.flags),
                        static_cast<unsigned>(p.flags2), static_cast<int>(p.interface_version));
            std::printf("  %3s  %-12s %-9s %-6s %-10s %s\n", "pin", "name", "direction", "type", "default", "flags");
            for (const Pin& pin : object.Table()) {
                // The quotes tell an empty default, shown as "", from no default, shown as -.
                const std::string shown = pin.has_default ? "\"" + pin.default_value + "\"" : "-";
                const std::string flags = FlagNames(pin.flags());
                std::printf("  %3d  %-12s %-9s %-6s %-10s %s\n", static_cast<int>(pin.table_index), pin.name.c_str(),
                            DirectionName(pin.direction()), DatatypeName(pin.datatype()), shown.c_str(),
                            flags.empty() ? "-" : flags.c_str());
            }
        }
        object.Close();
    }
    if (json) {
        std::printf("%s\n", document.dump(2).c_str());
    }
    return 0;
}

}  // namespace player
