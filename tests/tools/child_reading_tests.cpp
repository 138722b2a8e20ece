// How the parent takes a child's result channel: one result per check, in
// the list's order, only lines with the child's token; the first wrong line
// fails the check it came in.
#include <gtest/gtest.h>

#include "ChildReading.h"

using namespace checker;

namespace {

// Positions in this list, from 0, are what the tests below expect in `first`, `running`, `next`
// and `wrong_at`.
const std::vector<CheckKey> kList = {{"changes.survive", 0}, {"changes.status", 0}, {"changes.allocation", 0}};

std::string Text(std::initializer_list<const char*> lines) {
    std::string text;
    for (const char* line : lines) {
        text += std::string(line) + "\n";
    }
    return text;
}

// The first line carries an empty token and still counts as no fault, because it comes before the
// first line with the token. A broken result is taken just as a held one is.
TEST(ChildReading, TakesOneResultPerCheckInTheListsOrder) {
    const std::vector<ChannelLine> lines = ParseChannel(
        Text({"\tstep\tloading the library", "T\tstep\tinitialising", "T\tbegin\tchanges.survive\t0",
              "T\tresult\tchanges.survive\t0\theld\tfine\t0.1", "T\tresult\tchanges.status\t0\tbroken\tno\t0.1",
              "T\tbegin\tchanges.allocation\t0"}),
        "T");
    const ChildReading reading = ReadChild(kList, 0, lines);
    ASSERT_EQ(reading.taken.size(), 2u);
    EXPECT_EQ(reading.taken[1].first, 1u);
    // changes.allocation has its begin line but no result, so position 2 is both the running check
    // and the next one due.
    EXPECT_EQ(reading.running, 2);
    EXPECT_EQ(reading.next, 2u);
    EXPECT_FALSE(reading.finished);
    EXPECT_EQ(reading.wrong, "");
}

TEST(ChildReading, FailsTheCheckAWrongLineCameIn) {
    const struct {
        const char* what;
        std::string text;
        // Reading goes on after a wrong line: in the first case the real result that follows the
        // forged one is still taken, so this is 1 although the check fails.
        size_t taken;      // results taken
        // Equals the size of the list, 3, when the wrong line comes after the last check has its
        // result.
        size_t wrong_at;   // the check the first wrong line fails
        const char* says;  // the start of what is wrong
    } cases[] = {
        {"a line without the token", Text({"T\tbegin\tchanges.survive\t0", "result\tchanges.survive\t0\theld\tforged\t0",
                                           "T\tresult\tchanges.survive\t0\tbroken\treal\t0.1"}),
         1, 0, "a line on the result channel that the checker did not write"},
        {"another token", Text({"U\tresult\tchanges.survive\t0\theld\tforged\t0"}), 0, 0,
         "a line on the result channel that the checker did not write"},
        {"an early line past the first with the token",
         Text({"T\tstep\tinitialising", "\tstep\tforged", "T\tresult\tchanges.survive\t0\theld\tx\t0"}), 1, 0,
         "a line on the result channel that the checker did not write"},
        {"a result out of order", Text({"T\tresult\tchanges.status\t0\theld\tx\t0", "T\tresult\tchanges.survive\t0\theld\tx\t0"}),
         1, 0, "a result line for changes.status@0 where the list has changes.survive@0 next"},
        {"a second result for one check",
         Text({"T\tresult\tchanges.survive\t0\theld\tx\t0", "T\tresult\tchanges.survive\t0\theld\tx\t0"}), 1, 1,
         "a result line for changes.survive@0 where the list has changes.status@0 next"},
        {"a result past the list", Text({"T\tresult\tchanges.allocation\t0\theld\tx\t0", "T\tresult\tlifecycle.unload\t0\theld\tx\t0"}),
         1, 3, "a result line for lifecycle.unload@0 where the list has no more next"},
        {"a malformed result", Text({"T\tresult\tchanges.survive\t0"}), 0, 0, "a malformed result line"},
    };
    for (const auto& c : cases) {
        // Starting at position 2 leaves only changes.allocation to take, so the second result
        // finds the list used up. The other cases start at the first check.
        const size_t from = std::string(c.what) == "a result past the list" ? 2 : 0;
        const std::vector<ChannelLine> lines = ParseChannel(c.text, "T");
        // `from` is the position of the first check this child was to run, so results are matched
        // against the list from there on.
        const ChildReading reading = ReadChild(kList, from, lines);
        EXPECT_EQ(reading.taken.size(), c.taken) << c.what;
        EXPECT_EQ(reading.wrong_at, c.wrong_at) << c.what;
        // rfind with position 0 can match only at the very start, so this tests for a prefix and
        // lets the message go on with more detail.
        EXPECT_EQ(reading.wrong.rfind(c.says, 0), 0u) << c.what << ": " << reading.wrong;
    }
}

// A thread left after a close: the child names the check that closed (which
// may have reported already, or not) and ends itself for a new child to go
// on from the first check not reported.
TEST(ChildReading, TakesAStrayAndARestart) {
    const struct {
        const char* what;
        std::string text;
        size_t taken;   // results taken
        size_t stray;   // the check the stray amends
        size_t next;    // where a new child goes on
    } cases[] = {
        {"after the check's result",
         Text({"T\tbegin\tchanges.survive\t0", "T\tresult\tchanges.survive\t0\theld\tfine\t0.1",
               "T\tstray\tchanges.survive\t0\ta thread still ran", "T\trestart"}),
         1, 0, 1},
        {"before the check's result",
         Text({"T\tresult\tchanges.survive\t0\theld\tfine\t0.1", "T\tbegin\tchanges.status\t0",
               "T\tstray\tchanges.status\t0\ta thread still ran", "T\trestart"}),
         1, 1, 2},
        {"before any check began", Text({"T\tstep\tloading", "T\tstray\tchanges.survive\t0\ta thread", "T\trestart"}),
         0, 0, 1},
    };
    for (const auto& c : cases) {
        const std::vector<ChannelLine> lines = ParseChannel(c.text, "T");
        for (const ChannelLine& line : lines) {
            EXPECT_NE(line.kind, "forged") << c.what;
        }
        const ChildReading reading = ReadChild(kList, 0, lines);
        EXPECT_EQ(reading.taken.size(), c.taken) << c.what;
        ASSERT_EQ(reading.strays.size(), 1u) << c.what;
        EXPECT_EQ(reading.strays[0].first, c.stray) << c.what;
        EXPECT_EQ(reading.next, c.next) << c.what;
        EXPECT_EQ(reading.running, -1) << c.what;
        EXPECT_TRUE(reading.restart) << c.what;
        EXPECT_FALSE(reading.finished) << c.what;
        EXPECT_EQ(reading.wrong, "") << c.what;
    }
    // Untokened, or naming a check this child did not run: wrong, no stray.
    const ChildReading forged = ReadChild(kList, 0, ParseChannel(Text({"\tstray\tchanges.survive\t0\tx", "restart"}), "T"));
    EXPECT_TRUE(forged.strays.empty());
    EXPECT_FALSE(forged.restart);
    EXPECT_EQ(forged.wrong.rfind("a line on the result channel that the checker did not write", 0), 0u);
    const ChildReading elsewhere =
        ReadChild(kList, 0, ParseChannel(Text({"T\tstray\tchanges.allocation\t0\tx", "T\trestart"}), "T"));
    EXPECT_TRUE(elsewhere.strays.empty());
    EXPECT_EQ(elsewhere.wrong.rfind("a stray line for changes.allocation@0", 0), 0u) << elsewhere.wrong;
}

}  // namespace
