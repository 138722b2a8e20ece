// The module library's allocation operators (sdk/SEAllocation.cpp), linked
// into this program in place of the runtime's: every form answers memory
// aligned as it promises, the nothrow forms answer null when they cannot
// allocate, and the plain forms end the process with a report instead.
// (That a block ends where the heap's block ends, for a page heap to catch
// a write past it, is tests/kit/kit_page_heap_tests.cpp's.)
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>



namespace {

// Keeps the compiler from removing a new/delete pair whose pointer is unused.
void* volatile sink;

void* Use(void* memory, std::size_t size) {
    if (memory != nullptr) {
        std::memset(memory, 0xA5, size);
    }
    sink = memory;
    return memory;
}

bool AlignedTo(const void* memory, std::size_t alignment) {
    return reinterpret_cast<uintptr_t>(memory) % alignment == 0;
}

constexpr std::size_t kDefault = __STDCPP_DEFAULT_NEW_ALIGNMENT__;
// More than the address space can give, whatever the heap holds; read at
// run time, so that the compiler does not warn of the size.
volatile std::size_t too_much = SIZE_MAX - 8;

// The plain and nothrow forms align a block for any object of its size: to
// the largest power of two that divides the size, up to the default
// alignment (16); the aligned forms to their alignment.
TEST(Allocation, EveryFormAnswersTheAlignmentItPromises) {
    const struct {
        std::size_t size;
        std::size_t alignment;  // of the plain forms
    } sizes[] = {{0, kDefault}, {1, 1}, {7, 1}, {8, 8}, {12, 4}, {24, 8}, {100, 4}, {4096, 16}, {44100, 4},
                 {48000, 16}, {100000, 16}};
    const std::size_t alignments[] = {1, 4, 8, 16, 32, 64, 4096};
    for (const auto& c : sizes) {
        const std::size_t size = c.size;
        for (int round = 0; round < 8; ++round) {  // the heap hands out blocks at any address it likes
            void* plain = Use(operator new(size), size);
            void* array = Use(operator new[](size), size);
            void* nothrow = Use(operator new(size, std::nothrow), size);
            void* nothrow_array = Use(operator new[](size, std::nothrow), size);
            for (void* memory : {plain, array, nothrow, nothrow_array}) {
                ASSERT_NE(memory, nullptr) << size;
                EXPECT_TRUE(AlignedTo(memory, c.alignment)) << "size " << size << " at " << memory;
            }
            operator delete(plain);
            operator delete[](array, size);
            operator delete(nothrow, std::nothrow);
            operator delete[](nothrow_array);
        }
        for (std::size_t alignment : alignments) {
            const std::align_val_t align{alignment};
            void* plain = Use(operator new(size, align), size);
            void* array = Use(operator new[](size, align), size);
            void* nothrow = Use(operator new(size, align, std::nothrow), size);
            void* nothrow_array = Use(operator new[](size, align, std::nothrow), size);
            for (void* memory : {plain, array, nothrow, nothrow_array}) {
                ASSERT_NE(memory, nullptr) << size << " aligned to " << alignment;
                EXPECT_TRUE(AlignedTo(memory, alignment)) << "size " << size << " aligned to " << alignment;
            }
            operator delete(plain, align);
            operator delete[](array, size, align);
            operator delete(nothrow, align, std::nothrow);
            operator delete[](nothrow_array, align);
        }
    }
}

struct alignas(64) Line {
    char bytes[64];
};

TEST(Allocation, NewOfAnOverAlignedTypeUsesTheAlignedForms) {
    for (int n = 0; n < 8; ++n) {
        Line* line = new (std::nothrow) Line;
        ASSERT_NE(line, nullptr);
        Use(line, sizeof *line);
        EXPECT_TRUE(AlignedTo(line, 64));
        delete line;
        Line* lines = new Line[3];
        Use(lines, sizeof(Line) * 3);
        EXPECT_TRUE(AlignedTo(lines, 64));
        delete[] lines;
    }
}

TEST(Allocation, NothrowFormsAnswerNullWhenTheyCannotAllocate) {
    EXPECT_EQ(Use(operator new(too_much, std::nothrow), 0), nullptr);
    EXPECT_EQ(Use(operator new[](too_much, std::nothrow), 0), nullptr);
    EXPECT_EQ(Use(operator new(too_much, std::align_val_t{64}, std::nothrow), 0), nullptr);
    EXPECT_EQ(Use(operator new[](too_much, std::align_val_t{64}, std::nothrow), 0), nullptr);
    EXPECT_EQ(Use(operator new(16, std::align_val_t{48}, std::nothrow), 0), nullptr) << "48 is no alignment";
}

TEST(AllocationDeathTest, PlainFormsEndTheProcessWithAReportWhenTheyCannotAllocate) {
    const char* report = "Assertion failed: out of memory: a plain operator new cannot answer null, file SEAllocation";
    EXPECT_DEATH(Use(operator new(too_much), 0), report);
    EXPECT_DEATH(Use(operator new[](too_much), 0), report);
    EXPECT_DEATH(Use(operator new(too_much, std::align_val_t{32}), 0), report);
    EXPECT_DEATH(Use(operator new[](too_much, std::align_val_t{32}), 0), report);
}

}  // namespace
