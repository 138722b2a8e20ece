#include "LoadFailure.h"

#include <windows.h>

#include <cstdio>
#include <fstream>

namespace hostlib {

namespace {

// A folder of that name does not count as a file.
bool FileExists(const std::string& path) {
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Whether LoadLibrary would find `path` itself: a path with a folder in it
// names one file; a bare name is searched for.
bool Findable(const std::string& path) {
    if (path.find_first_of("\\/:") != std::string::npos) {
        return FileExists(path);
    }
    char found[MAX_PATH];
    // The second search adds ".dll", as LoadLibrary does for a name without an extension. Only a
    // non-zero answer matters: a result too long for `found` still returns the length needed, and
    // counts as found.
    return SearchPathA(nullptr, path.c_str(), nullptr, MAX_PATH, found, nullptr) != 0 ||
           SearchPathA(nullptr, path.c_str(), ".dll", MAX_PATH, found, nullptr) != 0;
}

// Keeps the separator, so a file name can be appended directly: "mods\a.dll" gives "mods\", and a
// bare "a.dll" gives "".
std::string Folder(const std::string& path) {
    const size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? "" : path.substr(0, slash + 1);
}

// The first library that `path` imports and that cannot be loaded, or "".
std::string MissingDependency(const std::string& path) {
    // This flag maps the file without loading its imports or running its DllMain, so the import
    // table can be read although the normal load failed.
    HMODULE mapped = LoadLibraryExA(path.c_str(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
    if (mapped == nullptr) {
        return "";
    }
    std::string missing;
    const auto* base = reinterpret_cast<const unsigned char*>(mapped);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    // The headers are read with the 32-bit layout, in which the data directories lie elsewhere
    // than in the 64-bit one, so another format is not walked.
    if (nt->OptionalHeader.Magic == IMAGE_NT_OPTIONAL_HDR32_MAGIC && directory.Size != 0) {
        for (auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
             import->Name != 0 && missing.empty(); ++import) {
            const std::string name = reinterpret_cast<const char*>(base + import->Name);
            const std::string beside = Folder(path) + name;
            // Really loads each dependency, which runs its start-up code, and prefers a copy
            // beside the library. A dependency that is present but lacks a library of its own
            // fails here too, and is then the one named.
            HMODULE dependency = FileExists(beside) ? LoadLibraryA(beside.c_str()) : LoadLibraryA(name.c_str());
            if (dependency == nullptr) {
                missing = name;
            } else {
                FreeLibrary(dependency);
            }
        }
    }
    FreeLibrary(mapped);
    return missing;
}

// The machine a PE file is built for, or 0 when it is no PE file.
unsigned Machine(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    IMAGE_DOS_HEADER dos{};
    if (!file.read(reinterpret_cast<char*>(&dos), sizeof dos) || dos.e_magic != IMAGE_DOS_SIGNATURE) {
        return 0;
    }
    DWORD signature = 0;
    IMAGE_FILE_HEADER header{};
    // The DOS header holds the offset of the PE signature, and the file header follows that
    // signature directly. A file too short for any of these reads gives 0.
    file.seekg(dos.e_lfanew);
    if (!file.read(reinterpret_cast<char*>(&signature), sizeof signature) || signature != IMAGE_NT_SIGNATURE ||
        !file.read(reinterpret_cast<char*>(&header), sizeof header)) {
        return 0;
    }
    return header.Machine;
}

}  // namespace

std::string WindowsMessage(unsigned long error, const std::string& file) {
    char* text = nullptr;
    const DWORD length = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                            FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, error, 0, reinterpret_cast<char*>(&text), 0, nullptr);
    const std::string raw = length != 0 && text != nullptr ? std::string(text, length) : "";
    LocalFree(text);
    // The inserts filled in ("%1 is not a valid Win32 application."): %1 is
    // the file, in every message a load can give; any other is left out.
    std::string message;
    for (size_t at = 0; at < raw.size(); ++at) {
        if (raw[at] == '%' && at + 1 < raw.size() && raw[at + 1] >= '1' && raw[at + 1] <= '9') {
            size_t end = at + 1;
            while (end < raw.size() && raw[end] >= '0' && raw[end] <= '9') {
                ++end;
            }
            if (raw.compare(at, end - at, "%1") == 0) {
                message += file.empty() ? "the file" : file;
            }
            at = end - 1;
        } else {
            message += raw[at];
        }
    }
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == ' ')) {
        message.pop_back();
    }
    return message;
}

std::string LoadFailure(const std::string& path, unsigned long error) {
    std::string reason;
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_MOD_NOT_FOUND:
        if (!Findable(path)) {
            reason = "not found";
        } else {
            const std::string missing = MissingDependency(path);
            reason = "found, but a library it depends on is missing" + (missing.empty() ? "" : " (" + missing + ")");
        }
        break;
    case ERROR_BAD_EXE_FORMAT: {
        const unsigned machine = Machine(path);
        reason = machine == 0                          ? "not a 32-bit Windows library (not a Windows library at all)"
                 : machine == IMAGE_FILE_MACHINE_AMD64 ? "not a 32-bit Windows library (a 64-bit one)"
                                                       : "not a 32-bit Windows library";
        break;
    }
    case ERROR_DLL_INIT_FAILED: reason = "its initialisation failed (its DllMain, or its runtime's start-up, answered failure)"; break;
    case ERROR_PROC_NOT_FOUND: reason = "a library it depends on lacks a routine it imports"; break;
    case ERROR_ACCESS_DENIED: reason = "it may not be read"; break;
    default: reason = "it could not be loaded"; break;
    }
    const std::string message = WindowsMessage(error, path);
    return reason + " (Windows error " + std::to_string(error) + (message.empty() ? "" : ": " + message) + ")";
}

}  // namespace hostlib
