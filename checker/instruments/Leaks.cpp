#include "Leaks.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "ImportWatcher.h"

#include <tlhelp32.h>

namespace instruments {

size_t MeasuredCycles(int level) { return level >= 3 ? 10 : 1; }

Mark Mark::Take(bool with_blocks) {
    Mark mark;
    mark.with_blocks = with_blocks;
    if (with_blocks) {
        mark.blocks = ImportWatcher::LiveBlocks();
        mark.bytes = ImportWatcher::LiveBytes();
    }
    mark.resources = ProcessResources::Take();
    return mark;
}

Growth Grown(const Mark& before, const Mark& after, HMODULE library) {
    Growth growth;
    growth.blocks = after.blocks > before.blocks ? after.blocks - before.blocks : 0;
    growth.bytes = after.bytes > before.bytes ? after.bytes - before.bytes : 0;
    growth.left = Left(before.resources, after.resources, library);
    return growth;
}

Growth GrownSince(const Mark& before, HMODULE library, Mark* after) {
    Mark now = Mark::Take(before.with_blocks);
    Growth growth = Grown(before, now, library);
    for (int waited = 0; !growth.Empty() && waited < 200; waited += 50) {
        Sleep(50);
        now = Mark::Take(before.with_blocks);
        growth = Grown(before, now, library);
    }
    if (after != nullptr) {
        *after = now;
    }
    return growth;
}

namespace {

size_t Items(const Growth& growth) {
    return growth.blocks + growth.left.handle_count + growth.left.thread_count + growth.left.process_count +
           growth.left.region_count + growth.left.registration_count;
}

}  // namespace

Measured MeasureGrowth(const Mark& before, size_t count, HMODULE library, const std::function<bool()>& once) {
    Measured measured;
    measured.repeats = count;
    for (size_t i = 0; i < count; ++i) {
        if (!once()) {
            break;
        }
    }
    const Growth first = GrownSince(before, library, &measured.after);
    if (first.Empty()) {
        return measured;
    }
    for (size_t i = 0; i < count; ++i) {
        if (!once()) {
            break;
        }
    }
    const Growth second = GrownSince(before, library, &measured.after);
    if (Items(second) > Items(first)) {
        measured.grown = second;
        measured.repeats = 2 * count;
    } else {
        measured.kept = first;
    }
    return measured;
}

namespace {

// "1 per object", "0.5 per object".
std::string Per(size_t count, size_t repeats, const char* unit) {
    char text[64];
    if (repeats != 0 && count % repeats == 0) {
        std::snprintf(text, sizeof text, "%u per %s", static_cast<unsigned>(count / repeats), unit);
    } else {
        std::snprintf(text, sizeof text, "%.1f per %s", static_cast<double>(count) / static_cast<double>(repeats),
                      unit);
    }
    return text;
}

}  // namespace

std::string Growth::Text(size_t repeats, const char* unit, bool count_blocks) const {
    std::string text;
    if (count_blocks && blocks != 0) {
        text = std::to_string(blocks) + " block(s) still allocated (" +
               (repeats != 0 ? Per(blocks, repeats, unit) + ", " : "") + std::to_string(bytes) + " bytes)";
    }
    const std::pair<const std::string*, size_t> kinds[] = {{&left.handles, left.handle_count},
                                                           {&left.threads, left.thread_count},
                                                           {&left.processes, left.process_count},
                                                           {&left.memory, left.region_count},
                                                           {&left.registrations, left.registration_count}};
    for (const auto& [part, count] : kinds) {
        if (!part->empty()) {
            text += (text.empty() ? "" : "; ") + *part + (repeats != 0 ? " (" + Per(count, repeats, unit) + ")" : "");
        }
    }
    return text;
}

std::vector<std::string> LoadedModules() {
    std::vector<std::string> names;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, 0);
    if (snapshot == INVALID_HANDLE_VALUE) {
        return names;
    }
    MODULEENTRY32 module{};
    module.dwSize = sizeof module;
    for (BOOL more = Module32First(snapshot, &module); more; more = Module32Next(snapshot, &module)) {
        names.push_back(module.szExePath);
    }
    CloseHandle(snapshot);
    return names;
}

std::vector<std::string> SystemLibrariesLoadedWith(const std::vector<std::string>& with,
                                                   const std::vector<std::string>& without) {
    char folder[MAX_PATH];
    const UINT length = GetSystemDirectoryA(folder, sizeof folder);
    std::vector<std::string> system;
    for (const std::string& path : with) {
        const bool in_system = length != 0 && path.size() > length && path[length] == '\\' &&
                               CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, path.c_str(), static_cast<int>(length),
                                              folder, static_cast<int>(length)) == CSTR_EQUAL;
        if (in_system && std::find(without.begin(), without.end(), path) == without.end()) {
            system.push_back(path.substr(length + 1));
        }
    }
    return system;
}

Growth SystemLibrariesGrowth(const std::vector<std::string>& libraries, size_t cycles) {
    auto cycle = [&libraries]() {
        std::vector<HMODULE> loaded;
        for (const std::string& name : libraries) {
            if (HMODULE module = LoadLibraryA(name.c_str())) {
                loaded.push_back(module);
            }
        }
        for (auto module = loaded.rbegin(); module != loaded.rend(); ++module) {
            FreeLibrary(*module);
        }
        return !loaded.empty();
    };
    if (libraries.empty() || !cycle()) {
        return {};
    }
    const Mark before = Mark::Take(false);
    for (size_t i = 0; i < cycles; ++i) {
        cycle();
    }
    return GrownSince(before, nullptr);
}

std::string RuntimeMade(const std::string& path, const ProcessResources& before, const ProcessResources& after) {
    // mingw-w64's posix thread library leaves its source paths in the
    // image (in its assertion texts), stripped or not.
    std::ifstream file(path, std::ios::binary);
    const std::string image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (image.find("winpthreads") == std::string::npos) {
        return "";
    }
    // Its record of a thread it did not start: a handle of that thread and
    // an event, made for the thread that loads the library.
    size_t own_thread = 0;
    size_t handles = 0;
    for (uint32_t value : after.handles) {
        if (std::find(before.handles.begin(), before.handles.end(), value) != before.handles.end()) {
            continue;
        }
        ++handles;
        const HANDLE handle = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(value));
        if (GetThreadId(handle) == GetCurrentThreadId()) {
            ++own_thread;
        }
    }
    // And the TLS slot it takes at every load.
    size_t slots = 0;
    for (const Registration& registration : after.registrations) {
        if (std::string(registration.kind) == "TLS slot" &&
            std::find(before.registrations.begin(), before.registrations.end(), registration) ==
                before.registrations.end()) {
            ++slots;
        }
    }
    if (handles == 0 && slots == 0) {
        return "";
    }
    if (own_thread == 0) {
        return "; the library holds its runtime's thread library (winpthreads), which makes handles of these kinds "
               "for its threads, locks and thread-local data, and takes a TLS slot at every load";
    }
    std::string text = "; " + std::to_string(2 * own_thread) +
                       " of the handles (a handle of the host's thread that loaded the library, with an event)" +
                       (slots != 0 ? ", and the " + std::to_string(slots) + " TLS slot(s)," : std::string()) +
                       " were made by the runtime's thread library (winpthreads, linked into the library), not by "
                       "the module's code: the record it keeps of every thread it meets, and a slot it takes at "
                       "every load, which no unload frees";
    if (handles > 2 * own_thread) {
        text += "; the other " + std::to_string(handles - 2 * own_thread) +
                " come from the module's code or its runtime's locks, which cannot be told apart";
    }
    return text;
}

}  // namespace instruments
