// `lumo_host new NAME [--language c++|c] [--editor]`: writes a module project
// into a new folder NAME under the current one, from the templates of
// host/templates/ (listed in its templates.cmake, carried here as
// NewTemplates.h): the module's source, its CMakeLists.txt (se_add_module,
// and its check at level 3 with --strict as a CTest test), a README and a
// .gitignore. The project builds from a copy of the kit and passes the check
// as written. Never writes into a folder that exists; the files go into a
// folder of its own first, renamed to NAME when all are written, so a failure
// leaves nothing behind. Main's thread.
#include <windows.h>

#include <CLI/CLI.hpp>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "NewTemplates.h"
#include "Verbs.h"

namespace player {

namespace {

constexpr size_t kLongestName = 64;

// Names CMake keeps for targets of its own, and the kit's own targets.
const char* const kTargetNames[] = {"all", "clean", "help", "install", "package", "package_source", "test",
                                    "edit_cache", "rebuild_cache", "list_install_components", "ALL_BUILD",
                                    "ZERO_CHECK", "RUN_TESTS", "INSTALL", "PACKAGE", "se_module_build_facts",
                                    "se_write_references"};

bool IsDeviceName(std::string name) {
    for (char& c : name) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    if (name == "CON" || name == "PRN" || name == "AUX" || name == "NUL") {
        return true;
    }
    return name.size() == 4 && (name.compare(0, 3, "COM") == 0 || name.compare(0, 3, "LPT") == 0) &&
           name[3] >= '1' && name[3] <= '9';
}

// Why NAME cannot name a module project, or "" when it can. The name is the
// folder's, the library's (NAME.sem), the source's and the CMake project's
// and target's, so it is a C identifier that all of them take.
std::string NameProblem(const std::string& name) {
    if (name.empty()) {
        return "NAME is empty: give the module's name, such as my_filter";
    }
    if (name.find_first_of("/\\:") != std::string::npos) {
        return "NAME '" + name + "' is a path: give the module's name alone; its folder is made in the current one";
    }
    const bool identifier =
        (std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_') &&
        std::all_of(name.begin(), name.end(), [](char c) {
            return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
        });
    if (!identifier) {
        return "NAME '" + name +
               "' is no C identifier: the module's name takes letters, digits and '_' and begins with a letter or "
               "'_' (it names the library, its CMake target and its folder)";
    }
    if (name.size() > kLongestName) {
        return "NAME '" + name + "' is longer than " + std::to_string(kLongestName) + " characters";
    }
    for (const char* reserved : kTargetNames) {
        if (name == reserved) {
            return "NAME '" + name + "' is a name CMake or the kit keeps for a target of its own";
        }
    }
    if (IsDeviceName(name)) {
        return "NAME '" + name + "' is a device's name on Windows, which no file may have";
    }
    return "";
}

// The module's id: its name and 64 random bits, so that no other module a
// host knows has it.
std::string UniqueId(const std::string& name) {
    uint64_t bits = (static_cast<uint64_t>(GetCurrentProcessId()) << 32) ^ GetTickCount64();
    LARGE_INTEGER counter;
    QueryPerformanceCounter(&counter);
    bits ^= static_cast<uint64_t>(counter.QuadPart) * 0x9E3779B97F4A7C15ull;
    try {
        std::random_device random;  // the system's generator (rand_s)
        bits ^= (static_cast<uint64_t>(random()) << 32) ^ random();
    } catch (const std::exception&) {
        // No system generator: the process, the time and the counter alone.
    }
    char hex[17];
    std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(bits));
    return name + "-" + hex;
}

std::string ReplaceAll(std::string text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A template made into a file of the project: the lines of the other kind
// (with or without an editor) dropped, with the directive lines, then the
// module's name and id written in.
std::string Expand(const NewTemplate& entry, bool editor, const std::string& name, const std::string& id) {
    const std::string text(reinterpret_cast<const char*>(entry.text), entry.size);
    std::string kept;
    enum { ALL, EDITOR, PLAIN } part = ALL;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string line = text.substr(start, end - start);
        start = end;
        const std::string bare = line.substr(0, line.find_last_not_of(" \r\n") + 1);
        if (bare == "@if editor") {
            part = EDITOR;
        } else if (bare == "@else") {
            part = PLAIN;
        } else if (bare == "@end") {
            part = ALL;
        } else if (part == ALL || (part == EDITOR) == editor) {
            kept += line;
        }
    }
    return ReplaceAll(ReplaceAll(kept, "@NAME@", name), "@ID@", id);
}

bool WriteFile(const std::filesystem::path& path, const std::string& text, std::string* error) {
    // Binary: the templates' LF line ends as they are.
    std::FILE* file = std::fopen(path.string().c_str(), "wb");
    if (file == nullptr) {
        *error = "'" + path.string() + "' cannot be written: " + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    if (std::fclose(file) != 0 || !written) {
        *error = "'" + path.string() + "' cannot be written: " + std::strerror(errno);
        return false;
    }
    return true;
}

std::string WindowsError(DWORD code) {
    char text[256] = {};
    FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, text, sizeof text,
                   nullptr);
    std::string message = text;
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
        message.pop_back();
    }
    return message.empty() ? "error " + std::to_string(code) : message;
}

}  // namespace

int NewVerb(int argc, char** argv) {
    CLI::App app{"Writes a module project into a new folder NAME under the current one: the module's source (a "
                 "gain, Output = Input x Gain, to make your own), its CMakeLists.txt (se_add_module, and lumo_host "
                 "check --level 3 --strict as a CTest test), a README (how to build and test it, what to edit "
                 "first) and a .gitignore. It builds from a copy of the kit (sdk/) and passes the check as "
                 "written. Exit 0 when written, 2 when the folder exists already or cannot be written (nothing is "
                 "left behind), 64 when the arguments are wrong.",
                 "lumo_host new"};
    app.allow_windows_style_options(false);
    std::string name;
    std::string language = "c++";
    bool editor = false;
    app.add_option("NAME", name,
                   "the module's name, a C identifier: its folder, its library (NAME.sem) and its CMake target")
        ->required();
    app.add_option("--language", language, "c++ (on the kit's frame) or c (on the kit's C headers alone)")
        ->transform(CLI::IsMember({"c++", "c"}, CLI::ignore_case))
        ->capture_default_str();
    app.add_flag("--editor", editor,
                 "with an editor object of its own, which registers with the host, and a control of the editor "
                 "side (without it, the module's editor object shows nothing)");
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 64;
    }
    const std::string problem = NameProblem(name);
    if (!problem.empty()) {
        return Fail(problem, 64);
    }
    std::error_code code;
    const std::filesystem::path folder(name);
    if (std::filesystem::symlink_status(folder, code).type() != std::filesystem::file_type::not_found) {
        return Fail("'" + name + "' exists already: lumo_host new writes only into a new folder", 2);
    }

    // Every file into a folder of this run's own, then the folder renamed.
    const std::filesystem::path partial(name + ".new-" + std::to_string(GetCurrentProcessId()));
    if (!std::filesystem::create_directory(partial, code)) {
        return Fail("'" + name + "' cannot be written: " +
                        (code ? code.message() : "'" + partial.string() + "' exists already"),
                    2);
    }
    const std::string id = UniqueId(name);
    std::vector<std::string> written;
    std::string error;
    for (const NewTemplate& entry : kNewTemplates) {
        if (language != entry.language) {
            continue;
        }
        const std::string file = ReplaceAll(entry.name, "@NAME@", name);
        if (!WriteFile(partial / file, Expand(entry, editor, name, id), &error)) {
            std::filesystem::remove_all(partial, code);
            return Fail(ReplaceAll(error, partial.string(), name), 2);
        }
        written.push_back(file);
    }
    // Without MOVEFILE_REPLACE_EXISTING: a folder NAME made meanwhile stays as it is.
    if (!MoveFileExA(partial.string().c_str(), name.c_str(), 0)) {
        const DWORD failure = GetLastError();
        std::filesystem::remove_all(partial, code);
        if (failure == ERROR_ALREADY_EXISTS || failure == ERROR_FILE_EXISTS) {
            return Fail("'" + name + "' exists already: lumo_host new writes only into a new folder", 2);
        }
        return Fail("'" + name + "' cannot be written: " + WindowsError(failure), 2);
    }

    const bool c = language == "c";
    const std::string source = name + "/" + name + (c ? ".c" : ".cpp");
    std::printf("lumo_host new: wrote the module project %s/ (%s%s), id \"%s\":\n", name.c_str(),
                c ? "C, on the kit's C headers" : "C++, on the kit's frame", editor ? ", with an editor object" : "",
                id.c_str());
    for (const std::string& file : written) {
        std::printf("  %s/%s\n", name.c_str(), file.c_str());
    }
    std::printf("edit first: %s: %s (the pins) and Process (a block's work); kName, the name the host shows\n",
                source.c_str(), c ? "the Module struct and DescribePin" : "DescribePin");
    std::printf("build and test it (%s/README.md):\n", name.c_str());
    std::printf("  cmake -S %s -B %s/build -G Ninja -DSE_KIT=/path/to/sdk "
                "-DCMAKE_TOOLCHAIN_FILE=/path/to/sdk/cmake/i686-w64-mingw32.cmake "
                "-DSE_LUMO_HOST=/path/to/lumo_host.exe\n",
                name.c_str(), name.c_str());
    std::printf("  cmake --build %s/build && ctest --test-dir %s/build --output-on-failure\n", name.c_str(),
                name.c_str());
    return 0;
}

}  // namespace player
