// What the C++ standard library of this compiler (GCC's libstdc++, linked
// statically) needs from a module library built without exceptions, so that
// its containers and strings link in without the runtime's exception
// machinery. Linked into every C++ module library by se_add_module.
//
// Why: the library's templates, compiled in the module with -fno-exceptions,
// still call out-of-line helpers to report what would be an exception
// (std::__throw_length_error when a vector grows past max_size(),
// std::__throw_out_of_range from at(), ...), and std::string's members are
// compiled once inside libstdc++.a, with exceptions. Taken from the archive,
// either brings in __cxa_throw or __cxa_begin_catch, and with them the
// exception runtime: its per-thread globals and emergency pool sit on the
// MinGW POSIX thread library (winpthreads), which leaks a thread-local slot
// and memory in the host on every unload, and which overflows the stack when
// memory itself runs out. So this unit defines both itself:
// - every throw helper the containers, strings, <algorithm> and std::function
//   call, each reporting what went wrong the way the kit reports a broken
//   contract (SEContractFailed: the platform's assertion report with the
//   expression, this unit and a line, then the end of the process), since
//   without exceptions there is no one to catch it and no answer to give;
// - std::string and std::wstring, instantiated here without exceptions, so
//   that no member of them is taken from the archive.
// These names are libstdc++'s own (GCC's documented way of running its
// library without exceptions is to provide them); the unit is for that
// library only.
//
// Running out of memory in a container is the kit's operator new's to report
// (SEAllocation.cpp: "out of memory: a plain operator new cannot answer
// null"); here are the requests that no allocation could satisfy or that are
// wrong in themselves. Called on whatever thread the failing call ran on;
// never returns.
#include <cstdarg>
#include <cstddef>
#include <cstring>
#include <string>

#include "se_types.h"

namespace {

constexpr const char* kUnit = "SEStandardLibrary";

// The report's text, built in static storage: the process ends right after,
// and memory may be what ran out.
char report[512];

void Append(std::size_t& at, const char* text, std::size_t length) {
    if (at + 1 >= sizeof report) {
        return;
    }
    const std::size_t room = sizeof report - 1 - at;
    const std::size_t taken = length < room ? length : room;
    std::memcpy(report + at, text, taken);
    at += taken;
    report[at] = '\0';
}

void Append(std::size_t& at, const char* text) { Append(at, text, std::strlen(text)); }

// The library's texts for out_of_range carry %zu, %lu, %u, %d and %s,
// written here without the C runtime's printf.
void AppendFormatted(std::size_t& at, const char* format, std::va_list arguments) {
    for (const char* c = format; *c != '\0'; ++c) {
        if (*c != '%') {
            Append(at, c, 1);
            continue;
        }
        ++c;
        while (*c == 'z' || *c == 'l') {
            ++c;
        }
        char digits[16];
        char* end = digits + sizeof digits;
        char* first = end;
        if (*c == 'u' || *c == 'd') {
            unsigned long value = va_arg(arguments, unsigned long);  // 32 bits, as size_t here
            bool negative = false;
            if (*c == 'd' && static_cast<long>(value) < 0) {
                negative = true;
                value = 0ul - value;
            }
            do {
                *--first = static_cast<char>('0' + value % 10);
                value /= 10;
            } while (value != 0);
            if (negative) {
                *--first = '-';
            }
            Append(at, first, static_cast<std::size_t>(end - first));
        } else if (*c == 's') {
            const char* text = va_arg(arguments, const char*);
            Append(at, text != nullptr ? text : "(null)");
        } else if (*c == '%') {
            Append(at, "%", 1);
        } else if (*c == '\0') {
            break;
        }
    }
}

[[noreturn]] void Report(const char* kind, const char* what, unsigned line) {
    std::size_t at = 0;
    report[0] = '\0';
    Append(at, kind);
    if (what != nullptr && *what != '\0') {
        Append(at, ": ");
        Append(at, what);
    }
    SEContractFailed(report, kUnit, line, kind);
}

}  // namespace

namespace std {

// Requests no allocation can satisfy: more elements than a container can
// hold (std::allocator's max_size), or an array size the address space cannot.
void __throw_bad_alloc() { Report("std::bad_alloc", "a container asked for more than the address space holds", __LINE__); }
void __throw_bad_array_new_length() {
    Report("std::bad_array_new_length", "an array larger than the address space holds", __LINE__);
}
void __throw_length_error(const char* what) { Report("std::length_error", what, __LINE__); }

// Wrong requests: at() past the end, a bad argument, an empty std::function called.
void __throw_out_of_range(const char* what) { Report("std::out_of_range", what, __LINE__); }
void __throw_out_of_range_fmt(const char* format, ...) {
    std::size_t at = 0;
    report[0] = '\0';
    Append(at, "std::out_of_range: ");
    std::va_list arguments;
    va_start(arguments, format);
    AppendFormatted(at, format, arguments);
    va_end(arguments);
    SEContractFailed(report, kUnit, __LINE__, "std::out_of_range");
}
void __throw_invalid_argument(const char* what) { Report("std::invalid_argument", what, __LINE__); }
void __throw_logic_error(const char* what) { Report("std::logic_error", what, __LINE__); }
void __throw_domain_error(const char* what) { Report("std::domain_error", what, __LINE__); }
void __throw_runtime_error(const char* what) { Report("std::runtime_error", what, __LINE__); }
void __throw_range_error(const char* what) { Report("std::range_error", what, __LINE__); }
void __throw_overflow_error(const char* what) { Report("std::overflow_error", what, __LINE__); }
void __throw_underflow_error(const char* what) { Report("std::underflow_error", what, __LINE__); }
void __throw_bad_function_call() { Report("std::bad_function_call", "an empty std::function was called", __LINE__); }
// Never reached without run-time type information and exceptions; defined so
// that no helper is taken from the archive, where they all sit together.
void __throw_bad_cast() { Report("std::bad_cast", nullptr, __LINE__); }
void __throw_bad_typeid() { Report("std::bad_typeid", nullptr, __LINE__); }
void __throw_bad_exception() { Report("std::bad_exception", nullptr, __LINE__); }

// The strings, without exceptions: every member defined here, none taken
// from the archive.
template class basic_string<char>;
template class basic_string<wchar_t>;

}  // namespace std
