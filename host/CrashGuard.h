// A crash of the module under the player, told in one line of the player's
// words: the exception, where it happened (library and offset), and what the
// player was doing ("block 12 of 345"); so is an abort of the C runtime the
// module shares with the player (msvcrt.dll's: a failed assertion, an
// uncaught exception). A file named for removal is deleted first, so a crash
// leaves no output behind. Exit code 2. Windows only.
//
// Install once from main's thread; the activity is written by that thread
// and read only by the crash filter.
#pragma once

#include <cstdint>
#include <string>

namespace player {

void GuardAgainstCrashes();
// What the player is doing now, a text that lives as long as it is named.
void SetActivity(const char* activity);
// The block being run (counting from 1) of all: "block N of M" ("block N"
// when `blocks` is 0: not known).
void SetBlock(uint64_t block, uint64_t blocks);
// Deleted if the module crashes ("" for none), after every open file of
// the C runtime is closed.
void RemoveOnCrash(const std::string& path);

}  // namespace player
