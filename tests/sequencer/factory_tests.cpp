// The two exports, as linked into the library.
#include <gtest/gtest.h>

#include <cstring>

#include "AllocationCounter.h"
#include "Module.h"
#include "ModuleIdentity.h"
#include "RecordingHost.h"
#include "SEModuleProperties.h"

using namespace hostlib; using namespace sequencer; using namespace test_support; 

namespace {

// Drives the two exported functions as a host would: getModuleProperties fills a record the caller
// owns, and makeModule returns a processing record for type 1 or an editor record for type 2.
// Property records start out filled with 0x5A, so a comparison shows which bytes a call wrote. A
// record that was made ends with opcode 1 through its own dispatcher, which answers 1, and is not
// used after that. The refusal and out-of-memory tests expect null and so have nothing to close.
SEModuleProperties Untouched() {
    SEModuleProperties properties;
    std::memset(&properties, 0x5A, sizeof properties);
    return properties;
}

TEST(GetModuleProperties, DescribesModuleZero) {
    // The extra word sits directly behind the record and carries the same fill, so a write that
    // runs past the end of the properties changes it.
    struct {
        SEModuleProperties properties;
        uint32_t after;
    } host_record{Untouched(), 0x5A5A5A5Au};
    EXPECT_EQ(getModuleProperties(0, &host_record.properties), 1);
    ExpectModuleZero(host_record.properties);
    EXPECT_EQ(host_record.after, 0x5A5A5A5Au) << "nothing beyond the 24 bytes";
}

TEST(GetModuleProperties, OtherNumbersOnlyGetTheInterfaceVersion) {
    for (int32_t number : {1, -1, 2, INT32_MIN}) {
        SEModuleProperties properties = Untouched();
        // The expected record is the same fill with only the version set. Comparing all bytes
        // therefore proves that the other fields were left alone, not merely that they hold
        // plausible values.
        SEModuleProperties expected = Untouched();
        expected.interface_version = 2230;
        EXPECT_EQ(getModuleProperties(number, &properties), 0) << number;
        EXPECT_EQ(std::memcmp(&properties, &expected, sizeof properties), 0) << number;
    }
}

TEST(MakeModule, FreshRecordsCarryTheInterfacesNumbers) {
    RecordingHost host;
    auto* processing = static_cast<SEModStruct*>(makeModule(0, 1, &RecordingHost::Callback, host.HostValue()));
    auto* editor = static_cast<SEGuiStruct*>(makeModule(0, 2, &RecordingHost::Callback, host.HostValue()));
    ASSERT_NE(processing, nullptr);
    ASSERT_NE(editor, nullptr);
    // Copying the words out checks what lies at offsets 0 and 4 of the record, whatever the struct
    // calls its fields there.
    uint32_t words[2];
    std::memcpy(words, processing, sizeof words);
    EXPECT_EQ(words[0], 0x5345504Cu);
    EXPECT_EQ(words[1], 1u);
    std::memcpy(words, editor, sizeof words);
    EXPECT_EQ(words[0], 0x5345504Du);
    EXPECT_EQ(words[1], 1u);
    // The dispatcher answers opcode 13 with an address carried in an integer, hence the cast
    // through uintptr_t. It is read before opcode 1 closes the object.
    const auto* info =
        reinterpret_cast<const uint32_t*>(static_cast<uintptr_t>(HostDispatch(processing, 13)));
    EXPECT_EQ(info[0], 1u);
    EXPECT_EQ(info[1], 8u);
    EXPECT_EQ(info[3], 1002u);
    SEModuleProperties properties{};
    EXPECT_EQ(getModuleProperties(0, &properties), 1);
    EXPECT_EQ(properties.interface_version, 2230);
    EXPECT_EQ(properties.flags, 0x200);
    EXPECT_EQ(properties.flags2, 0x100);
    EXPECT_EQ(HostDispatch(processing, 1), 1);
    EXPECT_EQ(editor->dispatch_entry(editor, 1, 0, 0, nullptr, 0.0f), 1);
}

TEST(MakeModule, MakesAProcessingAndAnEditorObject) {
    RecordingHost host;
    auto* processing = static_cast<SEModStruct*>(makeModule(0, 1, &RecordingHost::Callback, host.HostValue()));
    ASSERT_NE(processing, nullptr);
    EXPECT_EQ(processing->magic, 0x5345504Cu);
    EXPECT_EQ(processing->host_value, host.HostValue());
    auto* module = static_cast<SEModule_base*>(processing->object);
    SEPinProperties pin{};
    ASSERT_TRUE(module->DescribePin(1, &pin)) << "the sequencer's object";
    EXPECT_STREQ(pin.name, "ARRAY") << "the sequencer's object";
    // The link must hold both ways: the record points at the object, and the object names that
    // same record as its own.
    EXPECT_EQ(module->Record(), processing);
    auto* second = static_cast<SEModStruct*>(makeModule(0, 1, &RecordingHost::Callback, host.HostValue()));
    EXPECT_NE(second, processing);
    EXPECT_NE(second->object, processing->object);

    auto* editor = static_cast<SEGuiStruct*>(makeModule(0, 2, &RecordingHost::Callback, host.HostValue()));
    ASSERT_NE(editor, nullptr);
    EXPECT_EQ(editor->magic, 0x5345504Du);
    EXPECT_EQ(editor->host_value, host.HostValue());
    // This has to stand before the closing dispatches, because an editor calls the host when it is
    // destroyed.
    EXPECT_TRUE(host.calls.empty()) << "the factory does not call the host";

    EXPECT_EQ(processing->dispatch_entry(processing, 1, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(second->dispatch_entry(second, 1, 0, 0, nullptr, 0.0f), 1);
    EXPECT_EQ(editor->dispatch_entry(editor, 1, 0, 0, nullptr, 0.0f), 1);
}

TEST(MakeModule, AnythingElseIsNullAndAllocatesNothing) {
    const size_t before = allocation_counter::Allocations();
    // The first three pairs have a good number with a bad type, the last three a bad number with a
    // type that would otherwise be accepted.
    const struct {
        int32_t number;
        int32_t type;
    } refused[] = {{0, 0}, {0, 3}, {0, -1}, {1, 1}, {1, 2}, {-1, 1}};
    for (const auto& c : refused) {
        EXPECT_EQ(makeModule(c.number, c.type, &RecordingHost::Callback, nullptr), nullptr)
            << c.number << "/" << c.type;
    }
    EXPECT_EQ(allocation_counter::Allocations(), before);
}

TEST(MakeModule, OutOfMemoryGivesNull) {
    for (int32_t type : {1, 2}) {
        // Armed again for each type and directly before the call, so that the allocation that
        // fails is one made by makeModule.
        allocation_counter::FailNext();
        EXPECT_EQ(makeModule(0, type, &RecordingHost::Callback, nullptr), nullptr) << type;
    }
}

}  // namespace
