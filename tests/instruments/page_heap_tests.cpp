// The page heap as the checker uses it: blocks that end where their pages
// end, freed blocks that fault and are not handed out again, and misuse
// named with the routine, the size and the places; and, through the import
// table of a built fixture module, every heap family on it, with blocks from
// before it was on (or while it pauses) freed where they came from.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <regex>
#include <stdexcept>
#include <string>
#include <vector>

#include "ChildScenarios.h"
#include "ImportWatcher.h"
#include "LoadedLibrary.h"
#include "PageHeap.h"

using namespace instruments; using namespace hostlib; using namespace test_support; 

namespace {

// The misuse handler of these tests: the line, thrown before the process
// would end.
struct Misuse : std::runtime_error {
    using std::runtime_error::runtime_error;
};
void Throw(const char* line) { throw Misuse(line); }

bool Readable(const void* address) {
    MEMORY_BASIC_INFORMATION region;
    return VirtualQuery(address, &region, sizeof region) == sizeof region && region.State == MEM_COMMIT &&
           (region.Protect & (PAGE_NOACCESS | PAGE_GUARD)) == 0;
}

const PageHeap::Routine kMalloc{"malloc", "msvcrt.dll"};
const PageHeap::Routine kFree{"free", "msvcrt.dll"};

std::string MisuseOf(void (*misuse)()) {
    try {
        misuse();
    } catch (const Misuse& found) {
        return found.what();
    }
    return "";
}

class PageHeapTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(PageHeap::Enable());
        PageHeap::OnMisuse(&Throw);
    }
};

TEST_F(PageHeapTest, EndsABlockWhereItsPagesEndAndFreedBlocksFault) {
    struct Case {
        size_t size;
        size_t alignment;
        size_t to_page_end;  // bytes from the block's end to its page's end
    };
    for (const Case& c : {Case{24, 8, 0}, Case{13, 8, 3}, Case{13, 1, 0}, Case{4096, 16, 0}, Case{0, 8, 7},
                          Case{100, 64, 28}}) {
        auto* block = static_cast<unsigned char*>(PageHeap::Allocate(c.size, c.alignment, kMalloc, 0));
        ASSERT_NE(block, nullptr) << c.size;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % c.alignment, 0u) << c.size;
        const unsigned char* end = block + std::max<size_t>(c.size, 1) + c.to_page_end;
        EXPECT_EQ(reinterpret_cast<uintptr_t>(end) % 4096, 0u) << c.size;
        EXPECT_FALSE(Readable(end)) << c.size << ": the page after it";
        for (size_t i = 0; i < c.size; ++i) {
            ASSERT_EQ(block[i], 0) << c.size;
            block[i] = 0x5A;
        }
        EXPECT_TRUE(PageHeap::Owns(block));
        EXPECT_EQ(PageHeap::Size(block, kMalloc, 0), c.size);
        PageHeap::Free(block, kFree, 0);
        EXPECT_FALSE(Readable(block)) << c.size << ": freed";
    }
}

TEST_F(PageHeapTest, HandsNoFreedBlockOutAgain) {
    std::vector<void*> freed;
    for (int i = 0; i < 200; ++i) {
        void* block = PageHeap::Allocate(32, 8, kMalloc, 0);
        ASSERT_NE(block, nullptr);
        for (void* earlier : freed) {
            ASSERT_NE(block, earlier) << "block " << i;
        }
        freed.push_back(block);
        PageHeap::Free(block, kFree, 0);
    }
}

// Past its 256 MB the page heap hands the oldest freed pages out again, and
// never a live block's.
TEST_F(PageHeapTest, ReusesOnlyFreedPagesWhenItsAddressesRunOut) {
    struct Live {
        unsigned char* block;
        size_t size;
        unsigned char mark;
    };
    std::vector<Live> live;
    uint32_t random = 12345;
    auto next = [&random] { return random = random * 1664525u + 1013904223u; };
    for (int i = 0; i < 40000; ++i) {  // some 80,000 pages: the arena's 65,536 wrap
        const size_t size = 1 + next() % 6000;
        auto* block = static_cast<unsigned char*>(PageHeap::Allocate(size, 8, kMalloc, 0));
        ASSERT_NE(block, nullptr) << "allocation " << i;
        for (const Live& other : live) {
            ASSERT_TRUE(block + size <= other.block || block >= other.block + other.size) << "allocation " << i;
        }
        const auto mark = static_cast<unsigned char>(i);
        std::memset(block, mark, size);
        live.push_back({block, size, mark});
        if (live.size() > 100) {
            const size_t gone = next() % live.size();
            for (size_t b = 0; b < live[gone].size; ++b) {
                ASSERT_EQ(live[gone].block[b], live[gone].mark) << "allocation " << i;
            }
            PageHeap::Free(live[gone].block, kFree, 0);
            live.erase(live.begin() + static_cast<ptrdiff_t>(gone));
        }
    }
    for (const Live& block : live) {
        PageHeap::Free(block.block, kFree, 0);
    }
}

TEST_F(PageHeapTest, MovesABlockWithItsBytesAndTheOldOneFaults) {
    auto* block = static_cast<char*>(PageHeap::Allocate(5, 8, kMalloc, 0));
    std::memcpy(block, "abcde", 5);
    for (size_t size : {5000u, 3u, 1u}) {
        auto* moved = static_cast<char*>(PageHeap::Reallocate(block, size, 8, {"realloc", "msvcrt.dll"}, 0));
        ASSERT_NE(moved, nullptr);
        EXPECT_EQ(std::string(moved, std::min<size_t>(size, 3)), std::string("abc", std::min<size_t>(size, 3)));
        EXPECT_EQ(PageHeap::Size(moved, kMalloc, 0), size);
        EXPECT_FALSE(Readable(block)) << "the old block, after a move to " << size << " bytes";
        block = moved;
    }
    PageHeap::Free(block, kFree, 0);
}

TEST_F(PageHeapTest, NamesEachMisuseWithTheRoutineTheSizeAndThePlaces) {
    const std::string place = "0x[0-9A-F]{8}";
    const struct {
        void (*misuse)();
        const char* line;
    } cases[] = {
        {[] {
             void* block = PageHeap::Allocate(24, 8, kMalloc, 0x1234);
             PageHeap::Free(block, kFree, 0x1240);
             PageHeap::Free(block, kFree, 0x1250);
         },
         "^a double free \\(0xC0000374\\) at 0x00001250 \\(0x00001250\\): free \\(msvcrt.dll\\) of a block of 24 "
         "bytes from malloc \\(msvcrt.dll\\), allocated at 0x00001234, freed by free \\(msvcrt.dll\\) at 0x00001240$"},
        {[] {
             auto* block = static_cast<char*>(PageHeap::Allocate(24, 8, kMalloc, 0x1234));
             PageHeap::Free(block + 8, kFree, 0x1250);
         },
         "^a free of no block's start .*: free \\(msvcrt.dll\\) of 0x[0-9A-F]{8}, 8 bytes into a block of 24 bytes "
         "from malloc \\(msvcrt.dll\\), allocated at 0x00001234$"},
        {[] {
             auto* block = static_cast<char*>(PageHeap::Allocate(13, 8, kMalloc, 0x1234));
             block[13] = 1;  // within the block's last eight bytes: no fault, found at free
             PageHeap::Free(block, kFree, 0x1250);
         },
         "^a write past the end of a block .*: free \\(msvcrt.dll\\) found 1 byte\\(s\\) past the end of a block of 13 "
         "bytes from malloc \\(msvcrt.dll\\), allocated at 0x00001234 changed"},
        {[] {
             auto* block = static_cast<char*>(PageHeap::Allocate(24, 8, kMalloc, 0x1234));
             block[-3] = 1;  // in the same page, before the block: no fault, found at free
             PageHeap::Free(block, kFree, 0x1250);
         },
         "^a write before a block .*: free \\(msvcrt.dll\\) found 3 byte\\(s\\) before a block of 24 bytes from malloc "
         "\\(msvcrt.dll\\), allocated at 0x00001234 changed"},
        {[] {
             void* block = PageHeap::Allocate(24, 8, kMalloc, 0x1234);
             PageHeap::Free(block, kFree, 0x1240);
             (void)PageHeap::Size(block, {"_msize", "msvcrt.dll"}, 0x1250);
         },
         "^a use after free .*: _msize \\(msvcrt.dll\\) asked the size of a block of 24 bytes"},
    };
    for (const auto& c : cases) {
        const std::string line = MisuseOf(c.misuse);
        EXPECT_TRUE(std::regex_search(line, std::regex(c.line))) << line;
    }
    (void)place;
}

TEST_F(PageHeapTest, DescribesAnOverrunAndAUseAfterFreeForACrashReport) {
    auto* block = static_cast<unsigned char*>(PageHeap::Allocate(64, 8, kMalloc, 0x1234));
    char text[512];
    PageHeap::Describe(reinterpret_cast<uintptr_t>(block + 64), text, sizeof text);
    EXPECT_STREQ(text, "a heap overrun at byte 64 of a block of 64 bytes from malloc (msvcrt.dll), allocated at "
                       "0x00001234");
    PageHeap::Free(block, kFree, 0x1240);
    PageHeap::Describe(reinterpret_cast<uintptr_t>(block + 3), text, sizeof text);
    EXPECT_STREQ(text, "a use after free: a block of 64 bytes from malloc (msvcrt.dll), allocated at 0x00001234, "
                       "freed by free (msvcrt.dll) at 0x00001240");
    PageHeap::Describe(reinterpret_cast<uintptr_t>(&text), text, sizeof text);
    EXPECT_STREQ(text, "");
}

// --child paged-heap FILE WHEN: one object of FILE's module 0 made and opened,
// three changes (each allocates and frees a copy) and closed, its imports
// watched; the page heap turned on after open (WHEN=after-open) or before
// make and paused for the changes (WHEN=paused-for-changes). Reports
// paged=N (blocks from the page heap) and live=N (blocks left).
int PagedHeap(const std::vector<std::string>& arguments) {
    LoadedLibrary library(LibraryPath(arguments.at(0).c_str()));
    if (!library.Usable()) {
        return 2;
    }
    const bool paused = arguments.at(1) == "paused-for-changes";
    ImportWatcher watcher(library.Handle());
    const size_t baseline = ImportWatcher::LiveBlocks();
    if (paused) {
        PageHeap::Enable();
    }
    {
        RecordingHost host;
        LibrarySequencer sequencer(library, host);
        if (sequencer.record == nullptr || !sequencer.Describe()) {
            return 3;
        }
        sequencer.Open();
        PageHeap::Enable();
        PageHeap::Pause(paused);
        for (int32_t index : {1, 2, 3}) {
            sequencer.Change("1,2,3", index);
        }
        PageHeap::Pause(false);
        sequencer.Close();
    }
    std::printf("paged=%u live=%d\n", static_cast<unsigned>(PageHeap::Blocks()),
                static_cast<int>(ImportWatcher::LiveBlocks() - baseline));
    return 0;
}
ChildScenario paged_heap("paged-heap", PagedHeap);

TEST(PageHeap, TakesEveryHeapFamilyAndFreesOlderBlocksWhereTheyCameFrom) {
    for (const char* file : {"fixture_allocates.sem", "fixture_allocates_ucrtbase.sem", "fixture_allocates_msvcr120.sem",
                             "fixture_allocates_heapalloc.sem", "fixture_allocates_local.sem",
                             "fixture_allocates_global.sem", "fixture_allocates_api_ms_win_core_heap.sem"}) {
        for (const char* when : {"after-open", "paused-for-changes"}) {
            const ChildResult child = RunScenario("paged-heap", {file, when});
            ASSERT_EQ(child.exit_code, 0u) << file << " " << when << ": " << child.output;
            EXPECT_EQ(ReportValue(child.output, "live"), "0") << file << " " << when << ": " << child.output;
            // After open: the three copies; paused: what make and open took.
            EXPECT_NE(ReportValue(child.output, "paged"), "0") << file << " " << when << ": " << child.output;
            if (std::string(when) == "after-open") {
                EXPECT_EQ(ReportValue(child.output, "paged"), "3") << file << ": " << child.output;
            }
        }
    }
}

}  // namespace
