// Splitting the comma list (the list unit) and selecting an entry by index
// (through the module, as a host drives it).
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "EntryList.h"
#include "HardReadings.h"
#include "Reading.h"
#include "SequencerHost.h"

using namespace hostlib; using namespace sequencer; using namespace test_support; 

namespace {

// Tests the comma list at two levels: EntryList directly for the split, and an open sequencer for
// the value an index selects. Split comes first; Count and Entry then describe the latest text,
// with entries numbered from 1. Selected gives the place where the float reader starts and End the
// place where it must stop. Two limits shape the larger cases: 2047 bytes of text and 1024
// entries.
std::unique_ptr<EntryList> MakeList() { return std::make_unique<EntryList>(); }

std::vector<std::string> Entries(const EntryList& list) {
    std::vector<std::string> entries;
    for (int32_t k = 1; k <= list.Count(); ++k) {
        entries.emplace_back(list.Entry(k));
    }
    return entries;
}

// OUTPUT of an open sequencer for ARRAY `text` and INDEX `index`.
float ValueAt(const std::string& text, int32_t index) {
    SequencerHost sequencer;
    sequencer.Open();
    sequencer.Change(text.c_str(), index);
    return sequencer.Output();
}

// A text with n commas has n + 1 entries, so the empty text has one empty entry. Quotes,
// semicolons and blanks are ordinary characters: "a,b" in quotes still splits in two.
TEST(SplitList, EveryCommaSeparatesAndNothingIsTrimmed) {
    const struct {
        const char* text;
        std::vector<std::string> entries;
    } cases[] = {
        {"", {""}},
        {"7", {"7"}},
        {"1,2,3", {"1", "2", "3"}},
        {",5", {"", "5"}},
        {"5,", {"5", ""}},
        {"1,,3", {"1", "", "3"}},
        {",", {"", ""}},
        {" 2.5 , x", {" 2.5 ", " x"}},
        {"3,5", {"3", "5"}},
        {"\t1;2 ,\"a,b\"", {"\t1;2 ", "\"a", "b\""}},
    };
    // One list serves all cases, so each split also has to replace the entries of the case before
    // it.
    auto list = MakeList();
    for (const auto& c : cases) {
        list->Split(c.text);
        EXPECT_EQ(Entries(*list), c.entries) << '"' << c.text << '"';
        EXPECT_EQ(list->Entry(list->Count() + 1), "") << "entries past the count are empty";
    }
}

TEST(SplitList, ASecondSplitLeavesNothingOfTheFirst) {
    auto list = MakeList();
    list->Split("1,2,3");
    list->Split("9");
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(list->Entry(1), "9");
    EXPECT_EQ(list->Entry(2), "");
    EXPECT_EQ(list->Entry(3), "");
}

// Without any Split the object behaves as after splitting an empty text: one entry, which reads as
// zero.
TEST(SplitList, ANewObjectHoldsOnlyEmptyEntries) {
    auto list = MakeList();
    EXPECT_EQ(list->Entry(1), "");
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(reading::ReadFloatBits(list->Selected(1), list->End()), FloatBits(0.0f));
}

// Joins the copies with one comma fewer than there are entries: 1024 copies of "7" take 1024 +
// 1023 = 2047 bytes. A count below 1 still gives one entry.
std::string RepeatedList(int entries, const std::string& entry) {
    std::string text = entry;
    for (int i = 1; i < entries; ++i) {
        text += "," + entry;
    }
    return text;
}

TEST(SplitList, ATextThatFillsTheModelGivesExactly1024Entries) {
    const std::string text = RepeatedList(1024, "7");
    ASSERT_EQ(text.size(), 2047u);
    auto list = MakeList();
    list->Split(text);
    EXPECT_EQ(list->Count(), 1024);
    EXPECT_EQ(list->Entry(1024), "7");
    EXPECT_EQ(ValueAt(text, 1024), 7.0f);
    // All entries are 7, so this shows only that index 1025 lands on a filled entry; the next test
    // shows that it is the first.
    EXPECT_EQ(ValueAt(text, 1025), 7.0f);
}

TEST(SplitList, ExactlyOneCommaTooManyKeeps1024EntriesAndTheIndexWrapsOverThem) {
    const struct {
        std::string text;
        std::string entry_1024;
        float at_1025;  // entry 1 again
    } cases[] = {
        {"5" + std::string(1024, ',') + "9", "", 5.0f},  // 1025 entries in the text, the last one 9
        {std::string(1024, ','), "", 0.0f},
        {RepeatedList(1024, "1") + ",9", "1", 1.0f},  // 2049 bytes: the limit cuts the last two
    };
    auto list = MakeList();
    for (const auto& c : cases) {
        list->Split(c.text);
        EXPECT_EQ(list->Count(), 1024) << Shown(c.text);
        EXPECT_EQ(list->Entry(1024), c.entry_1024) << Shown(c.text);
        EXPECT_EQ(list->Entry(1025), "") << Shown(c.text);
        EXPECT_EQ(ValueAt(c.text, 1025), c.at_1025) << Shown(c.text);
        // 2049 is 2 * 1024 + 1, so it wraps twice and lands on entry 1. Were the 1025th entry
        // counted, the first text would give 9 at index 1025 and the empty entry 1024 at index
        // 2049.
        EXPECT_EQ(ValueAt(c.text, 2049), c.at_1025) << Shown(c.text);
    }
}

TEST(SplitList, BeyondTheModelTakesTheFirst2047BytesAndTheFirst1024Entries) {
    auto list = MakeList();

    std::string many = RepeatedList(1500, "1");  // 2999 bytes, 1499 commas
    // Entries stand at even offsets, so entry i + 1 becomes the last digit of i. Entry 1024 gets
    // 1023 % 10 = 3 and starts at offset 2046, the last byte within the limit. Entry 1 becomes 0
    // while those past 1024 stay 1, which tells wrapping apart from reading on.
    for (int i = 0; i < 1024; ++i) {
        many[2 * i] = static_cast<char>('0' + i % 10);
    }
    list->Split(many);
    EXPECT_EQ(list->Count(), 1024);
    EXPECT_EQ(list->Entry(1024), "3") << "the last entry ends at the next comma";
    EXPECT_EQ(ValueAt(many, 1025), 0.0f) << "wraps to entry 1";

    std::string long_entry(3000, '9');
    long_entry.replace(0, 2, "1.");
    list->Split(long_entry);
    EXPECT_EQ(list->Count(), 1);
    EXPECT_EQ(list->Entry(1).size(), 2047u);

    // The 5 is byte 2047 and the comma byte 2048, so the cut falls exactly between them.
    std::string cut = std::string(2046, ' ') + "5,6";
    list->Split(cut);
    EXPECT_EQ(list->Count(), 1) << "the comma lies beyond byte 2047";
    EXPECT_EQ(ValueAt(cut, 1), 5.0f);

    // The byte limit alone would leave 2047 commas and thus 2048 entries; here the entry limit
    // decides.
    std::string only_commas(5000, ',');
    list->Split(only_commas);
    EXPECT_EQ(list->Count(), 1024);
    EXPECT_EQ(list->Entry(1024), "");
}

// An index above zero selects entry (index - 1) % count + 1. For "60,62,64,67" at 6 that is 5 % 4
// + 1 = 2, hence 62. INT_MAX - 1 leaves 0 when divided by 3 and 2 when divided by 4, hence entry 1
// of three and entry 3 of four.
TEST(SelectValue, IndexesWrapAndZeroOrBelowMeanTheFirst) {
    const struct {
        const char* text;
        int32_t index;
        float value;
    } cases[] = {
        {"", 1, 0.0f},           {"", INT_MIN, 0.0f},        {"7", 1, 7.0f},
        {"7", 0, 7.0f},          {"7", -9, 7.0f},            {"7", INT_MAX, 7.0f},
        {"1,2,3", 1, 1.0f},      {"1,2,3", 3, 3.0f},         {"1,2,3", 4, 1.0f},
        {"1,2,3", 5, 2.0f},      {"1,2,3", 6, 3.0f},         {"1,2,3", 0, 1.0f},
        {"1,2,3", -1, 1.0f},     {"1,2,3", -7, 1.0f},        {"1,2,3", INT_MAX, 1.0f},
        {"1,2,3", INT_MIN, 1.0f}, {"1,2,3,4", INT_MAX, 3.0f}, {",5", 1, 0.0f},
        {",5", 2, 5.0f},         {"5,", 2, 0.0f},            {"1,,3", 2, 0.0f},
        {"1,,3", 3, 3.0f},       {" 2.5 , x", 1, 2.5f},      {" 2.5 , x", 2, 0.0f},
        {"3,5", 1, 3.0f},        {"3,5", 2, 5.0f},           {"1e3,-0.25", 1, 1000.0f},
        {"1e3,-0.25", 2, -0.25f}, {"0.1", 1, 0.1f},          {"60,62,64,67", 6, 62.0f},
        {"+4.5e-1x", 1, 0.45f},  {"-0", 1, -0.0f},
    };
    for (const auto& c : cases) {
        // Bits are compared because -0.0f == 0.0f holds as floats, and the "-0" case must keep its
        // sign.
        EXPECT_EQ(FloatBits(ValueAt(c.text, c.index)), FloatBits(c.value))
            << '"' << c.text << "\" at " << c.index;
    }
}

// 1e40 exceeds the largest float and 1e-50 is below half the smallest one. 16777217 is 2^24 + 1,
// halfway between two floats, and the tie goes to the even 16777216.
TEST(SelectValue, RoundsTheDoubleToTheNearestFloatAndOverflowsToInfinity) {
    const std::string text = "1e40,-1e40,1e-50,16777217,0.1";
    EXPECT_EQ(ValueAt(text, 1), INFINITY);
    EXPECT_EQ(ValueAt(text, 2), -INFINITY);
    EXPECT_EQ(ValueAt(text, 3), 0.0f);
    EXPECT_EQ(ValueAt(text, 4), 16777216.0f);
    EXPECT_EQ(FloatBits(ValueAt(text, 5)), 0x3DCCCCCDu);
}

// Selecting only reads: ending the chosen entry by writing into the stored text, for instance,
// would show up in the entries compared afterwards.
TEST(SelectValue, ChangesNeitherTheEntriesNorTheCount) {
    auto list = MakeList();
    list->Split("4,5");
    list->Selected(2);
    list->Selected(-3);
    EXPECT_EQ(Entries(*list), (std::vector<std::string>{"4", "5"}));
}

}  // namespace
