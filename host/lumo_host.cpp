// A small host for modules of this interface. `lumo_host LIBRARY` loads the
// library, shows module 0's identity and pins, plays an ARRAY through INDEX
// values and prints OUTPUT beside every call the module made to the host.
// `lumo_host check LIBRARY` checks what a host may expect of every module in
// any such library (Check.h). Runs on Windows, and under Wine.
#include <windows.h>

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "Check.h"
#include "CheckList.h"
#include "LoadFailure.h"
#include "PinNames.h"
#include "SEModuleProperties.h"

namespace {

const char kUsage[] =
    "usage: lumo_host LIBRARY [ARRAY [INDEX...]]\n"
    "       lumo_host check LIBRARY [--level 1..3] [--strict] [--group NAME] [--module N] [--seed N]\n"
    "                       [--block-size N] [--sample-rate HZ] [--pins N] [--json FILE] [--show-output]\n"
    "                       [--stall-seconds N] [--deadline-seconds N] [--isolate]\n"
    "       lumo_host check --list [--markdown]\n"
    "       lumo_host --version\n"
    "  LIBRARY  path of qk_lumo.sem (for check: of any library of this interface)\n"
    "  ARRAY    comma-separated list (default \"60,62,64,67\")\n"
    "  INDEX    whole numbers, each one input change (default 1 2 3 4 5 6 7 8)\n"
    "  check    checks what a host may expect of every module in the library;\n"
    "           `lumo_host check --help` tells more\n";

// `lumo_host check ...`: exit 0 when every check holds, 1 when one fails (or,
// under --strict, warns), 2 when the library cannot be checked, 64 when the
// arguments are wrong.
int Check(int argc, char** argv) {
    CLI::App app{"Checks what a host may expect of every module in a library of this interface, as a host that "
                 "gives buffers, sample rates, block sizes and pin counts would: its exports, records, calling "
                 "convention, pins, open, input changes, blocks, locale, threads, floating-point state, lifecycle "
                 "and, at level 3, running out of memory. Each check is FAIL-tier (a rule of the interface, or what "
                 "breaks a host), WARN-tier (risky in some hosts; a FAIL under --strict) or NOTE-tier (taste or a "
                 "figure, never a failure); --list shows them all. The "
                 "checks run in child processes; a crash is the result of the check that was running.",
                 "lumo_host check"};
    // Paths may begin with '/' (Wine reads Unix paths): no "/option" forms.
    app.allow_windows_style_options(false);
    CheckOptions options;
    bool list = false;
    bool markdown = false;
    app.add_flag("--list", list, "print every check with its group, tier and level, and exit");
    app.add_flag("--markdown", markdown, "with --list: as the README's table");
    app.add_option("LIBRARY", options.library, "the library to check");
    app.add_option("--seed", options.seed, "seed of the random values; a failing run prints it to replay")
        ->capture_default_str();
    app.add_option("--level", options.level, "1 quick (seconds), 2 more values, 3 everything, long random runs")
        ->check(CLI::Range(1, 3))
        ->capture_default_str();
    app.add_flag("--strict", options.strict, "a WARN fails the run too");
    app.add_option("--group", options.group, "run one group (the group column of --list)");
    app.add_flag("--isolate", options.isolate, "run every check in a child process of its own (slower)");
    app.add_option("--module", options.module, "run one module's checks (and the library's)");
    app.add_option("--block-size", options.block_size, "the host's block size for every object")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    app.add_option("--sample-rate", options.sample_rate, "the host's sample rate for every object")
        ->check(CLI::Range(1.0f, 1000000.0f))
        ->capture_default_str();
    app.add_option("--pins", options.pins, "the pin count the host reports (default: as the table describes)")
        ->check(CLI::Range(0, 4096));
    app.add_option("--json", options.json, "also write the results as JSON to this file");
    app.add_flag("--show-output", options.show_output, "show what the library wrote to standard output and error");
    app.add_option("--stall-seconds", options.stall_seconds,
                   "a check that shows no progress for this long has stalled: it fails and the group goes on")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    app.add_option("--deadline-seconds", options.deadline_seconds,
                   "the whole run's deadline (default by level: 300, 600, 1800 s); checks not run by then fail")
        ->check(CLI::Range(1, 86400));
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 64;
    }
    if (list) {
        ListChecks(markdown);
        return 0;
    }
    if (options.library.empty()) {
        std::fprintf(stderr, "lumo_host check: LIBRARY is required\n%s", app.help().c_str());
        return 64;
    }
    bool known = options.group.empty();
    for (const std::string& group : Groups()) {
        known = known || options.group == group;
    }
    if (!known) {
        std::fprintf(stderr, "lumo_host check: no group '%s'; --list shows the checks\n", options.group.c_str());
        return 64;
    }
    return RunCheck(options);
}

// The child side of `check`: lumo_host check-group GROUP LIBRARY OPTIONS...
int CheckGroup(int argc, char** argv) {
    CheckChild child;
    if (!ParseCheckChild(std::vector<std::string>(argv + 2, argv + argc), &child)) {
        return 64;
    }
    return RunCheckGroup(child);
}

constexpr int32_t kPinCount = 3;
constexpr uint32_t kBlockSize = 256;

// What the host answers and what it was asked.
struct Host {
    uint32_t sample_clock = 0;
    std::string calls;

    void Note(const std::string& call) { calls += (calls.empty() ? "" : ", ") + call; }
    std::string Take() {
        std::string taken = calls.empty() ? "-" : calls;
        calls.clear();
        return taken;
    }
};

int32_t SE_CDECL HostCallback(void* record, int32_t opcode, int32_t index, int32_t value, void* ptr, float) {
    uint32_t magic;
    std::memcpy(&magic, record, sizeof magic);
    if (magic == SE_GUI_MAGIC) {
        Host* host = static_cast<Host*>(static_cast<SEGuiStruct*>(record)->host_value);
        host->Note(opcode == HOST_GUI_REGISTER ? "GUI_REGISTER(" + std::to_string(index) + ")"
                                               : "editor request " + std::to_string(opcode));
        return 0;
    }
    Host* host = static_cast<Host*>(static_cast<SEModStruct*>(record)->host_value);
    switch (opcode) {
    case HOST_PIN_STATUS:
        host->Note("PIN_STATUS(pin " + std::to_string(index) + ", status " + std::to_string(value) + ", at " +
                   std::to_string(reinterpret_cast<uintptr_t>(ptr)) + ")");
        return 0;
    case HOST_GET_SAMPLE_CLOCK:
        host->Note("GET_SAMPLE_CLOCK -> " + std::to_string(host->sample_clock));
        return static_cast<int32_t>(host->sample_clock);
    case HOST_GET_PIN_COUNT:
        host->Note("GET_PIN_COUNT -> " + std::to_string(kPinCount));
        return kPinCount;
    case HOST_GET_PIN_BUFFER: host->Note("GET_PIN_BUFFER(pin " + std::to_string(index) + ")"); return 0;
    case HOST_PROCESS_IDLE: host->Note("PROCESS_IDLE"); return 0;
    case HOST_PROCESS_CHANGED: host->Note("PROCESS_CHANGED"); return 0;
    default: host->Note("request " + std::to_string(opcode)); return 0;
    }
}

int Fail(const std::string& message, int code) {
    std::fprintf(stderr, "lumo_host: %s\n", message.c_str());
    return code;
}

bool ParseIndex(const char* text, int32_t* index) {
    char* end = nullptr;
    errno = 0;
    const long long value = std::strtoll(text, &end, 10);
    if (end == text || *end != '\0' || errno == ERANGE || value < INT32_MIN || value > INT32_MAX) {
        return false;
    }
    *index = static_cast<int32_t>(value);
    return true;
}

// An export by its plain name, as the routine type it is declared with.
template <typename Routine>
Routine Export(HMODULE library, const char* name) {
    return reinterpret_cast<Routine>(reinterpret_cast<void (*)()>(GetProcAddress(library, name)));
}

const char* DirectionName(int32_t direction) { return direction == DR_OUT ? "output" : "input"; }


}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::strcmp(argv[1], "check") == 0) {
        return Check(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "check-group") == 0) {
        return CheckGroup(argc, argv);
    }
    if (argc >= 2 && std::strcmp(argv[1], "--version") == 0) {
        std::printf("lumo_host %s\n", LUMO_VERSION);
        return 0;
    }
    if (argc >= 2 && (std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "--help") == 0)) {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    const char* library_path = argv[1];
    const std::string array = argc >= 3 ? argv[2] : "60,62,64,67";
    std::vector<int32_t> indexes;
    for (int a = 3; a < argc; ++a) {
        int32_t index;
        if (!ParseIndex(argv[a], &index)) {
            return Fail(std::string("INDEX '") + argv[a] + "' is not a whole number from -2147483648 to 2147483647", 2);
        }
        indexes.push_back(index);
    }
    if (argc < 4) {
        indexes = {1, 2, 3, 4, 5, 6, 7, 8};
    }

    HMODULE library = LoadLibraryA(library_path);
    if (library == nullptr) {
        const DWORD error = GetLastError();
        return Fail(std::string("cannot load the library '") + library_path + "': " + LoadFailure(library_path, error), 1);
    }
    const auto get_module_properties = Export<decltype(&getModuleProperties)>(library, "getModuleProperties");
    const auto make_module = Export<decltype(&makeModule)>(library, "makeModule");
    for (const auto& [found, name] : {std::pair{get_module_properties != nullptr, "getModuleProperties"},
                                      std::pair{make_module != nullptr, "makeModule"}}) {
        if (!found) {
            return Fail(std::string("'") + library_path + "' does not export " + name, 1);
        }
    }
    std::printf("loaded %s\n", library_path);

    SEModuleProperties properties{};
    if (get_module_properties(0, &properties) != 1) {
        return Fail("the library describes no module 0", 1);
    }
    std::printf("module 0: \"%s\" (id \"%s\", flags 0x%X, flags2 0x%X, interface version %d)\n", properties.name,
                properties.id, static_cast<unsigned>(properties.flags), static_cast<unsigned>(properties.flags2),
                static_cast<int>(properties.interface_version));

    Host host;
    auto* record = static_cast<SEModStruct*>(make_module(0, SE_OBJECT_PROCESSING, &HostCallback, &host));
    if (record == nullptr) {
        return Fail("makeModule made no processing object", 1);
    }
    auto dispatch = [record](int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
        return record->dispatch_entry(record, opcode, index, value, ptr, opt);
    };
    dispatch(2, 0, 0, nullptr, 44100.0f);
    dispatch(3, 0, static_cast<int32_t>(kBlockSize), nullptr, 0.0f);

    std::printf("\npins\n");
    void* variables[kPinCount] = {};
    for (int32_t pin = 0; pin < kPinCount; ++pin) {
        SEPinProperties pin_properties{};
        if (dispatch(6, pin, 0, &pin_properties, 0.0f) == 0) {
            return Fail("the module does not describe pin " + std::to_string(pin), 1);
        }
        variables[pin] = pin_properties.variable;
        std::printf("  %d  %-7s %-7s %s%s%s%s\n", static_cast<int>(pin), pin_properties.name,
                    DirectionName(pin_properties.direction), DatatypeName(pin_properties.datatype),
                    pin_properties.default_value != nullptr ? "  default \"" : "",
                    pin_properties.default_value != nullptr ? pin_properties.default_value : "",
                    pin_properties.default_value != nullptr ? "\"" : "");
    }

    dispatch(0, 0, 0, nullptr, 0.0f);
    std::printf("\nopen: %s\n", host.Take().c_str());

    std::printf("\nARRAY \"%s\"%s\n", array.c_str(),
                array.size() > 2047 ? " (only its first 2047 bytes count)" : "");
    std::printf("%11s %15s  %s\n", "INDEX", "OUTPUT", "host calls");
    *static_cast<const char**>(variables[1]) = array.c_str();
    for (int32_t index : indexes) {
        host.sample_clock += kBlockSize;
        *static_cast<int32_t*>(variables[0]) = index;
        SEEvent event{};
        event.time_stamp = host.sample_clock;
        event.event_type = 0;  // status change on INDEX
        event.int_value = 1;
        event.ptr_value = nullptr;
        record->event_entry(record->object, &event);
        std::printf("%11d %15.9g  %s\n", static_cast<int>(index), *static_cast<float*>(variables[2]),
                    host.Take().c_str());
    }

    record->process_entry(record->object);
    std::printf("\none block: %s\n", host.Take().c_str());
    dispatch(1, 0, 0, nullptr, 0.0f);

    auto* editor = static_cast<SEGuiStruct*>(make_module(0, SE_OBJECT_EDITOR, &HostCallback, &host));
    if (editor == nullptr) {
        return Fail("makeModule made no editor object", 1);
    }
    editor->dispatch_entry(editor, 0, 1, 0, nullptr, 0.0f);
    const std::string opened = host.Take();
    editor->dispatch_entry(editor, 1, 0, 0, nullptr, 0.0f);
    std::printf("editor object: open %s, close %s\n", opened.c_str(), host.Take().c_str());

    FreeLibrary(library);
    return 0;
}
