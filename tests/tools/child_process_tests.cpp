// What a child process of RunSelf gets and leaves: the handles it inherits,
// the result channel, and the job that ends whatever it started.
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "ChildScenarios.h"

using namespace instruments;

namespace {

uintptr_t HandleArgument(const std::string& text) { return static_cast<uintptr_t>(std::strtoul(text.c_str(), nullptr, 10)); }

// Reports whether the handle value it is given names the parent's signalled
// event here too.
int SeesHandle(const std::vector<std::string>& arguments) {
    const HANDLE event = reinterpret_cast<HANDLE>(HandleArgument(arguments.at(0)));
    std::printf("inherited=%d\n", WaitForSingleObject(event, 0) == WAIT_OBJECT_0 ? 1 : 0);
    return 0;
}
const ChildScenario sees_handle("sees-handle", &SeesHandle);

// Writes on the result channel and on standard output, then starts a child
// of its own that never ends, and ends.
int LeavesAChild(const std::vector<std::string>&) {
    const HANDLE channel = TakeResultChannel();
    if (TakeChannelToken() != "a token") {
        return 4;
    }
    // Neither inheritable nor named to the child's own children.
    DWORD flags = 0;
    if (!GetHandleInformation(channel, &flags) || (flags & HANDLE_FLAG_INHERIT) != 0) {
        return 5;
    }
    const char result[] = "from the channel\n";
    DWORD written = 0;
    WriteFile(channel, result, sizeof result - 1, &written, nullptr);
    std::printf("from standard output\n");
    char program[MAX_PATH];
    GetModuleFileNameA(nullptr, program, MAX_PATH);
    std::string command = std::string("\"") + program + "\" --child sleeps";
    STARTUPINFOA startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    // Inherits this process's standard output, as a module's child would.
    if (!CreateProcessA(program, &command[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return 1;
    }
    std::printf("grandchild=%lu\n", static_cast<unsigned long>(process.dwProcessId));
    std::fflush(stdout);
    return 0;
}
const ChildScenario leaves_a_child("leaves-a-child", &LeavesAChild);

int Sleeps(const std::vector<std::string>&) {
    Sleep(INFINITE);
    return 0;
}
const ChildScenario sleeps("sleeps", &Sleeps);

TEST(ChildProcess, InheritsNoHandleButItsOwn) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    const HANDLE event = CreateEventA(&inherit, TRUE, TRUE, nullptr);
    ASSERT_NE(event, nullptr);
    const ChildResult child =
        RunScenario("sees-handle", {std::to_string(reinterpret_cast<uintptr_t>(event))});
    CloseHandle(event);
    ASSERT_TRUE(child.started);
    EXPECT_EQ(ReportValue(child.output, "inherited"), "0") << child.output;
}

TEST(ChildProcess, KeepsTheResultChannelApartAndEndsWhatTheChildStarted) {
    ChildOptions options;
    options.result_channel = true;
    options.token = "a token";
    options.timeout_ms = 60000;  // a bound for a run that would otherwise never end
    const ChildResult child = RunSelf({"--child", "leaves-a-child"}, options);
    ASSERT_TRUE(child.started);
    EXPECT_FALSE(child.timed_out) << "the grandchild kept the pipes open";
    EXPECT_EQ(child.exit_code, 0u);
    EXPECT_EQ(child.results, "from the channel\n");
    EXPECT_NE(child.output.find("from standard output"), std::string::npos) << child.output;
    EXPECT_EQ(child.output.find("from the channel"), std::string::npos) << child.output;
    const DWORD grandchild = std::strtoul(ReportValue(child.output, "grandchild").c_str(), nullptr, 10);
    ASSERT_NE(grandchild, 0u) << child.output;
    const HANDLE process = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_INFORMATION, FALSE, grandchild);
    if (process != nullptr) {  // still known: it must have ended
        DWORD code = 0;
        WaitForSingleObject(process, 10000);
        GetExitCodeProcess(process, &code);
        EXPECT_NE(code, static_cast<DWORD>(STILL_ACTIVE)) << "the grandchild outlived the job";
        CloseHandle(process);
    }
}

// A tick stored by the reader after the parent read its clock is no
// silence at all, not one of 49 days.
TEST(ChildProcess, SilenceIsNeverNegative) {
    EXPECT_EQ(SilenceMs(1000, 1500), 500u);
    EXPECT_EQ(SilenceMs(1500, 1500), 0u);
    EXPECT_EQ(SilenceMs(1501, 1500), 0u);
    EXPECT_EQ(SilenceMs(0xFFFFFF00ul, 0x100ul), 0x200u);  // across the counter's wrap
}

}  // namespace
