// What a library leaves that grows: the lifecycle and exhaustion checks make
// and close one object (or load and unload the library once) before they
// measure, so that set-up done once (a runtime's lazily made pools and locks,
// a library's shared tables) is not taken for a leak; then every further
// object or load cycle must leave nothing more. Findings give the growth per
// object or per cycle, and name the runtime's thread library where the
// leftovers show its hand.
//
// Called on the thread that runs the group, in the child process.
#pragma once

#include <windows.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "ProcessResources.h"

namespace instruments {

// Objects made after the first one, and load cycles after the first one at
// level 3 (one at the lower levels).
constexpr size_t kMeasuredObjects = 10;
size_t MeasuredCycles(int level);

// The heap blocks the library holds and what the process holds, at a moment.
struct Mark {
    size_t blocks = 0;
    size_t bytes = 0;
    bool with_blocks = true;  // heap blocks taken too (only while an ImportWatcher watches)
    ProcessResources resources;

    static Mark Take(bool with_blocks = true);
};

struct Growth {
    size_t blocks = 0;
    size_t bytes = 0;
    Leftovers left;

    bool Empty() const { return blocks == 0 && left.Empty(); }
    // "10 block(s) still allocated (1 per object, 160 bytes); 10 handle(s) (Event, ...) (1 per object)", or
    // "" when nothing grew. `unit` is "object" or "cycle" (no figure per unit when
    // `repeats` is 0); blocks are left out unless `count_blocks`.
    std::string Text(size_t repeats, const char* unit, bool count_blocks) const;
};

// What `after` holds beyond `before`; `library` places threads (may be null).
Growth Grown(const Mark& before, const Mark& after, HMODULE library);
// What the process holds now beyond `before`, once what is released a moment
// after a close has gone (a joined thread's last handle, an ended thread's
// stack): taken again, 50 ms apart, up to 200 ms while anything is left.
// `after` receives the last mark.
Growth GrownSince(const Mark& before, HMODULE library, Mark* after = nullptr);

// Repeats `once` `count` times after `before` (it answers false to stop).
// When something is left, it runs `count` times more: only what is then more
// than after the first round grows (what a library or its runtime keeps
// once, such as a cache of thread records, does not). `grown` is empty unless
// it grew, over `repeats` (count or twice count); `kept` is what the first
// round left when it did not grow.
struct Measured {
    Growth grown;
    Growth kept;
    size_t repeats = 0;
    Mark after;
};
Measured MeasureGrowth(const Mark& before, size_t count, HMODULE library, const std::function<bool()>& once);

// The file names of the modules loaded in the process now.
std::vector<std::string> LoadedModules();
// Of `with` (the modules loaded while a library was) those in Windows' own
// folder that `without` (once it was unloaded) lacks: the system libraries
// that come and go with it.
std::vector<std::string> SystemLibrariesLoadedWith(const std::vector<std::string>& with,
                                                   const std::vector<std::string>& without);
// What `libraries` leave by themselves when loaded and unloaded together, as
// any host that uses them does: after a first such cycle, `cycles` more
// (empty when nothing grew).
Growth SystemLibrariesGrowth(const std::vector<std::string>& libraries, size_t cycles);

// Why leftovers of a library at `path` are its runtime's, when that can be
// told: "; made by the runtime's thread library (winpthreads, linked into the
// library), not by the module's code: ...", or "".
std::string RuntimeMade(const std::string& path, const ProcessResources& before, const ProcessResources& after);

}  // namespace instruments
