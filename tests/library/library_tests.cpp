// The built qk_lumo.sem as a host meets it: loaded by the Windows loader, its
// exports taken by name and by ordinal, every object driven only through its
// record and the host callback, with the stack as hosts built with other
// compilers leave it. Also the facts of the file itself.
#include <windows.h>
#include <xmmintrin.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "LoadedLibrary.h"
#include "ModuleIdentity.h"
#include "OutputAtStatus.h"

using namespace hostlib; using namespace test_support; 

namespace {

// A 32-bit stack pointer that moves in steps of 4 can stand at four places within 16 bytes, and
// these are the four. A routine that keeps aligned SSE data on its stack must realign for itself,
// or it faults at some of them.
constexpr uint32_t kMisalignments[] = {0, 4, 8, 12};

// Calls a routine of the library with the given stack misalignment.
template <size_t N>
uint32_t Call(const void* routine, const uint32_t (&arguments)[N], uint32_t misalignment) {
    return CallWithMisalignedStack(routine, arguments, N, misalignment);
}

// The library is loaded once for the suite and shared through the static members, while the host
// is a plain member, so each test starts with a new one. Within a test the recorded calls pile up,
// which is why the loops call Clear. Pointers travel as 32-bit words throughout, so the test
// program must be a 32-bit one itself.
class LibraryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Stored before the first check: ASSERT_TRUE returns from this function on failure, and
        // TearDownTestSuite can then still delete the object.
        loaded = new LoadedLibrary();
        ASSERT_TRUE(loaded->Loaded()) << "cannot load " << LibraryPath() << ": " << loaded->Problem();
        library = loaded->Handle();
        get_module_properties = loaded->get_module_properties;
        make_module = loaded->make_module;
    }
    static void TearDownTestSuite() {
        delete loaded;
        loaded = nullptr;
    }

    // An ASSERT in SetUpTestSuite ends just that function, so the pointers are checked again. A
    // fatal failure in SetUp keeps the test body from calling through a null address.
    void SetUp() override {
        ASSERT_NE(library, nullptr);
        ASSERT_NE(get_module_properties, nullptr);
        ASSERT_NE(make_module, nullptr);
    }

    // Pushes the factory's arguments in order: module number, object type, host callback, host
    // value. The result is the record's address or null, and the caller casts it to SEModStruct
    // for type 1 or to SEGuiStruct for type 2.
    void* Make(int32_t module_number, int32_t type, uint32_t misalignment = 4) {
        const uint32_t arguments[] = {static_cast<uint32_t>(module_number), static_cast<uint32_t>(type),
                                      Word(reinterpret_cast<const void*>(&RecordingHost::Callback)),
                                      Word(host.HostValue())};
        return reinterpret_cast<void*>(Call(make_module, arguments, misalignment));
    }
    // The six words follow the parameter order of dispatch_entry: record, opcode, index, value,
    // pointer, float. The float fills one word as the others do, so its bits are passed; a cast
    // would turn 48000.0f into the integer 48000.
    static int32_t Dispatch(SEModStruct* record, int32_t opcode, int32_t index, int32_t value, void* ptr,
                            float opt, uint32_t misalignment) {
        const uint32_t arguments[] = {Word(record), static_cast<uint32_t>(opcode), static_cast<uint32_t>(index),
                                      static_cast<uint32_t>(value), Word(ptr), FloatBits(opt)};
        return static_cast<int32_t>(
            Call(reinterpret_cast<const void*>(record->dispatch_entry), arguments, misalignment));
    }
    static int32_t Dispatch(SEGuiStruct* record, int32_t opcode, int32_t index, uint32_t misalignment) {
        const uint32_t arguments[] = {Word(record), static_cast<uint32_t>(opcode), static_cast<uint32_t>(index),
                                      0, 0, 0};
        return static_cast<int32_t>(
            Call(reinterpret_cast<const void*>(record->dispatch_entry), arguments, misalignment));
    }

    static LoadedLibrary* loaded;
    static HMODULE library;
    static const void* get_module_properties;
    static const void* make_module;
    RecordingHost host;
};

LoadedLibrary* LibraryTest::loaded = nullptr;
HMODULE LibraryTest::library = nullptr;
const void* LibraryTest::get_module_properties = nullptr;
const void* LibraryTest::make_module = nullptr;

TEST_F(LibraryTest, ExportsTheTwoFunctionsByPlainNameAtOrdinalsOneAndTwo) {
    EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(library, MAKEINTRESOURCEA(1))), get_module_properties);
    EXPECT_EQ(reinterpret_cast<const void*>(GetProcAddress(library, MAKEINTRESOURCEA(2))), make_module);
    EXPECT_EQ(GetProcAddress(library, MAKEINTRESOURCEA(3)), nullptr);
    // The decorated spellings must be absent: the leading underscore that 32-bit C compilers add
    // to cdecl names, and the stdcall suffix, where 16 is the size of the arguments in bytes, four
    // words of 4.
    EXPECT_EQ(GetProcAddress(library, "_getModuleProperties"), nullptr);
    EXPECT_EQ(GetProcAddress(library, "makeModule@16"), nullptr);
}

// Call hands back the whole result register, so comparing with 1u and 0u also catches a routine
// that sets just the low byte and leaves other bits above it.
TEST_F(LibraryTest, PropertiesAnswerAFull32BitOneOrZero) {
    for (uint32_t misalignment : kMisalignments) {
        SEModuleProperties properties;
        std::memset(&properties, 0x5A, sizeof properties);
        const uint32_t zero[] = {0, Word(&properties)};
        EXPECT_EQ(Call(get_module_properties, zero, misalignment), 1u);
        ExpectModuleZero(properties);

        // Filled again, or the values of module 0 would still stand there. For module 1 the answer
        // is 0 and the interface version is written even so, while the name pointer must keep the
        // fill.
        std::memset(&properties, 0x5A, sizeof properties);
        const uint32_t one[] = {1, Word(&properties)};
        EXPECT_EQ(Call(get_module_properties, one, misalignment), 0u);
        EXPECT_EQ(properties.interface_version, 2230);
        EXPECT_EQ(Word(properties.name), 0x5A5A5A5Au);
    }
}

TEST_F(LibraryTest, FactoryAnswersForEveryTypeAndModuleNumber) {
    // Objects come from module 0 with type 1 or 2. The neighbours on both sides, types 0, 3 and -1
    // and modules 1 and -1, must give null.
    const struct {
        int32_t number;
        int32_t type;
        uint32_t magic;  // 0: no object
    } cases[] = {{0, 1, 0x5345504C}, {0, 2, 0x5345504D}, {0, 0, 0}, {0, 3, 0}, {0, -1, 0},
                 {1, 1, 0},          {1, 2, 0},          {-1, 1, 0}};
    for (uint32_t misalignment : kMisalignments) {
        for (const auto& c : cases) {
            void* record = Make(c.number, c.type, misalignment);
            if (c.magic == 0) {
                EXPECT_EQ(record, nullptr) << c.number << "/" << c.type;
                continue;
            }
            ASSERT_NE(record, nullptr);
            uint32_t magic;
            std::memcpy(&magic, record, sizeof magic);
            EXPECT_EQ(magic, c.magic);
            if (c.type == 1) {
                EXPECT_EQ(Dispatch(static_cast<SEModStruct*>(record), 1, 0, 0, nullptr, 0.0f, misalignment), 1);
            } else {
                EXPECT_EQ(Dispatch(static_cast<SEGuiStruct*>(record), 1, 0, misalignment), 1);
            }
        }
    }
}

TEST_F(LibraryTest, TheSequencerPlaysAListEndToEnd) {
    for (uint32_t misalignment : kMisalignments) {
        host.Clear();
        host.pin_count = 3;
        host.sample_clock = 0;
        auto* record = static_cast<SEModStruct*>(Make(0, 1, misalignment));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->host_value, host.HostValue());
        EXPECT_EQ(Dispatch(record, 2, 0, 0, nullptr, 48000.0f, misalignment), 0);
        EXPECT_EQ(Dispatch(record, 3, 0, 256, nullptr, 0.0f, misalignment), 0);
        void* variables[3];
        // Opcode 6 answers 1 for pins 0 to 2 and gives the address of the variable behind the pin;
        // the test later writes the inputs and reads the output through these addresses. Pin 3 is
        // past the end and gets 0.
        for (int32_t pin = 0; pin < 3; ++pin) {
            SEPinProperties properties{};
            ASSERT_EQ(Dispatch(record, 6, pin, 0, &properties, 0.0f, misalignment), 1);
            variables[pin] = properties.variable;
        }
        SEPinProperties none{};
        EXPECT_EQ(Dispatch(record, 6, 3, 0, &none, 0.0f, misalignment), 0);
        EXPECT_TRUE(host.calls.empty());

        EXPECT_EQ(Dispatch(record, 0, 0, 0, nullptr, 0.0f, misalignment), 0);
        EXPECT_EQ(host.Opcodes(), (std::vector<int32_t>{HOST_PROCESS_CHANGED, HOST_GET_PIN_COUNT,
                                                        HOST_GET_SAMPLE_CLOCK, HOST_PIN_STATUS}));
        EXPECT_EQ(host.calls.back().index, 2);
        EXPECT_EQ(host.calls.back().value, 2);
        EXPECT_EQ(*static_cast<float*>(variables[2]), 0.0f);

        const char* list = "60,62,64,67";
        // Indexes count from 1 and wrap after the fourth entry: index 4 gives 67, index 5 gives 60
        // again and index 8 gives 67.
        const float expected[] = {60, 62, 64, 67, 60, 62, 64, 67};
        *static_cast<const char**>(variables[1]) = list;
        for (int32_t index = 1; index <= 8; ++index) {
            host.Clear();
            // The clock moves on by 256 samples each round, so a stale time stamp would show. For
            // index 3 it stands at 768, and the pointer argument of the status call must hold 768.
            host.sample_clock = 256u * index;
            *static_cast<int32_t*>(variables[0]) = index;
            SEEvent event = StatusEvent(host.sample_clock, 0, 1);
            const uint32_t event_arguments[] = {Word(record->object), Word(&event)};
            Call(reinterpret_cast<const void*>(record->event_entry), event_arguments, misalignment);
            EXPECT_EQ(*static_cast<float*>(variables[2]), expected[index - 1]) << "INDEX " << index;
            // The list is compared whole: two clock reads and one status call, for pin 2 with
            // status 1. Announcing the same change twice would fail here.
            ASSERT_EQ(host.Opcodes(),
                      (std::vector<int32_t>{HOST_GET_SAMPLE_CLOCK, HOST_GET_SAMPLE_CLOCK, HOST_PIN_STATUS}));
            EXPECT_EQ(host.calls[2].index, 2);
            EXPECT_EQ(host.calls[2].value, 1);
            EXPECT_EQ(host.calls[2].ptr, reinterpret_cast<void*>(256u * index));
        }

        host.Clear();
        // The process routine takes the object, not the record. After the events are done, its one
        // callback is HOST_PROCESS_IDLE.
        const uint32_t process_arguments[] = {Word(record->object)};
        Call(reinterpret_cast<const void*>(record->process_entry), process_arguments, misalignment);
        EXPECT_EQ(host.Opcodes(), std::vector<int32_t>{HOST_PROCESS_IDLE});

        host.Clear();
        EXPECT_EQ(Dispatch(record, 1, 0, 0, nullptr, 0.0f, misalignment), 1);
        EXPECT_TRUE(host.calls.empty());
    }
}

// A host may post a deferred call (event type 21) naming the process routine
// that opcode 13 hands out: a cdecl routine, run with the object as a host
// runs it, with the stack as hosts leave it.
TEST_F(LibraryTest, ADeferredCallRunsTheProcessRoutineOfOpcode13) {
    for (uint32_t misalignment : kMisalignments) {
        host.Clear();
        host.pin_count = 3;
        auto* record = static_cast<SEModStruct*>(Make(0, 1, misalignment));
        ASSERT_NE(record, nullptr);
        ASSERT_EQ(Dispatch(record, 0, 0, 0, nullptr, 0.0f, misalignment), 0);
        const auto* info = reinterpret_cast<const ProcessFunctionInfo*>(
            Dispatch(record, 13, 0, 0, nullptr, 0.0f, misalignment));
        ASSERT_NE(info, nullptr);
        host.Clear();
        SEEvent event{};
        event.time_stamp = host.sample_clock;
        event.event_type = 21;
        // process_function points to a slot that holds the routine's address, so it is read
        // through once more; the event carries the address of the routine itself.
        event.ptr_value = *static_cast<void* const*>(info->process_function);
        const uint32_t event_arguments[] = {Word(record->object), Word(&event)};
        Call(reinterpret_cast<const void*>(record->event_entry), event_arguments, misalignment);
        // The idle call is the one the process routine makes when called directly in the test
        // above, so finding it shows that the routine ran inside the event call.
        EXPECT_EQ(host.Opcodes(), (std::vector<int32_t>{HOST_GET_SAMPLE_CLOCK, HOST_PROCESS_IDLE}))
            << "misalignment " << misalignment;
        EXPECT_EQ(Dispatch(record, 1, 0, 0, nullptr, 0.0f, misalignment), 1);
    }
}

// The kit's operator new aligns a block for any object of its size (the
// largest power of two that divides the size, up to 16), and the compiler
// assumes no more of an object than its type's alignment, which divides its
// size (tests/frame/allocation_tests.cpp holds the rule). Every object the
// library makes holds the 32-bit words of its record, which a host reads:
// aligned to 4 at the least.
TEST_F(LibraryTest, ObjectsAreAlignedForTheWordsOfTheirRecords) {
    std::vector<void*> records;
    // The 64 objects stay alive until the loop ends, so the heap has to give 64 different
    // addresses instead of handing the same block out again.
    for (int n = 0; n < 32; ++n) {
        auto* processing = static_cast<SEModStruct*>(Make(0, SE_OBJECT_PROCESSING));
        auto* editor = static_cast<SEGuiStruct*>(Make(0, SE_OBJECT_EDITOR));
        ASSERT_NE(processing, nullptr);
        ASSERT_NE(editor, nullptr);
        EXPECT_EQ(Word(processing->object) % alignof(uint32_t), 0u) << "processing object " << n;
        EXPECT_EQ(Word(editor->object) % alignof(uint32_t), 0u) << "editor object " << n;
        records.push_back(processing);
        records.push_back(editor);
    }
    // Records were stored in pairs, processing at even places and editor at odd ones, so steps of
    // 2 give the type needed for each cast.
    for (size_t n = 0; n < records.size(); n += 2) {
        EXPECT_EQ(Dispatch(static_cast<SEModStruct*>(records[n]), 1, 0, 0, nullptr, 0.0f, 4), 1);
        EXPECT_EQ(Dispatch(static_cast<SEGuiStruct*>(records[n + 1]), 1, 0, 4), 1);
    }
}

TEST(LibraryStatus, OutputAlreadyHoldsItsValueWhenTheHostHearsOfIt) {
    LoadedLibrary library;
    ASSERT_TRUE(library.Usable());
    RecordingHost host;
    LibrarySequencer sequencer(library, host);
    ASSERT_TRUE(sequencer.Describe());
    // Three announcements are expected, with the value readable during each: 0, then 20, then 30.
    // An object that announced first and stored afterwards would show the earlier value.
    EXPECT_EQ(OutputAtEachStatus(sequencer, host), (std::vector<float>{0.0f, 20.0f, 30.0f}));
}

TEST_F(LibraryTest, TheEditorObjectRegistersAndWithdraws) {
    for (uint32_t misalignment : kMisalignments) {
        host.Clear();
        auto* record = static_cast<SEGuiStruct*>(Make(0, 2, misalignment));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->host_value, host.HostValue());
        // Opcode 0 registers with index 1, opcode 10 is answered without a callback, and opcode 1
        // registers with index 0, which is the withdrawal. Hence two callbacks for three calls.
        EXPECT_EQ(Dispatch(record, 0, 1, misalignment), 0);
        EXPECT_EQ(Dispatch(record, 10, 0, misalignment), 0);
        EXPECT_EQ(Dispatch(record, 1, 0, misalignment), 1);
        ASSERT_EQ(host.calls.size(), 2u);
        EXPECT_EQ(host.calls[0].opcode, HOST_GUI_REGISTER);
        EXPECT_EQ(host.calls[0].index, 1);
        EXPECT_EQ(host.calls[1].opcode, HOST_GUI_REGISTER);
        EXPECT_EQ(host.calls[1].index, 0);
    }
}

// ---------------------------------------------------------------------------
// The file's own facts, read from its PE headers.

struct PeFacts {
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    std::map<std::string, uint32_t> exports;  // name -> ordinal
    // Counts the entries of the address table, so an export without a name is included although
    // the map above cannot show it.
    uint32_t exported_functions = 0;
    std::vector<std::string> imports;
    uint32_t delay_imports_size = 0;
};

// Works on the bytes on disk, not on a loaded image, so addresses in the headers must be turned
// into file offsets first. The header pointers point into the local buffer, and what goes into
// PeFacts is copied out of it. When the function returns early, machine stays 0.
PeFacts ReadPe(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    PeFacts facts;
    if (bytes.size() < sizeof(IMAGE_DOS_HEADER)) {
        return facts;
    }
    auto at = [&](size_t offset) { return bytes.data() + offset; };
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(at(0));
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(at(dos->e_lfanew));
    if (nt->Signature != IMAGE_NT_SIGNATURE) {
        return facts;
    }
    facts.machine = nt->FileHeader.Machine;
    facts.characteristics = nt->FileHeader.Characteristics;
    const auto* sections = IMAGE_FIRST_SECTION(nt);
    // Turns an address relative to the loaded image into a file offset, through the section that
    // holds it. With a section at 0x1000 whose data starts at 0x400 in the file, 0x1010 becomes
    // 0x410. The result is 0 when no section holds the address.
    auto offset_of = [&](uint32_t rva) -> size_t {
        for (int s = 0; s < nt->FileHeader.NumberOfSections; ++s) {
            const uint32_t size = std::max(sections[s].Misc.VirtualSize, sections[s].SizeOfRawData);
            if (rva >= sections[s].VirtualAddress && rva < sections[s].VirtualAddress + size) {
                return sections[s].PointerToRawData + (rva - sections[s].VirtualAddress);
            }
        }
        return 0;
    };
    const IMAGE_DATA_DIRECTORY* directories = nt->OptionalHeader.DataDirectory;

    if (directories[IMAGE_DIRECTORY_ENTRY_EXPORT].Size != 0) {
        const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(
            at(offset_of(directories[IMAGE_DIRECTORY_ENTRY_EXPORT].VirtualAddress)));
        facts.exported_functions = exports->NumberOfFunctions;
        const auto* names = reinterpret_cast<const uint32_t*>(at(offset_of(exports->AddressOfNames)));
        const auto* ordinals = reinterpret_cast<const uint16_t*>(at(offset_of(exports->AddressOfNameOrdinals)));
        // Names and ordinals are parallel arrays. An entry of the second is an index into the
        // address table, counted from 0, so the base is added: base 1 and index 0 give ordinal 1.
        for (uint32_t n = 0; n < exports->NumberOfNames; ++n) {
            facts.exports[at(offset_of(names[n]))] = exports->Base + ordinals[n];
        }
    }
    // The import table has no count; a descriptor with a zero name ends it.
    for (const auto* import = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(
             at(offset_of(directories[IMAGE_DIRECTORY_ENTRY_IMPORT].VirtualAddress)));
         import->Name != 0; ++import) {
        facts.imports.emplace_back(at(offset_of(import->Name)));
    }
    facts.delay_imports_size = directories[IMAGE_DIRECTORY_ENTRY_DELAY_IMPORT].Size;
    return facts;
}

// Import names keep whatever case the linker wrote, and the list they are held against is lower
// case. The unsigned char parameter matters because std::tolower is undefined for most negative
// values.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The example module on the kit (examples/gain), as a host drives it: its
// output stream is its input stream times its gain, in every block, whatever
// MXCSR the host runs with.
TEST(ExampleGain, EveryBlockIsTheInputTimesTheGain) {
    LoadedLibrary library(LibraryPath("gain.sem"));
    ASSERT_TRUE(library.Usable()) << LibraryPath("gain.sem");
    RecordingHost host;
    constexpr int32_t kBlock = 16;
    float input[kBlock];
    float output[kBlock] = {};
    host.pin_count = 3;
    // Answers with a pin's buffer: pin 0 reads input, pin 2 writes output, and pin 1, the gain,
    // has no stream and gets null. The address fits an int32_t because the program is 32-bit.
    host.pin_buffer = [&](int32_t pin) {
        return static_cast<int32_t>(reinterpret_cast<uintptr_t>(pin == 0 ? input : pin == 2 ? output : nullptr));
    };
    auto* record = static_cast<SEModStruct*>(
        library.Make(0, SE_OBJECT_PROCESSING, &RecordingHost::Callback, host.HostValue()));
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->dispatch_entry(record, MOD_SET_BLOCK_SIZE, 0, kBlock, nullptr, 0.0f), 0);
    SEPinProperties gain_pin{};
    ASSERT_EQ(record->dispatch_entry(record, MOD_DESCRIBE_PIN, 1, 0, &gain_pin, 0.0f), 1);
    ASSERT_EQ(gain_pin.datatype, DT_FLOAT);
    EXPECT_EQ(record->dispatch_entry(record, MOD_OPEN, 0, 0, nullptr, 0.0f), 0);
    // 0x1F80 is the processor's default: exceptions masked, rounding to nearest. 0x9FC0 adds
    // flush-to-zero (0x8000) and denormals-are-zero (0x0040). The last value clears 0x0200, the
    // mask of the divide-by-zero exception.
    const struct {
        float gain;
        uint32_t host_mxcsr;
    } cases[] = {{1.0f, 0x1F80}, {0.5f, 0x1F80}, {-2.0f, 0x9FC0}, {0.0f, 0x1F80 & ~0x0200u}};
    for (const auto& block : cases) {
        *static_cast<float*>(gain_pin.variable) = block.gain;
        SEEvent change = StatusEvent(host.sample_clock, 1, ST_ONE_OFF);
        record->event_entry(record->object, &change);
        // Sample 3 is 9e-39, below the smallest normal float of about 1.18e-38. In the block with
        // gain -2 and 0x9FC0, a product taken in the host's mode would be 0, while about -1.8e-38
        // is expected.
        for (int32_t i = 0; i < kBlock; ++i) {
            // Subnormal samples among them, which a host's flush-to-zero and
            // denormals-are-zero would change.
            input[i] = i % 4 == 3 ? 3e-39f * static_cast<float>(i) : 0.25f * static_cast<float>(i) - 1.0f;
        }
        // The host's value is in force around the process call alone. It is read back before the
        // test's own value is restored, so the expected products further down are computed with
        // the test's settings.
        const uint32_t mxcsr = _mm_getcsr();
        _mm_setcsr(block.host_mxcsr);
        record->process_entry(record->object);
        const uint32_t after = _mm_getcsr();
        _mm_setcsr(mxcsr);
        EXPECT_EQ(after, block.host_mxcsr) << "the host's MXCSR, flags included, is given back";
        for (int32_t i = 0; i < kBlock; ++i) {
            EXPECT_EQ(output[i], input[i] * block.gain) << "gain " << block.gain << ", sample " << i;
        }
    }
    EXPECT_EQ(record->dispatch_entry(record, MOD_CLOSE, 0, 0, nullptr, 0.0f), 1);
}

TEST(LibraryFile, IsA32BitDllWithTwoExportsThatImportsOnlyWindowsDlls) {
    const PeFacts facts = ReadPe(LibraryPath());
    EXPECT_EQ(facts.machine, IMAGE_FILE_MACHINE_I386);
    EXPECT_NE(facts.characteristics & IMAGE_FILE_DLL, 0);
    EXPECT_EQ(facts.exports, (std::map<std::string, uint32_t>{{"getModuleProperties", 1}, {"makeModule", 2}}));
    // The map fixes names and ordinals; this count then rules out a further export that has no
    // name.
    EXPECT_EQ(facts.exported_functions, 2u);

    const std::vector<std::string> system_dlls = {"kernel32.dll", "msvcrt.dll", "user32.dll", "advapi32.dll",
                                                  "ntdll.dll"};
    EXPECT_FALSE(facts.imports.empty());
    for (const std::string& dll : facts.imports) {
        EXPECT_NE(std::find(system_dlls.begin(), system_dlls.end(), Lower(dll)), system_dlls.end())
            << dll << " is not a Windows system DLL";
    }
    // Delay-loaded DLLs stand in a table of their own, so the loop above would not see them.
    EXPECT_EQ(facts.delay_imports_size, 0u);
    std::string list;
    for (const std::string& dll : facts.imports) {
        list += " " + dll;
    }
    std::printf("qk_lumo.sem imports:%s\n", list.c_str());
}

// A file's version strings as Explorer finds them: through the language and
// code page pairs of \VarFileInfo\Translation, the first pair naming the
// StringFileInfo block to read.
std::string VersionText(const std::vector<char>& info, const char* name) {
    void* pairs = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(info.data(), "\\VarFileInfo\\Translation", &pairs, &length) || pairs == nullptr ||
        length < 2 * sizeof(WORD)) {
        return "(no translation)";
    }
    const WORD* translation = static_cast<const WORD*>(pairs);
    char path[128];
    // Both numbers are written as four hex digits: language 0x0409 with code page 0x04B0 gives the
    // block name 040904b0.
    std::snprintf(path, sizeof path, "\\StringFileInfo\\%04x%04x\\%s", translation[0], translation[1], name);
    char* value = nullptr;
    if (!VerQueryValueA(info.data(), path, reinterpret_cast<void**>(&value), &length) || value == nullptr) {
        return "";
    }
    return std::string(value);
}

// Each DWORD holds two 16-bit numbers, the upper one first: 0x00010002 and 0x00030000 give
// 1.2.3.0.
std::string VersionNumbers(DWORD most, DWORD least) {
    char numbers[32];
    std::snprintf(numbers, sizeof numbers, "%u.%u.%u.%u", HIWORD(most), LOWORD(most), HIWORD(least), LOWORD(least));
    return numbers;
}

// Our library and the kit's example, whose resource se_add_module writes.
TEST(LibraryFile, CarriesTheBuildsVersionAndProductName) {
    const struct {
        const char* file;
        const char* product;
        const char* version;
    } libraries[] = {{"qk_lumo.sem", "qk_Lumo", LUMO_VERSION}, {"gain.sem", "gain", "1.0.0"}};
    for (const auto& library : libraries) {
        SCOPED_TRACE(library.file);
        DWORD ignored = 0;
        const DWORD size = GetFileVersionInfoSizeA(LibraryPath(library.file).c_str(), &ignored);
        ASSERT_GT(size, 0u) << "no version resource";
        std::vector<char> info(size);
        ASSERT_TRUE(GetFileVersionInfoA(LibraryPath(library.file).c_str(), 0, size, info.data()));
        EXPECT_EQ(VersionText(info, "ProductName"), library.product);
        EXPECT_EQ(VersionText(info, "FileVersion"), library.version);
        EXPECT_EQ(VersionText(info, "ProductVersion"), library.version);
        EXPECT_EQ(VersionText(info, "OriginalFilename"), library.file);
        EXPECT_FALSE(VersionText(info, "FileDescription").empty());
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT length = 0;
        ASSERT_TRUE(VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
        ASSERT_GE(length, sizeof *fixed);
        EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
        // The version strings have three numbers and the fixed block four, so 1.0.0 must stand
        // there as 1.0.0.0.
        const std::string four_numbers = std::string(library.version) + ".0";
        EXPECT_EQ(VersionNumbers(fixed->dwFileVersionMS, fixed->dwFileVersionLS), four_numbers);
        EXPECT_EQ(VersionNumbers(fixed->dwProductVersionMS, fixed->dwProductVersionLS), four_numbers);
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    }
}

TEST(LibraryFile, StaysWithin64KiB) {
    // Opened at its end, so tellg gives the size. For a file that did not open tellg gives -1,
    // which the check for more than 0 catches. Exactly 65536 bytes still pass.
    std::ifstream file(LibraryPath(), std::ios::binary | std::ios::ate);
    const auto size = static_cast<long long>(file.tellg());
    EXPECT_GT(size, 0);
    EXPECT_LE(size, 64 * 1024);
    std::printf("qk_lumo.sem: %lld bytes\n", size);
}

}  // namespace
