// The kit's operator new and new[] under a page heap, as the checker's level
// 3 runs a module: a write one byte past any block the module holds (of any
// size, any alignment its type needs, from any form and from the standard
// containers) faults where it happens, at the first byte past the block,
// which is the block's whole size away from its start: the kit adds no
// padding for an overrun to hide in.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>
#include <string>

#include "ChildScenarios.h"
#include "ImportWatcher.h"
#include "LoadedLibrary.h"
#include "PageHeap.h"

using namespace instruments; using namespace hostlib; using namespace test_support;

namespace {

// The fault's address, in the page heap's words, and the end of the process.
LONG CALLBACK ReportFault(EXCEPTION_POINTERS* exception) {
    if (exception->ExceptionRecord->ExceptionCode == EXCEPTION_ACCESS_VIOLATION) {
        char text[512];
        PageHeap::Describe(exception->ExceptionRecord->ExceptionInformation[1], text, sizeof text);
        std::printf("fault=%s\n", text[0] != '\0' ? text : "outside the page heap");
        std::fflush(stdout);
        TerminateProcess(GetCurrentProcess(), 0xC0000005u);
    }
    return EXCEPTION_CONTINUE_SEARCH;
}

// --child kit-one-past CASE: fixture_new_one_past.sem with every block from
// the page heap; one change with INDEX = CASE (0: the last byte inside every
// block; k: one byte past block k). Reports blocks=N when it survives.
int OnePast(const std::vector<std::string>& arguments) {
    LoadedLibrary library(LibraryPath("fixture_new_one_past.sem"));
    if (!library.Usable()) {
        std::printf("cannot load fixture_new_one_past.sem\n");
        return 2;
    }
    ImportWatcher watcher(library.Handle());
    if (!PageHeap::Enable()) {
        return 3;
    }
    AddVectoredExceptionHandler(1, &ReportFault);
    RecordingHost host;
    LibrarySequencer module(library, host);
    if (module.record == nullptr || !module.Describe()) {
        return 4;
    }
    module.Open();
    module.Change("", std::atoi(arguments.at(0).c_str()));
    std::printf("blocks=%d paged=%u\n", static_cast<int>(module.Output()),
                static_cast<unsigned>(PageHeap::Blocks()));
    module.Close();
    return 0;
}
const ChildScenario one_past("kit-one-past", &OnePast);

// The rest of the line after "fault=".
std::string FaultLine(const std::string& output) {
    const size_t at = output.find("fault=");
    if (at == std::string::npos) {
        return "";
    }
    const size_t begin = at + 6;
    return output.substr(begin, output.find_first_of("\r\n", begin) - begin);
}

TEST(KitAllocation, AWriteOneBytePastAnyBlockFaultsWhereItHappensOnThePageHeap) {
    const ChildResult inside = RunScenario("kit-one-past", {"0"});
    ASSERT_EQ(inside.exit_code, 0u) << "the last byte of every block is the module's:\n" << inside.output;
    const int blocks = std::atoi(ReportValue(inside.output, "blocks").c_str());
    ASSERT_GT(blocks, 0) << inside.output;
    EXPECT_GE(std::atoi(ReportValue(inside.output, "paged").c_str()), blocks) << inside.output;
    for (int block = 1; block <= blocks; ++block) {
        const ChildResult past = RunScenario("kit-one-past", {std::to_string(block)});
        EXPECT_EQ(past.exit_code, 0xC0000005u) << "block " << block << ":\n" << past.output;
        // "a heap overrun at byte N of a block of N bytes": the first byte past it.
        const std::string fault = FaultLine(past.output);
        unsigned at = 0, size = 0;
        const bool read = std::sscanf(fault.c_str(), "a heap overrun at byte %u of a block of %u byte", &at, &size) == 2;
        EXPECT_TRUE(read && at == size) << "block " << block << ": " << fault;
        EXPECT_NE(fault.find("from _aligned_malloc (msvcrt.dll)"), std::string::npos) << "block " << block << ": " << fault;
    }
}

}  // namespace
