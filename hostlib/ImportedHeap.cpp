/*
 * Swaps the malloc, calloc, realloc and free slots in one library's import table for the Counted
 * routines here, and puts the old pointers back when the object goes. An allocating call first
 * asks Refuse whether it must fail, then calls the real runtime, then records the block in a table
 * that the frees look up. Counters, table and saved slots are shared by the whole process, so two
 * ImportedHeap objects alive at once would overwrite each other's. A constructor has to run before
 * LiveBlocks or LiveBytes, because it sets up the lock they enter.
 */
#include "ImportedHeap.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<size_t> allocations{0};
std::atomic<size_t> refused{0};
std::atomic<size_t> fail_from{SIZE_MAX};  // in units of `allocations`

// The blocks the library holds, so that a free of one we never handed out
// (the runtime's start-up allocations) is passed through without counting.
struct Block {
    void* memory;
    size_t size;
};
constexpr size_t kMaxBlocks = 8192;
// A null `memory` marks an empty entry; entries are reused in place, so live ones can lie anywhere
// in the table.
Block blocks[kMaxBlocks];
size_t live_blocks = 0;
size_t live_bytes = 0;
CRITICAL_SECTION blocks_lock;
std::atomic<bool> lock_ready{false};

struct Lock {
    Lock() { EnterCriticalSection(&blocks_lock); }
    ~Lock() { LeaveCriticalSection(&blocks_lock); }
};

// Takes the first empty entry. When all 8192 are in use the block stays unrecorded, and its later
// free passes through without changing the live figures.
void Remember(void* memory, size_t size) {
    Lock lock;
    for (Block& block : blocks) {
        if (block.memory == nullptr) {
            block = {memory, size};
            ++live_blocks;
            live_bytes += size;
            return;
        }
    }
}

// Must not be given null: that would match the first empty entry and take `live_blocks` down for a
// block that never was, from 0 round to SIZE_MAX.
bool Forget(void* memory) {
    Lock lock;
    for (Block& block : blocks) {
        if (block.memory == memory) {
            --live_blocks;
            live_bytes -= block.size;
            block = {nullptr, 0};
            return true;
        }
    }
    return false;
}

// Numbers the call from 0 and compares that number with the limit; refused calls use up a number
// too. After 10 calls FailFrom(2) sets the limit to 12, so calls 10 and 11 pass and 12 and later
// ones fail. SIZE_MAX stands for no limit.
bool Refuse() {
    const size_t number = allocations++;
    if (number >= fail_from.load()) {
        ++refused;
        return true;
    }
    return false;
}

void* __cdecl CountedMalloc(size_t size) {
    if (Refuse()) {
        return nullptr;
    }
    void* memory = std::malloc(size);
    if (memory != nullptr) {
        Remember(memory, size);
    }
    return memory;
}

void* __cdecl CountedCalloc(size_t count, size_t size) {
    if (Refuse()) {
        return nullptr;
    }
    void* memory = std::calloc(count, size);
    if (memory != nullptr) {
        Remember(memory, count * size);
    }
    return memory;
}

void __cdecl CountedFree(void* memory) {
    if (memory != nullptr) {
        // Before the real free: once that returns, another thread may be given the same address
        // and record it, and a late Forget would drop that new block.
        Forget(memory);
    }
    std::free(memory);
}

void* __cdecl CountedRealloc(void* memory, size_t size) {
    if (memory == nullptr) {
        return CountedMalloc(size);
    }
    if (size == 0) {
        CountedFree(memory);
        return nullptr;
    }
    if (Refuse()) {
        return nullptr;  // the old block stays the caller's
    }
    // Taken out before the runtime may release the old address, for the same reason as in
    // CountedFree. Until it is recorded again, the live figures are one block short.
    const bool ours = Forget(memory);
    void* moved = std::realloc(memory, size);
    if (moved != nullptr) {
        // A block that was not in the table stays out of it after it moves, so its final free does
        // not count either.
        if (ours) {
            Remember(moved, size);
        }
    } else if (ours) {
        Remember(memory, size);  // still there, still live
    }
    return moved;
}

struct Replacement {
    const char* name;
    void* routine;
};
const Replacement kReplacements[] = {
    {"malloc", reinterpret_cast<void*>(&CountedMalloc)},
    {"calloc", reinterpret_cast<void*>(&CountedCalloc)},
    {"realloc", reinterpret_cast<void*>(&CountedRealloc)},
    {"free", reinterpret_cast<void*>(&CountedFree)},
};

// Where the library keeps what it calls for `name`, and what stands there.
struct Patch {
    void** slot;
    void* original;
};
Patch patches[4];

// Import slots may lie in read-only pages after loading, so the page is made writable for this one
// pointer and then given back its former protection.
void Write(void** slot, void* value) {
    DWORD protection;
    VirtualProtect(slot, sizeof *slot, PAGE_READWRITE, &protection);
    *slot = value;
    VirtualProtect(slot, sizeof *slot, protection, &protection);
}

}  // namespace

ImportedHeap::ImportedHeap(HMODULE library) : m_library(library) {
    // The critical section is set up once per process and kept; later objects reuse it.
    if (!lock_ready.exchange(true)) {
        InitializeCriticalSection(&blocks_lock);
    }
    allocations = 0;
    refused = 0;
    fail_from = SIZE_MAX;
    {
        Lock lock;
        std::memset(blocks, 0, sizeof blocks);
        live_blocks = 0;
        live_bytes = 0;
    }

    auto* base = reinterpret_cast<unsigned char*>(library);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (directory.Size == 0) {
        return;
    }
    for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name != 0; ++import) {
        if (_stricmp(reinterpret_cast<const char*>(base + import->Name), "msvcrt.dll") != 0) {
            continue;
        }
        // The loader has overwritten the FirstThunk array with routine addresses, so the names
        // come from the parallel OriginalFirstThunk array. Both pointers advance together to keep
        // name and slot matched.
        auto* names = reinterpret_cast<const IMAGE_THUNK_DATA32*>(
            base + (import->OriginalFirstThunk != 0 ? import->OriginalFirstThunk : import->FirstThunk));
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA32*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            // An import by ordinal has no name to compare; its value is not an offset to follow.
            if ((names->u1.Ordinal & IMAGE_ORDINAL_FLAG32) != 0) {
                continue;
            }
            const char* name =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData)->Name;
            for (const Replacement& replacement : kReplacements) {
                // `patches` has room for four slots, so a further match is left as it is.
                if (std::strcmp(name, replacement.name) == 0 && m_patched < 4) {
                    void** slot = reinterpret_cast<void**>(&slots->u1.Function);
                    patches[m_patched++] = {slot, *slot};
                    Write(slot, replacement.routine);
                }
            }
        }
    }
}

ImportedHeap::~ImportedHeap() {
    for (int p = m_patched - 1; p >= 0; --p) {
        Write(patches[p].slot, patches[p].original);
    }
    fail_from = SIZE_MAX;
}

size_t ImportedHeap::Allocations() { return allocations.load(); }
size_t ImportedHeap::Refused() { return refused.load(); }
size_t ImportedHeap::LiveBlocks() {
    Lock lock;
    return live_blocks;
}
size_t ImportedHeap::LiveBytes() {
    Lock lock;
    return live_bytes;
}
void ImportedHeap::FailFrom(size_t k) { fail_from = allocations.load() + k; }
void ImportedHeap::Recover() { fail_from = SIZE_MAX; }
