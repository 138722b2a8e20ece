// Splitting the comma list and selecting an entry by index.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "HardReadings.h"
#include "Module.h"
#include "RecordingHost.h"

namespace {

std::unique_ptr<Module> MakeModule() { return std::make_unique<Module>(nullptr, nullptr); }

std::vector<std::string> Entries(const Module& module) {
    std::vector<std::string> entries;
    for (int32_t k = 1; k <= module.EntryCount(); ++k) {
        entries.emplace_back(module.Entry(k));
    }
    return entries;
}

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
    auto module = MakeModule();
    for (const auto& c : cases) {
        module->SplitList(c.text);
        EXPECT_EQ(Entries(*module), c.entries) << '"' << c.text << '"';
        EXPECT_EQ(module->Entry(module->EntryCount() + 1), "") << "entries past the count are empty";
    }
}

TEST(SplitList, ASecondSplitLeavesNothingOfTheFirst) {
    auto module = MakeModule();
    module->SplitList("1,2,3");
    module->SplitList("9");
    EXPECT_EQ(module->EntryCount(), 1);
    EXPECT_EQ(module->Entry(1), "9");
    EXPECT_EQ(module->Entry(2), "");
    EXPECT_EQ(module->Entry(3), "");
}

TEST(SplitList, ANewObjectHoldsOnlyEmptyEntries) {
    auto module = MakeModule();
    EXPECT_EQ(module->Entry(1), "");
    EXPECT_EQ(FloatBits(module->SelectValue(1)), FloatBits(0.0f));
}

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
    auto module = MakeModule();
    module->SplitList(text);
    EXPECT_EQ(module->EntryCount(), 1024);
    EXPECT_EQ(module->Entry(1024), "7");
    EXPECT_EQ(module->SelectValue(1024), 7.0f);
    EXPECT_EQ(module->SelectValue(1025), 7.0f);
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
    auto module = MakeModule();
    for (const auto& c : cases) {
        module->SplitList(c.text);
        EXPECT_EQ(module->EntryCount(), 1024) << Shown(c.text);
        EXPECT_EQ(module->Entry(1024), c.entry_1024) << Shown(c.text);
        EXPECT_EQ(module->Entry(1025), "") << Shown(c.text);
        EXPECT_EQ(module->SelectValue(1025), c.at_1025) << Shown(c.text);
        EXPECT_EQ(module->SelectValue(2049), c.at_1025) << Shown(c.text);
    }
}

TEST(SplitList, BeyondTheModelTakesTheFirst2047BytesAndTheFirst1024Entries) {
    auto module = MakeModule();

    std::string many = RepeatedList(1500, "1");  // 2999 bytes, 1499 commas
    for (int i = 0; i < 1024; ++i) {
        many[2 * i] = static_cast<char>('0' + i % 10);
    }
    module->SplitList(many);
    EXPECT_EQ(module->EntryCount(), 1024);
    EXPECT_EQ(module->Entry(1024), "3") << "the last entry ends at the next comma";
    EXPECT_EQ(module->SelectValue(1025), 0.0f) << "wraps to entry 1";

    std::string long_entry(3000, '9');
    long_entry.replace(0, 2, "1.");
    module->SplitList(long_entry);
    EXPECT_EQ(module->EntryCount(), 1);
    EXPECT_EQ(module->Entry(1).size(), 2047u);

    std::string cut = std::string(2046, ' ') + "5,6";
    module->SplitList(cut);
    EXPECT_EQ(module->EntryCount(), 1) << "the comma lies beyond byte 2047";
    EXPECT_EQ(module->SelectValue(1), 5.0f);

    std::string only_commas(5000, ',');
    module->SplitList(only_commas);
    EXPECT_EQ(module->EntryCount(), 1024);
    EXPECT_EQ(module->Entry(1024), "");
}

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
    auto module = MakeModule();
    for (const auto& c : cases) {
        module->SplitList(c.text);
        EXPECT_EQ(FloatBits(module->SelectValue(c.index)), FloatBits(c.value))
            << '"' << c.text << "\" at " << c.index;
    }
}

TEST(SelectValue, RoundsTheDoubleToTheNearestFloatAndOverflowsToInfinity) {
    auto module = MakeModule();
    module->SplitList("1e40,-1e40,1e-50,16777217,0.1");
    EXPECT_EQ(module->SelectValue(1), INFINITY);
    EXPECT_EQ(module->SelectValue(2), -INFINITY);
    EXPECT_EQ(module->SelectValue(3), 0.0f);
    EXPECT_EQ(module->SelectValue(4), 16777216.0f);
    EXPECT_EQ(FloatBits(module->SelectValue(5)), 0x3DCCCCCDu);
}

TEST(SelectValue, ChangesNeitherTheEntriesNorTheCount) {
    auto module = MakeModule();
    module->SplitList("4,5");
    module->SelectValue(2);
    module->SelectValue(-3);
    EXPECT_EQ(Entries(*module), (std::vector<std::string>{"4", "5"}));
}

}  // namespace
