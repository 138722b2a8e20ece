// How the parent takes one child's result channel: exactly one result per
// check of the list, from the check the child started at, in the list's
// order. A line without the child's token (ParseChannel marks it "forged"),
// a malformed line, or a begin or result for another check than the next one
// is wrong: it is not taken, and the first such line fails the check it came
// in (the one running, or else the next one).
//
// A `stray` line (a thread of the library still running after a close)
// names the check begun last: it amends that check's result, whether the
// result came already or not, and a check without one counts as reported by
// it. The child then writes `restart` and ends itself with exit code 0, and
// the parent goes on from `next` in a new child.
//
// An `afterlife` line names a check already reported after which the child
// unloaded the library and lived on as a host (lifecycle.unload); an
// `aftercause` line says what of the library then ran.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "Registry.h"
#include "CheckReport.h"

namespace checker {

struct ChildReading {
    // The results taken, as positions in the list with their lines.
    std::vector<std::pair<size_t, const ChannelLine*>> taken;
    int running = -1;       // a check begun and not reported, or -1
    size_t next = 0;        // the first check without a result
    bool finished = false;  // the child's "done" line came
    bool ending = false;    // the child announced the end of its process
    std::string wrong;      // the first wrong line, in words; "" if none
    size_t wrong_at = 0;    // the check it came in (only when `wrong` is set)
    // Threads left after a close: the position of the check that closed, and
    // what was found; a position not in `taken` had no result of its own.
    std::vector<std::pair<size_t, std::string>> strays;
    bool restart = false;  // the child ended itself for a new one to go on
    // The child unloaded the library for good and lived on as a host does
    // after a check's result (its position, taken already; -1 if none): how
    // it then ended is that check's too, and a new child goes on from `next`.
    int afterlife_at = -1;
    std::string after_cause;  // code of the library that ran after the unload, in words; "" if none
};

// `lines` must outlive the reading: `taken` points into it.
ChildReading ReadChild(const std::vector<CheckKey>& expected, size_t from, const std::vector<ChannelLine>& lines);

}  // namespace checker
