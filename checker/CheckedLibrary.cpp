/*
 * Loads the library under check and drives its processing objects as a host would, with helpers
 * that look at the library's memory without crashing and generate input values.
 * CheckedLibrary::Call is the common way in: it records what is being called, for crash reports,
 * and puts the host's floating-point control bits back afterwards. An object is used in order:
 * Describe reads the pin table, SetUp sends rate and block size, Open hands out buffers and opens,
 * Write and Change alter inputs, Block processes, and Close ends it. The CheckHost given to the
 * object owns the audio buffers and the text copies, so it must outlive the object.
 */
#include "CheckedLibrary.h"

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <random>

#include "ImportWatcher.h"
#include "FloatingPointState.h"
#include "LoadFailure.h"
#include "ProcessResources.h"
#include "CheckReport.h"
#include "HostCalls.h"
#include "StrayThreads.h"

namespace checker {
using namespace hostlib;

// ---------------------------------------------------------------------------
// The library.

namespace {
// The exports, named by address in a report.
const void* get_module_properties_entry = nullptr;
const void* make_module_entry = nullptr;
}  // namespace

CheckedLibrary::CheckedLibrary(const std::string& path, void (*watched)()) {
    // Watched from before its initialisation: what it calls at load counts.
    DWORD error = 0;
    handle = ImportWatcher::LoadWatched(path, &error, watched);
    if (handle == nullptr) {
        m_problem = "cannot load '" + path + "': " + LoadFailure(path, error);
        return;
    }
    get_module_properties = reinterpret_cast<const void*>(GetProcAddress(handle, "getModuleProperties"));
    make_module = reinterpret_cast<const void*>(GetProcAddress(handle, "makeModule"));
    get_module_properties_entry = get_module_properties;
    make_module_entry = make_module;
    ordinal_1 = reinterpret_cast<const void*>(GetProcAddress(handle, MAKEINTRESOURCEA(1)));
    ordinal_2 = reinterpret_cast<const void*>(GetProcAddress(handle, MAKEINTRESOURCEA(2)));
    for (const auto& [found, name] : {std::pair{get_module_properties, "getModuleProperties"},
                                      std::pair{make_module, "makeModule"}}) {
        // The first export found missing supplies the message. The library stays loaded all the
        // same, and the image bounds below are still set.
        if (found == nullptr && m_problem.empty()) {
            m_problem = "'" + path + "' does not export " + name + " by that plain name";
        }
    }
    // A module handle is the address the image is mapped at, so its PE headers can be read from
    // there. The end is exclusive: a base of 0x10000000 and a SizeOfImage of 0x8000 give
    // 0x10008000.
    const auto* image = reinterpret_cast<const unsigned char*>(handle);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(image + dos->e_lfanew);
    m_image_begin = image;
    m_image_end = image + nt->OptionalHeader.SizeOfImage;
}

CheckedLibrary::~CheckedLibrary() {
    // A thread the library left running in its code would crash once the
    // code is gone: such a library stays loaded until the process ends.
    if (handle != nullptr && !ThreadRunsIn(handle)) {
        FreeLibrary(handle);
    }
}

namespace {

// What the next call on this thread is, as its caller named it.
thread_local const char* calling_what = nullptr;
// A negative value means that no number follows the name.
thread_local int32_t calling_value = -1;

// The last call into the library on any thread, for a crash report.
struct LastCall {
    const char* volatile what = nullptr;
    volatile int32_t value = -1;
    // Counts the calls in progress on all threads, nested ones included, hence the interlocked
    // changes. Above zero, a crash is reported as "during" a call.
    volatile LONG running = 0;
};
LastCall last_call;

// The first change of the host's control state.
struct ControlChange {
    // A latch: the thread that turns it from 0 to 1 fills in the other fields, and later changes
    // are ignored until ForgetControlChange.
    volatile LONG seen = 0;
    const char* what = nullptr;
    int32_t value = -1;
    FloatingPointState before{};
    FloatingPointState after{};
};
ControlChange control_change;

// The six exception flags of MXCSR. Ordinary arithmetic sets them and they stay set, so they must
// not count as a change of control.
constexpr uint32_t kMxcsrFlagBits = 0x3F;

std::string CallName(const char* what, int32_t value) {
    std::string text = what != nullptr ? what : "a routine of the library";
    if (value >= 0) {
        text += " " + std::to_string(value);
    }
    return text;
}

const char* PrecisionName(uint16_t control) {
    // Precision control is in bits 8 and 9: 0x027F gives 2, 53 bits, and 0x037F gives 3, 64 bits.
    switch ((control >> 8) & 3) {
    case 0: return "24 bits";
    case 2: return "53 bits";
    case 3: return "64 bits";
    default: return "a reserved value";
    }
}

const char* RoundingName(uint32_t bits) {
    // The x87 control word and MXCSR encode rounding alike, so one function serves both once the
    // caller has shifted the field down, by 10 or by 13.
    switch (bits & 3) {
    case 0: return "to nearest";
    case 1: return "down";
    case 2: return "up";
    default: return "toward zero";
    }
}

// Only what differs, the cause first.
std::string ControlDifference(const FloatingPointState& before, const FloatingPointState& after) {
    std::string causes;
    auto add = [&](const std::string& cause) { causes += (causes.empty() ? "" : ", ") + cause; };
    const uint16_t x87_was = before.x87_control;
    const uint16_t x87_now = after.x87_control;
    if (x87_was != x87_now) {
        // The exclusive or leaves the bits that differ. From 0x027F to 0x037F it is 0x0100, so
        // only the precision is named before the whole word.
        if (((x87_was ^ x87_now) & 0x300) != 0) {
            add(std::string("x87 precision ") + PrecisionName(x87_now) + " instead of " + PrecisionName(x87_was));
        }
        if (((x87_was ^ x87_now) & 0xC00) != 0) {
            add(std::string("x87 rounding ") + RoundingName(x87_now >> 10) + " instead of " + RoundingName(x87_was >> 10));
        }
        if (((x87_was ^ x87_now) & 0x3F) != 0) {
            add("x87 exception masks changed");
        }
        // Always added when the words differ, so a change in a bit that none of the tests above
        // names still yields a text.
        add("x87 control word " + Hex(x87_now) + " instead of " + Hex(x87_was));
    }
    const uint32_t sse_was = before.mxcsr & ~kMxcsrFlagBits;
    const uint32_t sse_now = after.mxcsr & ~kMxcsrFlagBits;
    if (sse_was != sse_now) {
        // Bit 15 is flush-to-zero, bit 6 denormals-are-zero, bits 13 and 14 the rounding, bits 7
        // to 12 the masks. From 0x1F80 to 0x9F80 the text is "flush-to-zero set, MXCSR 0x00009F80
        // instead of 0x00001F80".
        if (((sse_was ^ sse_now) & 0x8000) != 0) {
            add(std::string("flush-to-zero ") + ((sse_now & 0x8000) != 0 ? "set" : "cleared"));
        }
        if (((sse_was ^ sse_now) & 0x40) != 0) {
            add(std::string("denormals-are-zero ") + ((sse_now & 0x40) != 0 ? "set" : "cleared"));
        }
        if (((sse_was ^ sse_now) & 0x6000) != 0) {
            add(std::string("MXCSR rounding ") + RoundingName(sse_now >> 13) + " instead of " + RoundingName(sse_was >> 13));
        }
        if (((sse_was ^ sse_now) & 0x1F80) != 0) {
            add("MXCSR exception masks changed");
        }
        add("MXCSR " + Hex(after.mxcsr) + " instead of " + Hex(before.mxcsr));
    }
    return causes;
}

}  // namespace

// Leaves a name for the next Call on this thread only. The pointer is kept, not the characters, so
// the text must live as long as reports may use it; the callers here pass string literals.
void CheckedLibrary::Calling(const char* what, int32_t value) {
    calling_what = what;
    calling_value = value;
}

uint32_t CheckedLibrary::Call(const void* routine, std::initializer_list<uint32_t> arguments, uint32_t ecx,
                              uint32_t misalignment, int32_t* removed) {
    const char* what = calling_what;
    int32_t value = calling_value;
    // Cleared before the library runs, so neither a nested call from a callback nor a later
    // unnamed call inherits this name.
    calling_what = nullptr;
    calling_value = -1;
    if (what == nullptr) {
        what = routine == get_module_properties_entry ? "getModuleProperties"
               : routine == make_module_entry         ? "makeModule"
                                                      : nullptr;
    }
    // Six arguments fit the dispatcher's form: record, opcode, index, value, pointer, float. The
    // name is used only if the first argument is readable, starts with a known magic and holds
    // this very routine as its entry; otherwise the call stays unnamed.
    if (what == nullptr && arguments.size() == 6) {
        // A dispatcher called with its record: the editor's or the object's.
        const auto* record = reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(*arguments.begin()));
        // 24 bytes are six 32-bit words, just enough for record[5].
        if (Readable(record, 24)) {
            const uint32_t entry = record[0] == SE_GUI_MAGIC ? record[2] : record[0] == SE_MODULE_MAGIC ? record[5] : 0;
            if (entry == Word(routine)) {
                what = record[0] == SE_GUI_MAGIC ? "the editor's dispatcher, opcode" : "the dispatcher, opcode";
                value = static_cast<int32_t>(arguments.begin()[1]);
            }
        }
    }
    // Set before the call and not cleared after it, so a crash between calls can still be placed
    // "after the return of" the last one.
    last_call.what = what;
    last_call.value = value;
    InterlockedIncrement(&last_call.running);
    const FloatingPointState before = CurrentFloatingPointState();
    int32_t taken = 0;
    const uint32_t result = CallAsHost(routine, arguments.begin(), static_cast<uint32_t>(arguments.size()),
                                       misalignment, ecx, &taken);
    const FloatingPointState after = CurrentFloatingPointState();
    InterlockedDecrement(&last_call.running);
    if (after.x87_control != before.x87_control ||
        (after.mxcsr & ~kMxcsrFlagBits) != (before.mxcsr & ~kMxcsrFlagBits)) {
        // The exchange returns 0 to one caller only, so the change kept is the first one, which is
        // closest to its cause.
        if (InterlockedCompareExchange(&control_change.seen, 1, 0) == 0) {
            control_change.what = what;
            control_change.value = value;
            control_change.before = before;
            control_change.after = after;
        }
        // The host's control bits back; the flags stay as the call left them.
        const uint16_t x87 = before.x87_control;
        // With 0x1F80 before and 0x9FA0 after, this gives 0x1FA0: flush-to-zero is off again,
        // while the flag 0x20 that the call raised is kept.
        const uint32_t mxcsr = (before.mxcsr & ~kMxcsrFlagBits) | (after.mxcsr & kMxcsrFlagBits);
        asm volatile("fldcw %0" : : "m"(x87));
        asm volatile("ldmxcsr %0" : : "m"(mxcsr));
    }
    if (removed != nullptr) {
        *removed = taken;
    }
    return result;
}

std::string CheckedLibrary::ControlChangeText() {
    if (control_change.seen == 0) {
        return "";
    }
    return "the host's floating-point state was not given back: " +
           ControlDifference(control_change.before, control_change.after) + ", after " +
           CallName(control_change.what, control_change.value);
}

// Only the latch is reset; the old details stay in place until the next change overwrites them.
void CheckedLibrary::ForgetControlChange() { control_change.seen = 0; }

// Writes into the caller's buffer and builds no std::string, as it serves crash reports. A typical
// text is "during process_entry (a block), block 3". The size must be at least 1, since the empty
// answer still stores a NUL.
void CheckedLibrary::LastCallText(char* text, size_t size) {
    const char* what = last_call.what;
    const int32_t value = last_call.value;
    if (what == nullptr && value < 0 && last_call.running == 0) {
        text[0] = '\0';
        return;
    }
    char number[16] = "";
    if (value >= 0) {
        std::snprintf(number, sizeof number, " %d", static_cast<int>(value));
    }
    std::snprintf(text, size, "%s %s%s", last_call.running != 0 ? "during" : "after the return of",
                  what != nullptr ? what : "a routine of the library", number);
}

bool CheckedLibrary::InImage(const void* address) const {
    const auto* at = static_cast<const unsigned char*>(address);
    return at >= m_image_begin && at < m_image_end;
}

// Judged by the protection the page has now, so an address in the image's data is refused unless
// its page is executable.
bool CheckedLibrary::InCode(const void* address) const {
    MEMORY_BASIC_INFORMATION region;
    if (!InImage(address) || VirtualQuery(address, &region, sizeof region) != sizeof region) {
        return false;
    }
    const DWORD executable = PAGE_EXECUTE | PAGE_EXECUTE_READ | PAGE_EXECUTE_READWRITE | PAGE_EXECUTE_WRITECOPY;
    return region.State == MEM_COMMIT && (region.Protect & executable) != 0;
}

// Judged by the section headers, unlike InCode, so a change of page protection at run time does
// not alter the answer.
bool CheckedLibrary::InReadOnlyData(const void* address) const {
    if (!InImage(address)) {
        return false;
    }
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(m_image_begin);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(m_image_begin + dos->e_lfanew);
    const IMAGE_SECTION_HEADER* section = IMAGE_FIRST_SECTION(nt);
    const uintptr_t offset = static_cast<const unsigned char*>(address) - m_image_begin;
    for (WORD i = 0; i < nt->FileHeader.NumberOfSections; ++i, ++section) {
        // Either size may be the larger one, as the raw size is padded and the virtual size may
        // include zeroed data. A section at 0x3000 with sizes 0x1234 and 0x1400 covers 0x3000 up
        // to, not including, 0x4400.
        const uintptr_t size = std::max<uintptr_t>(section->Misc.VirtualSize, section->SizeOfRawData);
        if (offset >= section->VirtualAddress && offset < section->VirtualAddress + size) {
            return (section->Characteristics & IMAGE_SCN_MEM_WRITE) == 0 &&
                   (section->Characteristics & IMAGE_SCN_MEM_READ) != 0;
        }
    }
    // The headers and any gap between sections belong to no section, so addresses there are not
    // read-only data.
    return false;
}

std::vector<int32_t> CheckedLibrary::ModuleNumbers() const {
    std::vector<int32_t> numbers;
    // All sixteen numbers are asked even after a refusal, so gaps in the numbering are found. Each
    // question gets a freshly zeroed buffer.
    for (int32_t number = 0; number < 16; ++number) {
        unsigned char properties[64] = {};
        // The low byte decides, as for a bool result: a result with garbage above
        // it fails a check of its own, and the rest can still be checked.
        if ((Call(get_module_properties, {static_cast<uint32_t>(number), Word(properties)}) & 0xFF) == 1) {
            numbers.push_back(number);
        }
    }
    return numbers;
}

// Pointers travel as 32-bit words, like every other argument. The host adopts the record only once
// makeModule has returned it; type 2 is passed on to it as an editor-side record.
void* CheckedLibrary::Make(int32_t module_number, int32_t object_type, CheckHost& host) const {
    void* record = reinterpret_cast<void*>(Call(make_module, {static_cast<uint32_t>(module_number),
                                                              static_cast<uint32_t>(object_type),
                                                              Word(reinterpret_cast<const void*>(&CheckHost::Callback)),
                                                              Word(&host)}));
    host.Adopt(record, object_type == 2);
    return record;
}

uint32_t Word(const void* pointer) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(pointer)); }

uint32_t Bits(float value) {
    // Copies the pattern without converting the number: 1.0f becomes 0x3F800000.
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

// Steps from region to region, so a range that crosses into a region with other protection is
// checked in both parts. A size of 0 is readable at any address. The answer holds only for the
// moment, as another thread may free or protect the memory afterwards.
bool Readable(const void* address, size_t size) {
    const auto* at = static_cast<const unsigned char*>(address);
    const auto* end = at + size;
    while (at < end) {
        MEMORY_BASIC_INFORMATION region;
        if (at == nullptr || VirtualQuery(at, &region, sizeof region) != sizeof region || region.State != MEM_COMMIT ||
            (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) != 0) {
            return false;
        }
        at = static_cast<const unsigned char*>(region.BaseAddress) + region.RegionSize;
    }
    return true;
}

// The limit includes the NUL: with 256, a text of 255 characters is read and one of 256 is not. On
// false the output string is left as it was.
bool ReadText(const void* address, size_t limit, std::string* text) {
    const auto* at = static_cast<const char*>(address);
    for (size_t length = 0; length < limit; ++length) {
        // Asked once per page: a page is readable or not as a whole.
        if ((length == 0 || (reinterpret_cast<uintptr_t>(at + length) & 4095) == 0) && !Readable(at + length, 1)) {
            return false;
        }
        if (at[length] == '\0') {
            text->assign(at, length);
            return true;
        }
    }
    return false;
}

std::string Hex(uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string Printable(const std::string& text) {
    std::string shown;
    for (const char byte : text) {
        const unsigned char c = static_cast<unsigned char>(byte);
        // The backslash is escaped as well, so a text that itself contains "\x09" cannot be
        // mistaken for an escaped tab.
        if (c >= 32 && c < 127 && c != '\\') {
            shown += byte;
        } else {
            // Formatted from the unsigned value: as a plain char, a byte from 0x80 up could be
            // negative and print as eight digits.
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    return shown;
}

// The limit counts bytes of the text, not of its escaped form. Keeping 4 of "abcdef" shows
// "abcd..." followed by (6 bytes).
std::string Shown(const std::string& text, size_t keep) {
    std::string shown = "\"";
    for (size_t i = 0; i < text.size() && i < keep; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '"' || c == '\\') {
            shown += '\\';
            shown += static_cast<char>(c);
        } else if (c >= 32 && c < 127) {
            shown += static_cast<char>(c);
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            shown += escaped;
        }
    }
    shown += text.size() > keep ? "...\"" : "\"";
    if (text.size() > keep) {
        shown += " (" + std::to_string(text.size()) + " bytes)";
    }
    return shown;
}

// ---------------------------------------------------------------------------
// One processing object.

CheckedObject::CheckedObject(const CheckedLibrary& library, int32_t module_number, CheckHost& host)
    : m_host(host), m_watch_threads(MayStartThreads(library.handle)) {
    // Listed before makeModule runs, so a thread started while the object is made counts as one of
    // its own.
    if (m_watch_threads) {
        m_threads_at_make = ThreadIds();
    }
    record = static_cast<SEModStruct*>(library.Make(module_number, 1, host));
}

// Takes over a record made elsewhere, so threads that making it started are already in the list
// and do not count as left behind. The library is found from the dispatcher's address; a null
// record is not watched.
CheckedObject::CheckedObject(SEModStruct* made, CheckHost& host)
    : record(made), m_host(host),
      m_watch_threads(made != nullptr && MayStartThreads(ModuleAt(reinterpret_cast<const void*>(made->dispatch_entry)))) {
    if (m_watch_threads) {
        m_threads_at_make = ThreadIds();
    }
}

CheckedObject::~CheckedObject() {
    // Close sets record to null, so an object closed explicitly is not closed a second time here.
    if (record != nullptr) {
        Close();
    }
}

// The dispatcher's opcodes a host sends, as a report names the call.
static const char* OpcodeCall(int32_t opcode) {
    switch (opcode) {
    case 0: return "open (the dispatcher's opcode 0)";
    case 1: return "close (the dispatcher's opcode 1)";
    case 2: return "the dispatcher's opcode 2 (the sample rate)";
    case 3: return "the dispatcher's opcode 3 (the block size)";
    case 6: return "the dispatcher's opcode 6 (a pin's description)";
    case 13: return "the dispatcher's opcode 13 (the process routine)";
    default: return nullptr;
    }
}

int32_t CheckedObject::Dispatch(int32_t opcode, int32_t index, int32_t value, void* ptr, float opt) {
    const char* named = OpcodeCall(opcode);
    // A known opcode has its number in the text already, so -1 suppresses a second one. For opcode
    // 40 the text would read "the dispatcher, opcode 40".
    CheckedLibrary::Calling(named != nullptr ? named : "the dispatcher, opcode", named != nullptr ? -1 : opcode);
    return static_cast<int32_t>(CheckedLibrary::Call(
        reinterpret_cast<const void*>(record->dispatch_entry),
        {Word(record), static_cast<uint32_t>(opcode), static_cast<uint32_t>(index), static_cast<uint32_t>(value),
         Word(ptr), Bits(opt)}));
}

// Asks for entries with rising indices until the answer is not 1. The table gets every entry, pins
// only those of the processing side, so the two numberings differ: if entry 1 of three is for the
// editor alone, pins 0 and 1 have the indices 0 and 2.
void CheckedObject::Describe() {
    table.clear();
    pins.clear();
    table_walk_capped = false;
    for (int32_t index = 0;; ++index) {
        // Ends the walk for a library that would answer 1 for ever, and leaves a mark that the
        // table was cut.
        if (index == kTableWalkLimit) {
            table_walk_capped = true;
            break;
        }
        // Zeroed for every entry, so a field the library does not fill in cannot show the previous
        // pin's value.
        SEPinProperties properties{};
        if (Dispatch(6, index, 0, &properties) != 1) {
            break;
        }
        table.push_back(properties);
        const bool processing_pin =
            (properties.flags & IO_UI_COMMUNICATION) == 0 || (properties.flags & IO_BOTH_SIDES) != 0;
        if (processing_pin) {
            std::string name;
            // The name pointer comes from the library and may lead nowhere, so it is read page by
            // page, with the pin's number as the fallback.
            if (!ReadText(properties.name, 256, &name)) {
                name = "pin " + std::to_string(pins.size());
            }
            pins.push_back({static_cast<int32_t>(pins.size()), index, properties, Printable(name)});
        }
    }
}

void CheckedObject::SetUp(float sample_rate, int32_t block_size) {
    Dispatch(2, 0, 0, nullptr, sample_rate);
    Dispatch(3, 0, block_size);
    m_host.block_size = block_size;
    // At least one sample, so the signals are not empty for a block size of 0 or less; the library
    // has been sent the size as given.
    const size_t samples = static_cast<size_t>(std::max(block_size, 1));
    for (std::vector<float>& signal : m_signals) {
        signal.assign(samples, 0.0f);
    }
    // At 44100 Hz a period of the 440 Hz sine is about 100 samples. A rate of 0 or less would
    // spoil the division, so the signal then assumes 44100.
    const double step = 2.0 * 3.14159265358979323846 * 440.0 / static_cast<double>(sample_rate > 0 ? sample_rate : 44100.0f);
    for (size_t i = 0; i < samples; ++i) {
        // Signal 0 stays silent; 1 is the sine at half scale, 2 jumps between full-scale extremes,
        // and 3 alternates in sign between 1e-40 and 7e-40, all below the smallest normal float,
        // to bring denormals into the input.
        m_signals[1][i] = static_cast<float>(0.5 * std::sin(step * static_cast<double>(i)));
        m_signals[2][i] = i % 2 == 0 ? 1.0f : -1.0f;
        m_signals[3][i] = (i % 2 == 0 ? 1.0f : -1.0f) * 1e-40f * static_cast<float>(1 + i % 7);
    }
}

bool CheckedObject::RepeatsLast() const {
    if (table.empty()) {
        return false;
    }
    const SEPinProperties& last = table.back();
    const bool processing_pin = (last.flags & IO_UI_COMMUNICATION) == 0 || (last.flags & IO_BOTH_SIDES) != 0;
    return processing_pin && (last.flags & IO_REPEAT_LAST) != 0;
}

// A negative host_pins means as many pins as are described. With three described, five asked for
// and a last pin that repeats, pins 3 and 4 are added, named after the last one with "#3" and
// "#4". A smaller count removes pins, and only Describe brings those back.
int32_t CheckedObject::Open(int32_t host_pins) {
    // The pins of an earlier open that only repeated the table go; the
    // table's own stay.
    pins.erase(std::remove_if(pins.begin(), pins.end(), [](const PinInfo& pin) { return pin.repeated; }), pins.end());
    const int32_t described = static_cast<int32_t>(pins.size());
    const int32_t count = host_pins < 0 ? described : host_pins;
    if (count < described) {
        pins.resize(static_cast<size_t>(std::max(count, 0)));
    }
    if (RepeatsLast()) {
        SEPinProperties repeated = table.back();
        // A repeated pin has no variable of its own; keeping the pointer would make writes to it
        // land in the last table pin's variable.
        repeated.variable = nullptr;
        std::string name;
        if (!ReadText(repeated.name, 256, &name)) {
            name = "pin";
        }
        for (int32_t number = static_cast<int32_t>(pins.size()); number < count; ++number) {
            pins.push_back({number, static_cast<int32_t>(table.size()) - 1, repeated,
                            Printable(name) + "#" + std::to_string(number), true});
        }
    }
    // The host must know the count and the pins before opcode 0 is sent, because the library can
    // ask for them while it opens.
    m_host.pin_count = count;
    m_host.pins.clear();
    for (const PinInfo& pin : pins) {
        m_host.pins.push_back({pin.properties.datatype, pin.properties.direction});
    }
    for (const PinInfo& pin : pins) {
        if (pin.properties.datatype == DT_FSAMPLE && pin.properties.variable != nullptr) {
            float* buffer = m_host.BufferFor(pin.number);
            // Stores the address of the buffer, not samples: the library's variable is itself a
            // pointer. This too precedes opcode 0, so the buffers are in place during open.
            std::memcpy(pin.properties.variable, &buffer, sizeof buffer);
        }
    }
    return Dispatch(0);
}

// Only stores the value; the library hears of it through Change. Each case writes exactly the
// width of its type, so whatever lies next to the variable is not touched.
void CheckedObject::Write(const PinInfo& pin, const InputValue& value) {
    void* variable = pin.properties.variable;
    if (variable == nullptr) {
        return;
    }
    switch (pin.properties.datatype) {
    case DT_TEXT: {
        const char* given = m_host.GiveText(pin.number, value.text);
        std::memcpy(variable, &given, sizeof given);
        break;
    }
    case DT_INT16: {
        const uint16_t bits = static_cast<uint16_t>(value.bits);
        std::memcpy(variable, &bits, sizeof bits);
        break;
    }
    case DT_BYTE: *static_cast<unsigned char*>(variable) = static_cast<unsigned char>(value.bits); break;
    case DT_INT:
    // Copied as raw bits, so a NaN pattern arrives unchanged.
    case DT_FLOAT: std::memcpy(variable, &value.bits, sizeof value.bits); break;
    default: break;
    }
}

void CheckedObject::Change(int32_t pin_number) {
    // Moves the clock on before each event, so successive changes carry different time stamps.
    m_host.sample_clock += 64;
    ++m_host.changes;
    SEEvent event{};
    event.time_stamp = m_host.sample_clock;
    event.event_type = 0;
    event.int_value = 1;
    // The pin number itself travels in the pointer field; it is not an address.
    event.ptr_value = reinterpret_cast<void*>(static_cast<intptr_t>(pin_number));
    CheckedLibrary::Calling("event_entry (an input change), pin", pin_number);
    CheckedLibrary::Call(reinterpret_cast<const void*>(record->event_entry), {Word(record->object), Word(&event)});
}

// Gives a text in which two states of the outputs can be compared. Numbers appear as their bits,
// so 0 and -0 differ and a NaN equals itself, and no float is loaded. Audio pins are kept even
// without a variable, as their samples lie in the host's buffer.
std::string CheckedObject::Outputs() const {
    std::string outputs;
    for (const PinInfo& pin : pins) {
        if (pin.properties.direction != DR_OUT ||
            (pin.properties.variable == nullptr && pin.properties.datatype != DT_FSAMPLE)) {
            continue;
        }
        const void* variable = pin.properties.variable;
        char value[48] = "?";
        switch (pin.properties.datatype) {
        case DT_FLOAT:
        case DT_INT: std::snprintf(value, sizeof value, "%08X", *static_cast<const uint32_t*>(variable)); break;
        case DT_INT16: std::snprintf(value, sizeof value, "%04X", *static_cast<const uint16_t*>(variable)); break;
        case DT_BYTE: std::snprintf(value, sizeof value, "%02X", *static_cast<const unsigned char*>(variable)); break;
        case DT_TEXT: {
            const char* text = *static_cast<const char* const*>(variable);
            std::string read;
            // The variable holds a pointer set by the library; a null one, or a text without an
            // end within 4096 bytes, shows as "?".
            outputs += pin.name + "=" + (text != nullptr && ReadText(text, 4096, &read) ? Shown(read) : "?") + " ";
            continue;
        }
        case DT_FSAMPLE: {
            const GuardedBuffer* buffer = m_host.Buffer(pin.number);
            if (buffer == nullptr || !buffer->Made()) {
                continue;
            }
            // FNV-1a over the samples' bytes: integer work only, safe under
            // any floating-point state.
            uint32_t digest = 2166136261u;
            const auto* bytes = reinterpret_cast<const unsigned char*>(buffer->data);
            for (size_t i = 0; i < buffer->samples * sizeof(float); ++i) {
                digest = (digest ^ bytes[i]) * 16777619u;
            }
            std::snprintf(value, sizeof value, "audio:%08X", digest);
            break;
        }
        default: continue;
        }
        outputs += pin.name + "=" + value + " ";
    }
    return outputs;
}

void CheckedObject::Block(uint32_t misalignment) {
    // Signals that were never made, or were made for another block size, are made now. SetUp also
    // sends the sample rate and block size to the library again.
    if (m_signals[0].size() != static_cast<size_t>(std::max(m_host.block_size, 1))) {
        SetUp(44100.0f, m_host.block_size);
    }
    // The four signals take turns by block count: blocks 0 and 4 are silent, block 1 is the sine.
    const std::vector<float>& signal = m_signals[blocks % 4];
    for (const PinInfo& pin : pins) {
        GuardedBuffer* buffer = pin.properties.datatype == DT_FSAMPLE ? m_host.Buffer(pin.number) : nullptr;
        if (buffer == nullptr || !buffer->Made()) {
            continue;
        }
        // Laid down before each call and tested by SlackIntact after it, to notice writes in front
        // of the samples.
        buffer->FillSlack();
        if (pin.properties.direction == DR_IN) {
            std::memcpy(buffer->data, signal.data(), std::min(buffer->samples, signal.size()) * sizeof(float));
        } else {
            // Bytes of 0xFF make every sample a NaN, so one the library leaves unwritten does not
            // pass for silence.
            std::memset(buffer->data, 0xFF, buffer->samples * sizeof(float));
        }
    }
    CheckedLibrary::Calling("process_entry (a block), block", static_cast<int32_t>(blocks));
    CheckedLibrary::Call(reinterpret_cast<const void*>(record->process_entry), {Word(record->object)}, kGarbageEcx,
                         misalignment);
    ++blocks;
    for (const PinInfo& pin : pins) {
        GuardedBuffer* buffer = pin.properties.datatype == DT_FSAMPLE ? m_host.Buffer(pin.number) : nullptr;
        // Only the first problem is kept; once there is one, the remaining buffers and later
        // blocks are not examined.
        if (buffer == nullptr || !buffer->Made() || !block_problem.empty()) {
            continue;
        }
        const std::string where = " (block size " + std::to_string(m_host.block_size) + ", block " +
                                  std::to_string(blocks) + ")";
        if (!buffer->SlackIntact()) {
            block_problem = "wrote before the buffer of pin " + std::to_string(pin.number) + " " + pin.name + where;
        } else if (pin.properties.direction == DR_IN &&
                   std::memcmp(buffer->data, signal.data(), std::min(buffer->samples, signal.size()) * sizeof(float)) != 0) {
            block_problem = "wrote into the input buffer of pin " + std::to_string(pin.number) + " " + pin.name + where;
        }
    }
    m_host.sample_clock += static_cast<uint32_t>(std::max(m_host.block_size, 1));
}

int32_t CheckedObject::Close() {
    SEModStruct* closing = record;
    // Cleared before the call, so the destructor will not send close again.
    record = nullptr;
    CheckedLibrary::Calling(OpcodeCall(1));
    // Read before close: the record is the library's, and may go with it.
    const void* entry = reinterpret_cast<const void*>(closing->dispatch_entry);
    const int32_t answer = static_cast<int32_t>(CheckedLibrary::Call(entry, {Word(closing), 1, 0, 0, 0, 0}));
    // Forgotten only after the call, so requests made during close still belong to a known record.
    // The texts and buffers expire next, and a thread still using them is then caught.
    m_host.Forget(closing);
    m_host.Closed();
    if (m_watch_threads) {
        // Uses the entry saved above, as the record may be gone. If threads are found, the call
        // below ends the process and no answer is returned.
        const std::string threads = ThreadsLeftAfterClose(ModuleAt(entry), m_threads_at_make);
        if (!threads.empty()) {
            CheckSink::ThreadsLeftAfterClose(threads);
        }
    }
    return answer;
}

// ---------------------------------------------------------------------------
// Values.

TextStore::~TextStore() {
    for (std::string* text : m_texts) {
        delete text;
    }
    for (void* pages : m_pages) {
        VirtualFree(pages, 0, MEM_RELEASE);
    }
}

const char* TextStore::Keep(std::string text) {
    // Each string is allocated on its own, since a short text may live inside the string object:
    // were the objects held directly in the vector, growth could move them and leave earlier
    // pointers dangling.
    m_texts.push_back(new std::string(std::move(text)));
    return m_texts.back()->c_str();
}

const char* TextStore::BeforeGuardPage(const std::string& text) {
    constexpr size_t kPage = 4096;
    auto* pages = static_cast<char*>(VirtualAlloc(nullptr, 2 * kPage, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    if (pages == nullptr || text.size() >= kPage) {
        return Keep(text);
    }
    DWORD protection;
    VirtualProtect(pages + kPage, kPage, PAGE_NOACCESS, &protection);
    m_pages.push_back(pages);
    // Puts the NUL on the last readable byte. A text of 15 bytes starts at offset 4080 and its NUL
    // is at 4095, so reading one byte further faults. The longest that fits is 4095 bytes,
    // starting at offset 0; longer texts took the unguarded way above.
    char* start = pages + kPage - 1 - text.size();
    std::memcpy(start, text.c_str(), text.size() + 1);
    return start;
}

// These are the types ValuesFor has values for; for any other it returns an empty list.
bool TakesValues(int32_t datatype) {
    return datatype == DT_TEXT || datatype == DT_INT || datatype == DT_INT16 || datatype == DT_BYTE ||
           datatype == DT_FLOAT;
}

namespace {

std::string RandomText(std::mt19937& random) {
    static const char* const alphabets[] = {"0123456789,,,.-+eE ", "0123456789", ",", " \t\r\n,.xX-+eEinfa0123",
                                            "abcdefXYZ,;:!\"'\\%"};
    // Gives 0 to bound - 1, so the bound must not be 0.
    auto pick = [&](size_t bound) { return std::uniform_int_distribution<size_t>(0, bound - 1)(random); };
    const size_t limits[] = {8, 40, 300, 2047, 2100, 4000};
    // A limit is picked first and then a length up to and including it, which makes short texts
    // much more frequent than a single draw up to 4000 would.
    const size_t length = pick(limits[pick(std::size(limits))] + 1);
    std::string text;
    // One text in eight is made of arbitrary bytes; the others draw on a single alphabet, so they
    // look more like lists and numbers.
    if (pick(8) == 0) {
        for (size_t i = 0; i < length; ++i) {
            text += static_cast<char>(1 + pick(255));  // any byte but NUL
        }
        return text;
    }
    const char* alphabet = alphabets[pick(std::size(alphabets))];
    const size_t size = std::strlen(alphabet);
    for (size_t i = 0; i < length; ++i) {
        text += alphabet[pick(size)];
    }
    return text;
}

}  // namespace

// The fixed edge values come first, then random_count random ones, repeatable for a given seed.
// Text values point into the store, which must outlive the list.
std::vector<InputValue> ValuesFor(int32_t datatype, size_t random_count, uint32_t seed, TextStore& store) {
    std::vector<InputValue> values;
    std::mt19937 random(seed);
    auto number = [&](uint32_t bits, const std::string& shown) { values.push_back({bits, nullptr, shown}); };
    switch (datatype) {
    case DT_INT:
        for (int64_t v : {int64_t{INT32_MIN}, int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{2}, int64_t{1024},
                          int64_t{1025}, int64_t{INT32_MAX}}) {
            number(static_cast<uint32_t>(v), std::to_string(v));
        }
        for (size_t i = 0; i < random_count; ++i) {
            const uint32_t bits = random();
            number(bits, std::to_string(static_cast<int32_t>(bits)) + " (random #" + std::to_string(i) + ")");
        }
        break;
    case DT_INT16:
    case DT_BYTE: {
        const uint32_t top = datatype == DT_BYTE ? 0xFF : 0xFFFF;
        // For a byte these are 0, 1, 127, 128 and 255: both sides of the sign bit and the two
        // ends. They are shown unsigned for INT16 too.
        for (uint32_t v : {0u, 1u, top / 2, top / 2 + 1, top}) {
            number(v, std::to_string(v));
        }
        for (size_t i = 0; i < random_count; ++i) {
            const uint32_t bits = random() & top;
            number(bits, std::to_string(bits) + " (random #" + std::to_string(i) + ")");
        }
        break;
    }
    case DT_FLOAT: {
        // Includes FLT_MIN, the smallest normal value, and 1e-45f, which rounds to the smallest
        // denormal. The random patterns below may also be infinities or NaNs.
        const float specials[] = {0.0f, -0.0f, 1.0f, -1.0f, FLT_MAX, -FLT_MAX, FLT_MIN, 1e-45f, INFINITY, -INFINITY, NAN};
        for (float v : specials) {
            char shown[32];
            std::snprintf(shown, sizeof shown, "%g", static_cast<double>(v));
            number(Bits(v), shown);
        }
        for (size_t i = 0; i < random_count; ++i) {
            const uint32_t bits = random();
            char shown[48];
            std::snprintf(shown, sizeof shown, "bits %08X (random #%u)", bits, static_cast<unsigned>(i));
            number(bits, shown);
        }
        break;
    }
    case DT_TEXT: {
        auto text = [&](const std::string& t, const std::string& what) {
            values.push_back({0, store.Keep(t), what + " " + Shown(t)});
        };
        for (const char* plain : {"", "0", "1,2,3", "60,62,64,67", "-2.5e3,x, 7 ,,", " \t\r\n", "inf,nan,infinity,0x10"}) {
            text(plain, "text");
        }
        for (size_t length : {2047u, 2048u, 4096u, 65536u}) {
            text(std::string(length, '7'), "digits");
        }
        text(std::string(5000, ','), "commas");
        std::string list;
        // Joined by commas without a trailing one, so the 1500 entries take 2999 characters.
        for (int i = 0; i < 1500; ++i) {
            list += i ? ",9" : "9";
        }
        text(list, "1500 entries");
        // Lengths around 16 and 2048 show up readers that fetch several bytes at once and run past
        // the NUL; 4095 is the most that fits before the guard page.
        for (size_t length : {0u, 1u, 15u, 16u, 17u, 2047u, 2048u, 4095u}) {
            const std::string t(length, '3');
            values.push_back({0, store.BeforeGuardPage(t),
                              std::to_string(length) + " bytes ending right before a page that cannot be read"});
        }
        for (size_t i = 0; i < random_count; ++i) {
            const std::string t = RandomText(random);
            values.push_back({0, store.Keep(t), "random text #" + std::to_string(i) + " " + Shown(t)});
        }
        break;
    }
    default: break;
    }
    return values;
}

}  // namespace checker
