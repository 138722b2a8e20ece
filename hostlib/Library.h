// Windows only. A library of the interface as a host holds it: loaded by the
// Windows loader (or by a loader the host gives, as the checker's, which
// watches the library's imports from before its initialisation runs), its
// two exports found by their plain names, its image's bounds known. Every
// call into it goes through hostlib::Call in the host's CallStyle.
//
// Destroying it frees the library (unless KeepLoaded); a reload is a new
// Library. Made and destroyed on one thread; its calls may come from any.
#pragma once

#include <windows.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "Calls.h"
#include "SEModuleProperties.h"
#include "se_types.h"

namespace hostlib {

class Library {
public:
    // Loads the library at `path`; answers the module handle, or null with
    // GetLastError's code in *error.
    using Loader = std::function<HMODULE(const std::string& path, DWORD* error)>;

    explicit Library(std::string path, CallStyle style = {}, const Loader& loader = nullptr);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Loaded, with both exports found by their plain names.
    bool Usable() const { return m_handle != nullptr && get_module_properties != nullptr && make_module != nullptr; }
    // Why not, for a report: the loader's reason (LoadFailure's words, as
    // "not found (Windows error 126: ...)") when it did not load, else
    // "does not export NAME by that plain name"; "" when usable.
    std::string Problem() const;
    bool Loaded() const { return m_handle != nullptr; }
    unsigned long LoadError() const { return m_load_error; }
    // The first of the two exports missing, or null.
    const char* MissingExport() const;

    HMODULE Handle() const { return m_handle; }
    const std::string& Path() const { return m_path; }
    CallStyle Style() const { return m_style; }
    // The library stays loaded when this object goes (a thread of it still
    // runs: freeing its code would crash the process).
    void KeepLoaded() { m_keep_loaded = true; }

    // In the library's image; in an executable part of it; in a section of
    // it that is not writable (constant data that lives as long as it).
    bool InImage(const void* address) const;
    bool InCode(const void* address) const;
    bool InReadOnlyData(const void* address) const;

    // getModuleProperties(module, properties): whether it answered true,
    // read from its low byte as a host reading a bool does.
    bool Describe(int32_t module, void* properties) const;
    // Module numbers 0 to limit - 1 for which it answers true, stopping at
    // the first that it does not answer for unless `every`.
    std::vector<int32_t> ModuleNumbers(int32_t limit, bool every = true) const;
    // makeModule(module, type, callback, host_value): the record, or null.
    void* Make(int32_t module, int32_t type, SEAudioMasterCallback callback, void* host_value) const;

    const void* get_module_properties = nullptr;
    const void* make_module = nullptr;
    const void* ordinal_1 = nullptr;
    const void* ordinal_2 = nullptr;

private:
    std::string m_path;
    CallStyle m_style;
    HMODULE m_handle = nullptr;
    unsigned long m_load_error = 0;
    bool m_keep_loaded = false;
    const unsigned char* m_image_begin = nullptr;
    const unsigned char* m_image_end = nullptr;
};

}  // namespace hostlib
