// The player's verbs, each one `lumo_host VERB ...` with its own options;
// each answers the process's exit code: 0 done, 1 (diff) beyond tolerance,
// 2 cannot run (a file, the library or the module), 64 wrong arguments.
// Windows only; main's thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace player {

int PinsVerb(int argc, char** argv);
// `lumo_host check`: exit 0 when every check holds, 1 when one fails (or,
// under --strict, warns), 2 when the library cannot be checked, 64 when the
// arguments are wrong.
int CheckVerb(int argc, char** argv);
// The checker's child, `lumo_host check-group GROUP LIBRARY OPTIONS...`, as
// the checker starts it.
int CheckChildVerb(int argc, char** argv);
int ProcessVerb(int argc, char** argv);
int DiffVerb(int argc, char** argv);
// `lumo_host new NAME`: exit 0 written, 2 the folder exists or cannot be
// written, 64 wrong arguments.
int NewVerb(int argc, char** argv);

struct PlayOptions {
    std::string library;
    int32_t module = 0;
    std::vector<std::string> initial;  // NAME=VALUE, written before open, no change sent
    std::vector<std::string> sets;     // NAME=VALUE, one input change each
    int32_t blocks = 1;
    int32_t block_size = 256;
    float sample_rate = 44100.0f;
    int32_t pins = -1;
    std::string output;  // "": each block's stream outputs printed; else the WAV file they are written to ("-": standard output, the report then on standard error)
    bool overwrite = false;
};
int PlayVerb(int argc, char** argv);
int Play(const PlayOptions& options);

// "lumo_host: MESSAGE" on standard error; answers `code`.
int Fail(const std::string& message, int code);

// Splits "NAME=VALUE" at its first '='; false if there is none.
bool SplitSetting(const std::string& setting, std::string* name, std::string* value);

}  // namespace player
