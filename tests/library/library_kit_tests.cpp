// Modules built on the kit, as files a host loads: the modules of the kit's
// C++ table (tests/kit/cpp/), each loaded, used and unloaded 1,200 times in
// one process, as a host that rescans its modules does: nothing may be left
// behind, where a module that linked the C++ runtime's exception machinery or
// thread library left a thread-local slot and memory on every load and the
// host aborted near the 1,100th. And the frame's routine from construction,
// called as a host may before open.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "ChildScenarios.h"
#include "LoadedLibrary.h"

using namespace instruments;

namespace {

// A process call before open asks the host nothing: the frame's routine from
// construction does nothing, in our library and in modules on the kit.
TEST(KitModules, AProcessCallBeforeOpenAsksTheHostNothing) {
    for (const char* file : {"qk_lumo.sem", "gain.sem", "organ.sem", "delay.sem", "rate_label.sem",
                             "wavetable.sem", "median.sem"}) {
        LoadedLibrary library(LibraryPath(file));
        ASSERT_TRUE(library.Usable()) << file;
        RecordingHost host;
        Object object(library, 0, host);
        ASSERT_TRUE(object.Made()) << file;
        object.Block();
        object.Block();
        EXPECT_TRUE(host.calls.empty()) << file << " asked the host " << host.calls.size() << " time(s)";
        EXPECT_EQ(object.Close(), 1) << file;
    }
}

long Figure(const ChildResult& child, const char* key) { return std::atol(ReportValue(child.output, key).c_str()); }

TEST(KitCppTable, EveryModuleOfTheTableLeavesNothingIn1200Loads) {
    const std::vector<std::string> files = {"delay.sem", "rate_label.sem", "wavetable.sem", "median.sem"};
    std::vector<ChildResult> children(files.size());
    std::vector<std::thread> runs;
    for (size_t f = 0; f < files.size(); ++f) {
        runs.emplace_back([&, f] { children[f] = RunScenario("reload", {"1200", files[f]}); });
    }
    for (std::thread& run : runs) {
        run.join();
    }
    for (size_t f = 0; f < files.size(); ++f) {
        const std::string& file = files[f];
        const ChildResult& child = children[f];
        ASSERT_TRUE(child.started) << file;
        ASSERT_EQ(child.exit_code, 0u) << file << " did not survive:\n" << child.output;
        std::printf("%-20s %s", file.c_str(), child.output.c_str());
        EXPECT_EQ(Figure(child, "cycles"), 1200) << file << ": " << child.output;
        EXPECT_EQ(Figure(child, "slot_last"), Figure(child, "slot_first")) << file << ": a thread-local slot per load";
        EXPECT_EQ(Figure(child, "handle_last"), Figure(child, "handle_first")) << file << ": a handle per load";
        EXPECT_EQ(Figure(child, "private_last"), Figure(child, "private_100")) << file << ": memory per load";
        EXPECT_EQ(Figure(child, "heap_last"), Figure(child, "heap_100")) << file << ": heap blocks per load";
    }
}

}  // namespace
