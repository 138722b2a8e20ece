// A command-line host for modules of this interface, and their checker:
//   pins     a library's modules and their pin tables (PinsVerb.cpp)
//   play     input changes and blocks, every host call shown (PlayVerb.cpp)
//   process  WAV files through a module into a WAV file (ProcessVerb.cpp)
//   diff     the difference of two WAV files (DiffVerb.cpp)
//   check    what a host may expect of every module in a library (Check.h)
// `lumo_host LIBRARY [ARRAY [INDEX...]]` plays our sequencer. Runs on
// Windows, and under Wine.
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
#include "Verbs.h"

using namespace checker;
using namespace player;

namespace {

const char kUsage[] =
    "usage: lumo_host LIBRARY [ARRAY [INDEX...]]\n"
    "       lumo_host pins LIBRARY [--module N] [--json]\n"
    "       lumo_host play LIBRARY [--module N] [--initial NAME=VALUE]... [--set NAME=VALUE]... [--blocks N]\n"
    "                      [--block-size N] [--sample-rate HZ] [--pins N]\n"
    "       lumo_host process LIBRARY --input IN.wav [--input ...] --output OUT.wav [--module N]\n"
    "                      [--set NAME=VALUE]... [--automation FILE.json] [--block-size N]\n"
    "                      [--bit-depth float|16|24|32] [--per-channel] [--strict-input] [--overwrite] [--quiet]\n"
    "                      [--progress]\n"
    "       lumo_host diff A.wav B.wav [--tolerance DB] [--strict-input]\n"
    "       lumo_host check LIBRARY [--level 1..3] [--strict] [--group NAME] [--module N] [--seed N]\n"
    "                       [--block-size N] [--sample-rate HZ] [--pins N] [--json FILE] [--show-output]\n"
    "                       [--stall-seconds N] [--deadline-seconds N] [--isolate] [--page-heap]\n"
    "       lumo_host check --list [--markdown]\n"
    "       lumo_host --version\n"
    "  LIBRARY  path of qk_lumo.sem (for the verbs: of any library of this interface)\n"
    "  ARRAY    comma-separated list (default \"60,62,64,67\")\n"
    "  INDEX    whole numbers, each one input change (default 1 2 3 4 5 6 7 8)\n"
    "  check    checks what a host may expect of every module in the library\n"
    "  `lumo_host VERB --help` tells more of each verb\n";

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
    app.add_flag("--page-heap", options.page_heap,
                 "every heap block of the library in pages of its own, as at level 3: an overrun, a use after free "
                 "or a double free fails the check where it happens");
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

}  // namespace

int main(int argc, char** argv) {
    const std::string verb = argc >= 2 ? argv[1] : "";
    if (verb == "check") {
        return Check(argc, argv);
    }
    if (verb == "check-group") {
        return CheckGroup(argc, argv);
    }
    if (verb == "pins") {
        return PinsVerb(argc, argv);
    }
    if (verb == "play") {
        return PlayVerb(argc, argv);
    }
    if (verb == "process") {
        return ProcessVerb(argc, argv);
    }
    if (verb == "diff") {
        return DiffVerb(argc, argv);
    }
    if (verb == "--version") {
        std::printf("lumo_host %s\n", LUMO_VERSION);
        return 0;
    }
    if (verb == "-h" || verb == "--help") {
        std::fputs(kUsage, stdout);
        return 0;
    }
    if (argc < 2) {
        std::fputs(kUsage, stderr);
        return 64;
    }
    // The short form: our sequencer's ARRAY, stepped through by INDEX.
    PlayOptions options;
    options.library = argv[1];
    options.initial = {std::string("ARRAY=") + (argc >= 3 ? argv[2] : "60,62,64,67")};
    for (int a = 3; a < argc; ++a) {
        int32_t index;
        if (!ParseIndex(argv[a], &index)) {
            return Fail(std::string("INDEX '") + argv[a] + "' is not a whole number from -2147483648 to 2147483647", 64);
        }
        options.sets.push_back("INDEX=" + std::to_string(index));
    }
    if (argc < 4) {
        for (int index = 1; index <= 8; ++index) {
            options.sets.push_back("INDEX=" + std::to_string(index));
        }
    }
    return Play(options);
}
