// A thread with a small stack, as the checker runs a host's audio thread:
// work that fits reports its deepest use and leaves the thread as it found
// it; work that does not overflows as on a thread of that size, with the
// exception's handlers still running.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdio>

#include "ChildScenarios.h"
#include "SmallStack.h"

using namespace instruments;

namespace {

constexpr size_t kWindow = 64 * 1024;

// Uses `bytes` of the stack below its caller.
__attribute__((noinline)) void UseStack(size_t bytes) {
    volatile char* block = static_cast<volatile char*>(__builtin_alloca(bytes));
    for (size_t i = 0; i < bytes; i += 512) {
        block[i] = 1;
    }
}

TEST(SmallStack, ReportsTheDeepestUseOfWorkThatFits) {
    for (size_t bytes : {size_t{4096}, size_t{20 * 1024}, size_t{48 * 1024}}) {
        const SmallStackRun run = RunOnSmallStack(kWindow, [bytes] { UseStack(bytes); });
        EXPECT_TRUE(run.ran) << bytes;
        EXPECT_GE(run.deepest, bytes) << bytes;
        EXPECT_LT(run.deepest, bytes + 4096) << bytes << ": the thread's start and the runner's frames";
        EXPECT_EQ(run.window, kWindow);
    }
}

// --child overflow BYTES: BYTES of stack used on a 64 KB stack; the
// process's filter reports what ended it, which it still has room for.
LONG WINAPI ReportEnd(EXCEPTION_POINTERS* pointers) {
    char place[128] = "";
    const EXCEPTION_RECORD* exception = pointers->ExceptionRecord;
    if (exception->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && exception->NumberParameters >= 2) {
        DescribeStackAddress(exception->ExceptionInformation[1], place, sizeof place);
    }
    std::printf("code=%08lX place=%s\n", static_cast<unsigned long>(exception->ExceptionCode), place);
    std::fflush(stdout);
    return EXCEPTION_EXECUTE_HANDLER;
}

int Overflow(const std::vector<std::string>& arguments) {
    SetUnhandledExceptionFilter(&ReportEnd);
    const size_t bytes = std::stoul(arguments.at(0));
    const SmallStackRun run = RunOnSmallStack(kWindow, [bytes] { UseStack(bytes); });
    std::printf("ran=%d\n", run.ran ? 1 : 0);
    return 0;
}
ChildScenario overflow("overflow", Overflow);

TEST(SmallStack, OverflowsAsAStackOfItsSizeDoes) {
    const ChildResult child = RunScenario("overflow", {std::to_string(96 * 1024)});
    EXPECT_EQ(child.exit_code, 0xC00000FDu) << child.output;
    EXPECT_EQ(ReportValue(child.output, "code"), "C00000FD") << child.output;
}

}  // namespace
