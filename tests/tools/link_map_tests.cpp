// Function names from a GNU ld link map, as lumo_host check reads them for a
// crash inside a library whose map lies beside it.
#include "LinkMap.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

using namespace instruments;

namespace {

// A shortened map in the linker's own layout: a section of one function with
// its symbol, one whose long name puts its address on the next line and that
// has no symbol (a function local to its unit), a whole unit's .text with two
// symbols, and data, whose symbols are no code.
const char kMap[] =
    "Archive member included to satisfy reference by file (symbol)\n"
    "\n"
    "Linker script and memory map\n"
    "\n"
    "                0x10000000                        __image_base__ = 0x10000000\n"
    "                0x00001000                        __section_alignment__ = 0x1000\n"
    "LOAD CMakeFiles/m.dir/m.c.obj\n"
    "\n"
    ".text           0x10001000     0x2000\n"
    " *(.text)\n"
    " .text$CopyTitle\n"
    "                0x10001000       0x40 /tmp/cc.ltrans0.ltrans.o\n"
    "                0x10001000                CopyTitle\n"
    " .text$_ZN12_GLOBAL__N_14Gain7ProcessEv\n"
    "                0x10001040       0x60 /tmp/cc.ltrans0.ltrans.o\n"
    " .text          0x100010a0      0x100 /usr/lib/libmingwex.a(lib32_libmingwex_a-exp.o)\n"
    "                0x100010a0                exp\n"
    "                0x10001100                expf\n"
    " .text$empty    0x100011a0        0x0 /tmp/cc.ltrans0.ltrans.o\n"
    " *(.text.*)\n"
    "\n"
    ".data           0x10003000      0x200\n"
    " .data          0x10003000       0x10 /tmp/cc.ltrans0.ltrans.o\n"
    "                0x10003000                kIdentity\n";

std::string WriteMap(const std::string& name, const char* text) {
    const std::string path = testing::TempDir() + name;
    std::ofstream(path) << text;
    return path;
}

TEST(LinkMap, NamesTheFunctionAndTheOffsetInIt) {
    LinkMap map;
    ASSERT_TRUE(map.Read(WriteMap("names.map", kMap)));
    const struct {
        uint32_t offset;
        const char* expected;
    } cases[] = {
        {0x1000, "CopyTitle+0x0"},
        {0x1038, "CopyTitle+0x38"},
        {0x1050, "(anonymous namespace)::Gain::Process()+0x10"},  // no symbol: the section's own name
        {0x10a4, "exp+0x4"},
        {0x1180, "expf+0x80"},
        {0x11a0, ""},  // past the last section's end
        {0x0fff, ""},  // before the code
        {0x3000, ""},  // data is no function
    };
    for (const auto& c : cases) {
        EXPECT_EQ(map.FunctionAt(c.offset), c.expected) << "offset 0x" << std::hex << c.offset;
    }
}

TEST(LinkMap, ACrashTextGainsTheFunctionOnlyFromItsOwnLibrarysMap) {
    WriteMap("lib.map", kMap);
    const std::string library = testing::TempDir() + "lib.sem";
    const std::string crash = "an access violation (0xC0000005) at 0x22B81038 (lib.sem+0x1038), writing 0x00000000";
    EXPECT_EQ(WithFunctionName(crash, library),
              "an access violation (0xC0000005) at 0x22B81038 (lib.sem+0x1038, in CopyTitle+0x38), writing 0x00000000");
    const std::string elsewhere = "an access violation (0xC0000005) at 0x7B001038 (ntdll.dll+0x1038), reading 0x0";
    EXPECT_EQ(WithFunctionName(elsewhere, library), elsewhere);
    const std::string nowhere = "an access violation (0xC0000005) at 0x00001038 (in no module), reading 0x0";
    EXPECT_EQ(WithFunctionName(nowhere, library), nowhere);
    EXPECT_EQ(WithFunctionName(crash, testing::TempDir() + "no_map_here/lib.sem"), crash);
    LinkMap none;
    EXPECT_FALSE(none.Read(WriteMap("empty.map", "Linker script and memory map\n")));
}

}  // namespace
