// The module library's allocation operators (sdk/SEAllocation.cpp), linked
// into this program in place of the runtime's: every form answers memory
// aligned as it promises, the nothrow forms answer null when they cannot
// allocate, and the plain forms end the process with a report instead.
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

TEST(Allocation, EveryFormAnswersTheAlignmentItPromises) {
    const std::size_t sizes[] = {0, 1, 7, 8, 24, 100, 4096, 100000};
    const std::size_t alignments[] = {4, 8, 16, 32, 64, 4096};
    for (std::size_t size : sizes) {
        for (int round = 0; round < 8; ++round) {  // the heap hands out blocks of either alignment
            void* plain = Use(operator new(size), size);
            void* array = Use(operator new[](size), size);
            void* nothrow = Use(operator new(size, std::nothrow), size);
            void* nothrow_array = Use(operator new[](size, std::nothrow), size);
            for (void* memory : {plain, array, nothrow, nothrow_array}) {
                ASSERT_NE(memory, nullptr) << size;
                EXPECT_TRUE(AlignedTo(memory, kDefault)) << "size " << size << " at " << memory;
            }
            operator delete(plain);
            operator delete[](array, size);
            operator delete(nothrow, std::nothrow);
            operator delete[](nothrow_array);
        }
        for (std::size_t alignment : alignments) {
            const std::align_val_t align{alignment};
            const std::size_t expected = alignment > kDefault ? alignment : kDefault;
            void* plain = Use(operator new(size, align), size);
            void* array = Use(operator new[](size, align), size);
            void* nothrow = Use(operator new(size, align, std::nothrow), size);
            void* nothrow_array = Use(operator new[](size, align, std::nothrow), size);
            for (void* memory : {plain, array, nothrow, nothrow_array}) {
                ASSERT_NE(memory, nullptr) << size << " aligned to " << alignment;
                EXPECT_TRUE(AlignedTo(memory, expected)) << "size " << size << " aligned to " << alignment;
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
