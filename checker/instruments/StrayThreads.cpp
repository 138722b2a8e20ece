/*
 * Tells which threads a library has left running, by comparing thread ids taken at two moments. A
 * caller keeps a ThreadIds list from before and passes it to ThreadsLeftAfterClose, which takes
 * fresh lists until no new thread belongs to the library or its wait runs out. A new thread is
 * tied to the library by where it started or where it is executing. MayStartThreads answers from
 * the library's import table alone, without looking at any thread.
 */
#include "StrayThreads.h"

#include <tlhelp32.h>

#include <algorithm>
#include <cstring>

#include "ProcessResources.h"

namespace instruments {

std::vector<DWORD> ThreadIds() {
    std::vector<DWORD> ids;
    const DWORD process = GetCurrentProcessId();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    // An empty list means the snapshot failed, since a good one holds at least the calling thread.
    if (snapshot == INVALID_HANDLE_VALUE) {
        return ids;
    }
    THREADENTRY32 thread{};
    // Thread32First fails unless dwSize is set beforehand.
    thread.dwSize = sizeof thread;
    for (BOOL more = Thread32First(snapshot, &thread); more; more = Thread32Next(snapshot, &thread)) {
        // The snapshot covers the threads of the whole system, whatever process id is passed, so
        // other processes' threads are dropped here.
        if (thread.th32OwnerProcessID == process) {
            ids.push_back(thread.th32ThreadID);
        }
    }
    CloseHandle(snapshot);
    return ids;
}

bool MayStartThreads(HMODULE library) {
    static const char* const starters[] = {"CreateThread", "CreateRemoteThread", "CreateRemoteThreadEx",
                                           "_beginthread", "_beginthreadex", "RtlCreateUserThread",
                                           "NtCreateThreadEx", "SHCreateThread", "QueueUserWorkItem",
                                           "CreateThreadpoolWork", "CreateThreadpoolTimer", "CreateThreadpoolWait",
                                           "TrySubmitThreadpoolCallback", "CreateTimerQueueTimer",
                                           "RegisterWaitForSingleObject", "BindIoCompletionCallback"};
    if (library == nullptr) {
        return false;
    }
    const auto* image = reinterpret_cast<const unsigned char*>(library);
    // A module handle is the address its image is loaded at, so the headers and the tables'
    // relative addresses are read by adding to it.
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.VirtualAddress == 0) {
        return false;
    }
    for (auto* descriptor = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(image + directory.VirtualAddress);
         descriptor->Name != 0; ++descriptor) {
        // The names stay in the lookup table; the address table is the
        // watcher's to patch.
        const DWORD names = descriptor->OriginalFirstThunk != 0 ? descriptor->OriginalFirstThunk : descriptor->FirstThunk;
        for (auto* thunk = reinterpret_cast<const IMAGE_THUNK_DATA32*>(image + names); thunk->u1.AddressOfData != 0;
             ++thunk) {
            // An import by ordinal carries no name to compare, and its value is not an address to
            // follow.
            if ((thunk->u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0) {
                continue;
            }
            const char* name =
                reinterpret_cast<const char*>(reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(image + thunk->u1.AddressOfData)->Name);
            for (const char* starter : starters) {
                if (std::strcmp(name, starter) == 0) {
                    return true;
                }
            }
        }
    }
    return false;
}

HMODULE ModuleAt(const void* address) {
    HMODULE module = nullptr;
    // The module's reference count stays as it was, so the caller must not free the handle, and
    // holding it does not keep the module loaded.
    if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<const char*>(address), &module)) {
        return nullptr;
    }
    return module;
}

namespace {

bool Within(HMODULE module, uintptr_t address) {
    if (module == nullptr) {
        return false;
    }
    const auto* image = reinterpret_cast<const unsigned char*>(module);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(
        image + reinterpret_cast<const IMAGE_DOS_HEADER*>(image)->e_lfanew);
    const uintptr_t begin = reinterpret_cast<uintptr_t>(image);
    // The end is exclusive: an image of 0x5000 bytes at 0x10000000 holds 0x10004FFF but not
    // 0x10005000.
    return address >= begin && address < begin + nt->OptionalHeader.SizeOfImage;
}

// Whether thread `id` is the library's: started in its image, or running
// its code while it did not start in the checker's own.
bool LibraryThread(DWORD id, HMODULE library) {
    uintptr_t start = 0;
    uintptr_t eip = 0;
    // A thread whose place cannot be read counts as not the library's. One started in a third
    // module, such as a system library, counts only while its eip is inside the library.
    return ThreadPlace(id, &start, &eip) &&
           (Within(library, start) || (!Within(GetModuleHandleA(nullptr), start) && Within(library, eip)));
}

}  // namespace

std::string ThreadsLeftAfterClose(HMODULE library, const std::vector<DWORD>& known) {
    if (library == nullptr) {
        return "";
    }
    // Looks first and sleeps after, so a library with no thread left costs no wait; `waited` adds
    // up the sleeps asked for, 20 at most.
    for (int waited = 0;; waited += 10) {
        const std::vector<DWORD> now = ThreadIds();
        std::vector<DWORD> others;  // every thread but the library's new ones
        bool any = false;
        for (DWORD id : now) {
            // The calling thread is never counted, even if `known` lacks it.
            const bool fresh = std::find(known.begin(), known.end(), id) == known.end() && id != GetCurrentThreadId();
            if (fresh && LibraryThread(id, library)) {
                any = true;
            } else {
                others.push_back(id);
            }
        }
        if (!any) {
            return "";
        }
        if (waited >= 200) {
            // Both lists come from the same snapshot, so they differ by just the library's new
            // threads: with 8, 12 and 20 running and 20 the library's, `others` is 8 and 12.
            return Left(ProcessResources{{}, others, {}, {}}, ProcessResources{{}, now, {}, {}}, library).threads;
        }
        Sleep(10);
    }
}

}  // namespace instruments
