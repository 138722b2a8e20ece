#include "Library.h"

#include <algorithm>
#include <utility>

#include "LoadFailure.h"

namespace hostlib {

Library::Library(std::string path, CallStyle style, const Loader& loader)
    : m_path(std::move(path)), m_style(style) {
    DWORD error = 0;
    if (loader) {
        m_handle = loader(m_path, &error);
    } else {
        m_handle = LoadLibraryA(m_path.c_str());
        error = m_handle == nullptr ? GetLastError() : 0;
    }
    if (m_handle == nullptr) {
        m_load_error = error;
        return;
    }
    auto entry = [this](const char* name) { return reinterpret_cast<const void*>(GetProcAddress(m_handle, name)); };
    get_module_properties = entry("getModuleProperties");
    make_module = entry("makeModule");
    ordinal_1 = entry(MAKEINTRESOURCEA(1));
    ordinal_2 = entry(MAKEINTRESOURCEA(2));
    const auto* image = reinterpret_cast<const unsigned char*>(m_handle);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image + dos->e_lfanew);
    m_image_begin = image;
    m_image_end = image + nt->OptionalHeader.SizeOfImage;
}

Library::~Library() {
    if (m_handle != nullptr && !m_keep_loaded) {
        FreeLibrary(m_handle);
    }
}

const char* Library::MissingExport() const {
    return get_module_properties == nullptr ? "getModuleProperties" : make_module == nullptr ? "makeModule" : nullptr;
}

std::string Library::Problem() const {
    if (m_handle == nullptr) {
        return LoadFailure(m_path, m_load_error);
    }
    const char* missing = MissingExport();
    return missing != nullptr ? std::string("does not export ") + missing + " by that plain name" : "";
}

bool Library::InImage(const void* address) const {
    const auto* at = static_cast<const unsigned char*>(address);
    return at >= m_image_begin && at < m_image_end;
}

bool Library::InCode(const void* address) const {
    MEMORY_BASIC_INFORMATION region;
    if (!InImage(address) || VirtualQuery(address, &region, sizeof region) != sizeof region) {
        return false;
    }
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return region.State == MEM_COMMIT && (region.Protect & executable) != 0;
}

bool Library::InReadOnlyData(const void* address) const {
    if (!InImage(address)) {
        return false;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m_image_begin);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(m_image_begin + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const uintptr_t offset = static_cast<const unsigned char*>(address) - m_image_begin;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        const uintptr_t size = std::max<uintptr_t>(section->Misc.VirtualSize, section->SizeOfRawData);
        if (offset >= section->VirtualAddress && offset < section->VirtualAddress + size) {
            return (section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0 &&
                   (section->Characteristics & IMAGE_SCN_MEM_READ) != 0;
        }
    }
    return false;
}

bool Library::Describe(int32_t module, void* properties) const {
    // The low byte decides, as for a bool result: a result with garbage above
    // it is the checker's finding, and the module is still hosted.
    return (Call(get_module_properties, {static_cast<uint32_t>(module), Word(properties)}, {"getModuleProperties"},
                 m_style) &
            0xFF) == 1;
}

std::vector<int32_t> Library::ModuleNumbers(int32_t limit, bool every) const {
    std::vector<int32_t> numbers;
    for (int32_t number = 0; number < limit; ++number) {
        // Room beyond the record's 24 bytes: a module that writes past it
        // writes into the host's stack no further.
        unsigned char properties[64] = {};
        if (Describe(number, properties)) {
            numbers.push_back(number);
        } else if (!every) {
            break;
        }
    }
    return numbers;
}

void* Library::Make(int32_t module, int32_t type, SEAudioMasterCallback callback, void* host_value) const {
    return reinterpret_cast<void*>(static_cast<uintptr_t>(
        Call(make_module,
             {static_cast<uint32_t>(module), static_cast<uint32_t>(type), Word(reinterpret_cast<const void*>(callback)),
              Word(host_value)},
             {"makeModule"}, m_style)));
}

}  // namespace hostlib
