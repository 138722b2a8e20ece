// How the parent takes one child's result channel: exactly one result per
// check of the list, from the check the child started at, in the list's
// order. A line without the child's token (ParseChannel marks it "forged"),
// a malformed line, or a begin or result for another check than the next one
// is wrong: it is not taken, and the first such line fails the check it came
// in (the one running, or else the next one).
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "CheckList.h"
#include "CheckReport.h"

struct ChildReading {
    // The results taken, as positions in the list with their lines.
    std::vector<std::pair<size_t, const ChannelLine*>> taken;
    int running = -1;       // a check begun and not reported, or -1
    size_t next = 0;        // the first check without a result
    bool finished = false;  // the child's "done" line came
    bool ending = false;    // the child announced the end of its process
    std::string wrong;      // the first wrong line, in words; "" if none
    size_t wrong_at = 0;    // the check it came in (only when `wrong` is set)
};

// `lines` must outlive the reading: `taken` points into it.
ChildReading ReadChild(const std::vector<CheckKey>& expected, size_t from, const std::vector<ChannelLine>& lines);
