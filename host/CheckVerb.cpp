// `lumo_host check LIBRARY ...` and its child, `lumo_host check-group ...`,
// which the checker starts for each group: the command line of the checker
// (checker/Check.h does the work).
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "Check.h"
#include "HostOptions.h"
#include "Registry.h"
#include "Verbs.h"

namespace player {
using namespace checker;

// `lumo_host check ...`: exit 0 when every check holds, 1 when one fails (or,
// under --strict, warns), 2 when the library cannot be checked, 64 when the
// arguments are wrong.
int CheckVerb(int argc, char** argv) {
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
    // The values CheckOptions starts with are the defaults: capture_default_str() copies them into
    // the help text at the moment it is called, so a new default has to be in place before its
    // option is declared.
    CheckOptions options;
    bool list = false;
    bool markdown = false;
    app.add_flag("--list", list, "print every check with its group, tier and level, and exit");
    app.add_flag("--markdown", markdown, "with --list: as the README's table");
    // Not marked as required, because --list has to work without a library; an empty path is
    // turned down by hand after parsing.
    app.add_option("LIBRARY", options.library, "the library to check");
    app.add_option("--seed", options.seed, "seed of the random values; a failing run prints it to replay")
        ->capture_default_str();
    // Range takes both ends: 1 and 3 pass, while 0 or 4 makes parse() throw and ends in exit code
    // 64.
    app.add_option("--level", options.level, "1 quick (seconds), 2 more values, 3 everything, long random runs")
        ->check(CLI::Range(1, 3))
        ->capture_default_str();
    app.add_flag("--strict", options.strict, "a WARN fails the run too");
    app.add_option("--group", options.groups, "run every check of this group (the group column of --list); repeatable");
    app.add_option("--check", options.checks, "run this check (an id of --list); repeatable");
    app.add_option("--exclude", options.excluded, "leave this check out (an id of --list); repeatable");
    app.add_flag("--isolate", options.isolate, "run every check in a child process of its own (slower)");
    app.add_option("--module", options.module, "run one module's checks (and the library's)");
    // Like the options above, these keep references into `options` and are filled by parse(), so
    // `options` must stay alive and in place until then.
    AddHostOptions(app, &options.block_size, &options.sample_rate, &options.pins);
    app.add_option("--json", options.json, "also write the results as JSON to this file");
    app.add_flag("--show-output", options.show_output, "show what the library wrote to standard output and error");
    app.add_flag("--page-heap", options.page_heap,
                 "every heap block of the library in pages of its own, as at level 3: an overrun, a use after free "
                 "or a double free fails the check where it happens");
    app.add_option("--stall-seconds", options.stall_seconds,
                   "a check that shows no progress for this long has stalled: it fails and the group goes on")
        ->check(CLI::Range(1, 3600))
        ->capture_default_str();
    // No default is captured here: it depends on the level, which is known only once the arguments
    // are read.
    app.add_option("--deadline-seconds", options.deadline_seconds,
                   "the whole run's deadline (default by level: 300, 600, 1800 s); checks not run by then fail")
        ->check(CLI::Range(1, 86400));
    try {
        // Skipping argv[0] puts the verb where CLI11 expects the program's name, which it passes
        // over: of `lumo_host check a.dll --strict` it reads a.dll and --strict.
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        // --help arrives as an exception too: exit() prints the help and gives 0. Any other parse
        // error gives one of CLI11's own codes, which is folded into 64.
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
    // Names are looked up before the run starts, so a mistyped one ends in 64 with a message. The
    // first unknown name stops the search; repeated names pass.
    for (const std::string& group : options.groups) {
        if (std::find(Groups().begin(), Groups().end(), group) == Groups().end()) {
            std::fprintf(stderr, "lumo_host check: no group '%s'; --list shows the checks\n", group.c_str());
            return 64;
        }
    }
    // The list holds pointers, so neither vector is copied. An excluded id must exist just as a
    // chosen one must; otherwise a typing mistake in --exclude would leave the check in without a
    // word.
    for (const std::vector<std::string>* ids : {&options.checks, &options.excluded}) {
        for (const std::string& id : *ids) {
            if (FindCheck(id) == nullptr) {
                std::fprintf(stderr, "lumo_host check: no check '%s'; --list shows the checks\n", id.c_str());
                return 64;
            }
        }
    }
    return RunCheck(options);
}

// Hands on what follows the program and the verb: with argc 5, argv[2] to argv[4]. It needs argc
// of at least 2, or the range would start past its end. Nothing is printed here when the arguments
// cannot be read; only the code 64 tells.
int CheckChildVerb(int argc, char** argv) {
    CheckChild child;
    if (!ParseCheckChild(std::vector<std::string>(argv + 2, argv + argc), &child)) {
        return 64;
    }
    return RunCheckGroup(child);
}

}  // namespace player
