// A command-line host for modules of this interface, and their checker:
//   pins     a library's modules and their pin tables (PinsVerb.cpp)
//   play     input changes and blocks, every host call shown (PlayVerb.cpp)
//   process  WAV files through a module into a WAV file (ProcessVerb.cpp)
//   diff     the difference of two WAV files (DiffVerb.cpp)
//   new      a module project to start from (NewVerb.cpp)
//   check    what a host may expect of every module in a library (Check.h)
// `lumo_host LIBRARY [ARRAY [INDEX...]]` plays our sequencer. Runs on
// Windows, and under Wine.
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Values.h"
#include "Verbs.h"

using namespace player;

namespace {

const char kUsage[] =
    "usage: lumo_host LIBRARY [ARRAY [INDEX...]]\n"
    "       lumo_host pins LIBRARY [--module N] [--json]\n"
    "       lumo_host play LIBRARY [--module N] [--initial NAME=VALUE]... [--set NAME=VALUE]... [--blocks N]\n"
    "                      [--block-size N] [--sample-rate HZ] [--pins N] [--output OUT.wav]\n"
    "       lumo_host process LIBRARY (--input IN.wav [--input ...] | --duration N|Ns) --output OUT.wav [--module N]\n"
    "                      [--set NAME=VALUE]... [--automation FILE.json] [--block-size N] [--sample-rate HZ]\n"
    "                      [--bit-depth float|16|24|32] [--per-channel] [--strict-input] [--overwrite] [--quiet]\n"
    "                      [--progress]            (- as IN.wav or OUT.wav: standard input or output)\n"
    "       lumo_host diff A.wav B.wav [--tolerance DB] [--strict-input]     (- as one of them: standard input)\n"
    "       lumo_host check LIBRARY [--level 1..3] [--strict] [--group NAME] [--module N] [--seed N]\n"
    "                       [--block-size N] [--sample-rate HZ] [--pins N] [--json FILE] [--show-output]\n"
    "                       [--stall-seconds N] [--deadline-seconds N] [--isolate] [--page-heap]\n"
    "       lumo_host check --list [--markdown]\n"
    "       lumo_host new NAME [--language c++|c] [--editor]   (a module project in the new folder NAME)\n"
    "       lumo_host --version\n"
    "  LIBRARY  path of qk_lumo.sem (for the verbs: of any library of this interface)\n"
    "  ARRAY    comma-separated list (default \"60,62,64,67\")\n"
    "  INDEX    whole numbers, each one input change (default 1 2 3 4 5 6 7 8)\n"
    "  check    checks what a host may expect of every module in the library\n"
    "  `lumo_host VERB --help` tells more of each verb\n";

bool ParseIndex(const char* text, int32_t* index) {
    long long value = 0;
    if (!ReadWhole(text, INT32_MIN, INT32_MAX, &value)) {
        return false;
    }
    *index = static_cast<int32_t>(value);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    // Every stream as bytes: LF line ends, under Wine too, and WAV files
    // through standard input and output as they are.
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
    const std::string verb = argc >= 2 ? argv[1] : "";
    if (verb == "check") {
        return CheckVerb(argc, argv);
    }
    if (verb == "check-group") {
        return CheckChildVerb(argc, argv);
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
    if (verb == "new") {
        return NewVerb(argc, argv);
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
