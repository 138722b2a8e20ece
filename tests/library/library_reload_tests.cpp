// Loading and unloading the built library thousands of times in one process,
// as a host that rescans its modules does: nothing may be left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "ChildScenarios.h"
#include "LoadedLibrary.h"

using namespace instruments; using namespace hostlib; using namespace test_support; 

namespace {

// What a load could leave behind, measured so that Wine shows it too: the
// next free thread-local slot and the next free handle value (both handed out
// lowest first, so a leaked one moves them up), the process's committed
// private memory, and the bytes in use on all of its heaps.
struct ProcessFigures {
    unsigned long next_tls_slot;
    unsigned long next_handle;
    unsigned long private_bytes;
    unsigned long heap_bytes;
};

unsigned long CommittedPrivateBytes() {
    unsigned long bytes = 0;
    MEMORY_BASIC_INFORMATION region;
    for (const char* at = nullptr; VirtualQuery(at, &region, sizeof region) == sizeof region;
         at = static_cast<const char*>(region.BaseAddress) + region.RegionSize) {
        if (region.State == MEM_COMMIT && region.Type == MEM_PRIVATE) {
            bytes += region.RegionSize;
        }
        if (static_cast<const char*>(region.BaseAddress) + region.RegionSize < at) {
            break;  // wrapped at the top of the address space
        }
    }
    return bytes;
}

unsigned long HeapBytesInUse() {
    HANDLE heaps[64];
    const DWORD count = GetProcessHeaps(64, heaps);
    unsigned long bytes = 0;
    for (DWORD h = 0; h < count && h < 64; ++h) {
        HeapLock(heaps[h]);
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heaps[h], &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0) {
                bytes += entry.cbData;
            }
        }
        HeapUnlock(heaps[h]);
    }
    return bytes;
}

ProcessFigures Measure() {
    ProcessFigures figures{};
    const DWORD slot = TlsAlloc();
    TlsFree(slot);
    figures.next_tls_slot = slot;
    HANDLE handle = nullptr;
    DuplicateHandle(GetCurrentProcess(), GetCurrentProcess(), GetCurrentProcess(), &handle, 0, FALSE,
                    DUPLICATE_SAME_ACCESS);
    figures.next_handle = reinterpret_cast<unsigned long>(handle);
    CloseHandle(handle);
    figures.private_bytes = CommittedPrivateBytes();
    figures.heap_bytes = HeapBytesInUse();
    return figures;
}

// One cycle of a host that streams, for a module of any pins, through the
// host model: make, the sample rate and block size, the pin table walked
// (16 entries at most), open, two blocks, close.
bool OneStreamingCycle(const LoadedLibrary& library, RecordingHost& host) {
    Object object(library, 0, host);
    if (!object.Made()) {
        return false;
    }
    object.SetUp(48000.0f, 64);
    object.Describe(16);
    object.HoldPins(-1);
    object.Open();
    object.Block();
    object.Block();
    return object.Close() == 1;
}

// --child reload CYCLES FILE: CYCLES times load FILE (beside the program),
// make, describe, open, change an input (a module of other pins: two blocks),
// close and free. With qk_lumo.sem,
// OUTPUT is checked on every cycle. Reports the process's figures after the
// first, the 100th and the last cycle.
int Reload(const std::vector<std::string>& arguments) {
    const int cycles = std::atoi(arguments.at(0).c_str());
    const std::string path = LibraryPath(arguments.at(1).c_str());
    const bool ours = arguments.at(1) == "qk_lumo.sem";
    // Our library and the plain-C fixture have the sequencer's pins; any
    // other module gets a cycle of a host that streams.
    const bool sequencer_shaped = ours || arguments.at(1) == "fixture_module.sem";
    RecordingHost host;  // its record of calls is reserved up front and cleared each cycle
    static float buffers[16][64];  // a block of 64 samples per pin
    host.pin_buffer = [](int32_t pin) { return static_cast<int32_t>(reinterpret_cast<uintptr_t>(buffers[pin & 15])); };
    const char list[] = "1.5,2.5,-3.25";
    const float expected[] = {1.5f, 2.5f, -3.25f};
    ProcessFigures first{}, hundredth{}, last{};
    int wrong_outputs = 0;
    for (int cycle = 1; cycle <= cycles; ++cycle) {
        host.Clear();
        {
            LoadedLibrary library(path);
            if (!library.Usable()) {
                std::printf("cycle %d: cannot load %s (error %lu)\n", cycle, path.c_str(), GetLastError());
                return 1;
            }
            if (!sequencer_shaped) {
                if (!OneStreamingCycle(library, host)) {
                    std::printf("cycle %d: no working object\n", cycle);
                    return 1;
                }
            } else {
                LibrarySequencer sequencer(library, host);
                if (sequencer.record == nullptr || !sequencer.Describe()) {
                    std::printf("cycle %d: no working object\n", cycle);
                    return 1;
                }
                sequencer.Open();
                sequencer.Change(list, cycle % 3 + 1);
                wrong_outputs += ours && sequencer.Output() != expected[cycle % 3];
                sequencer.Close();
            }
        }
        if (cycle == 1) {
            first = Measure();
        } else if (cycle == 100) {
            hundredth = Measure();
        }
    }
    last = Measure();
    const double per_cycle = (static_cast<double>(last.private_bytes) - hundredth.private_bytes) / (cycles - 100);
    const double heap_per_cycle = (static_cast<double>(last.heap_bytes) - hundredth.heap_bytes) / (cycles - 100);
    std::printf("cycles=%d wrong_outputs=%d slot_first=%lu slot_last=%lu handle_first=%lu handle_last=%lu\n"
                "  private_100=%lu private_last=%lu bytes_per_cycle=%.1f heap_100=%lu heap_last=%lu "
                "heap_bytes_per_cycle=%.1f\n",
                cycles, wrong_outputs, first.next_tls_slot, last.next_tls_slot, first.next_handle, last.next_handle,
                hundredth.private_bytes, last.private_bytes, per_cycle, hundredth.heap_bytes, last.heap_bytes,
                heap_per_cycle);
    return 0;
}

const ChildScenario reload("reload", &Reload);

long Figure(const ChildResult& child, const char* key) { return std::atol(ReportValue(child.output, key).c_str()); }

// A plain-C module of the same exports is the control: what the process
// shows for a library that keeps nothing.
TEST(LibraryReload, FiveThousandLoadsLeaveNothingBehind) {
    const char* const files[] = {"fixture_module.sem", "qk_lumo.sem"};
    ChildResult children[2];
    std::thread control([&] { children[0] = RunScenario("reload", {"5000", files[0]}); });
    children[1] = RunScenario("reload", {"5000", files[1]});
    control.join();
    for (int c = 0; c < 2; ++c) {
        const char* file = files[c];
        const ChildResult& child = children[c];
        ASSERT_TRUE(child.started);
        ASSERT_EQ(child.exit_code, 0u) << file << " did not survive:\n" << child.output;
        std::printf("%-20s %s", file, child.output.c_str());
        EXPECT_EQ(Figure(child, "cycles"), 5000) << child.output;
        EXPECT_EQ(Figure(child, "wrong_outputs"), 0) << child.output;
        EXPECT_EQ(Figure(child, "slot_last"), Figure(child, "slot_first")) << file << ": a thread-local slot per load";
        EXPECT_EQ(Figure(child, "handle_last"), Figure(child, "handle_first")) << file << ": a handle per load";
        EXPECT_EQ(Figure(child, "private_last"), Figure(child, "private_100")) << file << ": memory per load";
        EXPECT_EQ(Figure(child, "heap_last"), Figure(child, "heap_100")) << file << ": heap blocks per load";
    }
}

// A C++ module of the kit with a worker thread, a lock and a condition
// (SEThread.h), started at open and ended at close, as authors write such
// code: nothing left after 1,200 loads, where the C++ runtime's own threads
// left a thread, an event and heap blocks on every load and the host aborted
// near cycle 1,100.
TEST(LibraryReload, AKitModuleWithAWorkerThreadLeavesNothingIn1200Loads) {
    const ChildResult child = RunScenario("reload", {"1200", "organ.sem"});
    ASSERT_TRUE(child.started);
    ASSERT_EQ(child.exit_code, 0u) << "organ.sem did not survive:\n" << child.output;
    std::printf("%-20s %s", "organ.sem", child.output.c_str());
    EXPECT_EQ(Figure(child, "cycles"), 1200) << child.output;
    EXPECT_EQ(Figure(child, "slot_last"), Figure(child, "slot_first")) << "a thread-local slot per load";
    EXPECT_EQ(Figure(child, "handle_last"), Figure(child, "handle_first")) << "a handle per load";
    EXPECT_EQ(Figure(child, "private_last"), Figure(child, "private_100")) << "memory per load";
    EXPECT_EQ(Figure(child, "heap_last"), Figure(child, "heap_100")) << "heap blocks per load";
}

}  // namespace
