// The sequencer object end to end, driven only through its record.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "AllocationCounter.h"
#include "OutputAtStatus.h"
#include "SequencerHost.h"

using namespace hostlib; using namespace sequencer; using namespace test_support;

namespace {

// Each answer is written into a record pre-filled with 0x5A, so a field the module does not set
// still shows the marker. An index outside the table must be answered with 0 and leave every byte
// of the record as it was.
TEST(SequencerPins, TheTableDescribesIndexArrayAndOutput) {
    SequencerHost sequencer;
    const struct {
        const char* name;
        int32_t direction;
        int32_t datatype;
        const char* default_value;
    } expected[] = {{"INDEX", DR_IN, DT_INT, nullptr}, {"ARRAY", DR_IN, DT_TEXT, nullptr}, {"OUTPUT", DR_OUT, DT_FLOAT, "0"}};
    for (int32_t pin = 0; pin < 3; ++pin) {
        SEPinProperties properties;
        std::memset(&properties, 0x5A, sizeof properties);  // a marker in every field
        // A value unlike the marker, so the check on flags below tells the caller's own value from
        // the fill.
        properties.flags = 0x10;
        ASSERT_EQ(HostDispatch(sequencer.record, 6, pin, 0, &properties), 1);
        EXPECT_STREQ(properties.name, expected[pin].name);
        EXPECT_EQ(properties.direction, expected[pin].direction);
        EXPECT_EQ(properties.datatype, expected[pin].datatype);
        if (expected[pin].default_value != nullptr) {
            EXPECT_STREQ(properties.default_value, expected[pin].default_value);
        } else {
            // The filled pointer equals 0x5A5A5A5A only where a pointer is four bytes wide.
            EXPECT_EQ(reinterpret_cast<uintptr_t>(properties.default_value), 0x5A5A5A5Au)
                << expected[pin].name << " has no default: the field stays as the host left it";
        }
        EXPECT_EQ(properties.flags, 0x10) << "flags stay as the caller left them";
        EXPECT_EQ(properties.reserved1, 0x5A5A5A5A);
        EXPECT_EQ(properties.reserved2, 0x5A5A5A5A);
    }
    // A variable's address must lie in the half-open range from the object's first byte to just
    // before its end; one kept in a static or on the heap would fall outside it.
    const char* module_begin = reinterpret_cast<const char*>(&sequencer.module());
    for (void* variable : sequencer.variables) {
        const char* at = static_cast<const char*>(variable);
        EXPECT_TRUE(at >= module_begin && at < module_begin + sizeof(Module)) << "variables live in the object";
    }
    // 3 is the first index past the table. The negative ones would slip through a signed check
    // that tests only the upper bound.
    for (int32_t index : {3, 4, -1, INT_MIN, INT_MAX}) {
        SEPinProperties properties;
        std::memset(&properties, 0x5A, sizeof properties);
        const SEPinProperties before = properties;
        EXPECT_EQ(HostDispatch(sequencer.record, 6, index, 0, &properties), 0) << index;
        EXPECT_EQ(std::memcmp(&before, &properties, sizeof before), 0);
    }
}

TEST(SequencerOpen, InstallsItsRoutineBuildsPinsAndAnnouncesOutput) {
    SequencerHost sequencer;
    // Drops the calls recorded while the host was being built, so that the positions checked below
    // count from Open.
    sequencer.host.Clear();
    *static_cast<float*>(sequencer.variables[2]) = 9.0f;
    const SEProcessEntry before = sequencer.record->process_entry;
    sequencer.Open();
    // The list is compared whole, so both the order and the absence of other calls are checked.
    // ASSERT ends the test on a mismatch, which keeps calls[3] below within bounds.
    ASSERT_EQ(sequencer.host.Opcodes(), (std::vector<int32_t>{HOST_PROCESS_CHANGED, HOST_GET_PIN_COUNT,
                                                              HOST_GET_SAMPLE_CLOCK, HOST_PIN_STATUS}));
    const HostCall& status = sequencer.host.calls[3];
    EXPECT_EQ(status.index, 2);
    EXPECT_EQ(status.value, 2);
    // The pointer argument carries the sample clock as a plain number, not an address.
    EXPECT_EQ(status.ptr, reinterpret_cast<void*>(4410));
    EXPECT_EQ(status.opt, 0.0f);
    // The variable was set to 9 before Open, so reading 0 here shows that opening wrote it.
    EXPECT_EQ(sequencer.Output(), 0.0f);
    EXPECT_NE(sequencer.record->process_entry, before);

    sequencer.host.Clear();
    HostProcess(sequencer.record);
    ASSERT_EQ(sequencer.host.Opcodes(), std::vector<int32_t>{HOST_PROCESS_IDLE});
    EXPECT_EQ(sequencer.host.calls[0].index, 0);
    EXPECT_EQ(sequencer.host.calls[0].ptr, nullptr);

    sequencer.host.Clear();
    sequencer.Open();  // again: the routine is already installed
    EXPECT_EQ(sequencer.host.Count(HOST_PROCESS_CHANGED), 0u);
}

TEST(SequencerChange, EveryChangeSplitsSelectsAndAnnouncesOutputOnce) {
    SequencerHost sequencer;
    sequencer.Open();
    sequencer.host.Clear();
    sequencer.host.sample_clock = 8820;
    // Indexes past the end wrap around: with three entries, 5 gives (5 - 1) % 3 = 1, the second
    // entry, 20.
    sequencer.Change("10,20,30", 5);
    ASSERT_EQ(sequencer.host.Opcodes(),
              (std::vector<int32_t>{HOST_GET_SAMPLE_CLOCK, HOST_GET_SAMPLE_CLOCK, HOST_PIN_STATUS}));
    const HostCall& status = sequencer.host.calls[2];
    EXPECT_EQ(status.index, 2);
    EXPECT_EQ(status.value, 1);
    EXPECT_EQ(status.ptr, reinterpret_cast<void*>(8820));
    EXPECT_EQ(sequencer.Output(), 20.0f);
    EXPECT_EQ(sequencer.module().PinAt(1)->Status(), 0) << "status 1 is reset after the change";

    // Index 0 and the negative -3 both give the first entry rather than wrapping backwards.
    // INT_MAX gives 2147483646 % 3 = 0, again the first. The pin column shows that a change
    // announced on any of the three pins, OUTPUT's own included, selects again.
    const struct {
        int32_t index;
        int32_t pin;
        float output;
    } steps[] = {{5, 0, 20.0f}, {0, 0, 10.0f}, {-3, 1, 10.0f}, {3, 2, 30.0f}, {INT_MAX, 0, 10.0f}};
    for (const auto& step : steps) {
        sequencer.host.Clear();
        sequencer.Change("10,20,30", step.index, step.pin);
        EXPECT_EQ(sequencer.Output(), step.output) << "index " << step.index << " on pin " << step.pin;
        EXPECT_EQ(sequencer.host.Count(HOST_PIN_STATUS), 1u) << "sent even when OUTPUT did not change";
    }
}

TEST(SequencerChange, AnArrayTheHostHasNotStoredReadsAsEmpty) {
    SequencerHost sequencer;
    sequencer.Open();
    // A real list comes first, so that entries left over from it would show as 5 after the null
    // pointer.
    sequencer.Change("4,5", 2);
    EXPECT_EQ(sequencer.Output(), 5.0f);
    sequencer.host.Clear();
    sequencer.Change(nullptr, 2);
    EXPECT_EQ(sequencer.Output(), 0.0f) << "not the second entry of the last list";
    EXPECT_EQ(sequencer.host.Count(HOST_PIN_STATUS), 1u);
}

TEST(SequencerChange, ATextLongerThanTheBufferIsReadOnlyUpToIt) {
    SequencerHost sequencer;
    sequencer.Open();
    // Text ends exactly where the readable memory does: nothing past byte 2047
    // may be read, and the last byte before it is.
    std::unique_ptr<char[]> text(new char[2047]);
    std::memset(text.get(), '0', 2047);
    // The buffer holds "8,", then 2044 zeros, then "5": 2 + 2044 + 1 = 2047 bytes with no
    // terminating null, so the reader has to stop by its own count. If it stopped one byte early,
    // entry 2 would be all zeros and read as 0 instead of 5.
    text[0] = '8';
    text[1] = ',';
    text[2046] = '5';
    sequencer.Change(text.get(), 1);
    EXPECT_EQ(sequencer.Output(), 8.0f);
    sequencer.Change(text.get(), 2);
    EXPECT_EQ(sequencer.Output(), 5.0f) << "entry 2 is the 2045 bytes up to the limit";
}

// A host that holds fewer pins than the table: the pins it lacks do not
// exist. Without pin 2 OUTPUT cannot be announced, though its variable still
// takes the value; without pin 1 there is no ARRAY, which reads as empty, so
// OUTPUT is 0.
TEST(SequencerChange, WithFewerHostPinsNoStatusGoesToAPinThatDoesNotExist) {
    // With two pins, INDEX and ARRAY still work, so index 2 of "1,2" gives 2. With one pin, INDEX
    // is 2 but there is no list to select from.
    const struct {
        int32_t pin_count;
        float output;
    } cases[] = {{2, 2.0f}, {1, 0.0f}};
    for (const auto& c : cases) {
        SequencerHost sequencer(c.pin_count);
        sequencer.Open();
        EXPECT_EQ(sequencer.host.Count(HOST_PIN_STATUS), 0u) << c.pin_count << " pins";
        for (int32_t pin = 0; pin < 3; ++pin) {
            sequencer.host.Clear();
            sequencer.Change("1,2", 2, pin);
            EXPECT_EQ(sequencer.host.Count(HOST_PIN_STATUS), 0u) << c.pin_count << " pins, change on " << pin;
            // For a change on a pin the host lacks, only the absence of a status is checked, not
            // the value.
            if (pin < c.pin_count) {
                EXPECT_EQ(sequencer.Output(), c.output) << c.pin_count << " pins";
            }
        }
    }
}

TEST(SequencerOpen, WhenMemoryForThePinsRunsOutItAnswersAndCarriesOnWithoutThem) {
    SequencerHost sequencer;
    sequencer.host.Clear();
    // Armed after the host is built and right before Open, since the very next allocation uses the
    // failure up; one in between would leave opening untested.
    allocation_counter::FailNext();
    sequencer.Open();
    EXPECT_EQ(sequencer.host.Opcodes(),
              (std::vector<int32_t>{HOST_PROCESS_CHANGED, HOST_GET_PIN_COUNT, HOST_GET_SAMPLE_CLOCK}))
        << "no status for a pin that does not exist";

    sequencer.host.Clear();
    // Pin 3 lies outside the table even when memory is there; the others are missing only because
    // building them failed.
    for (int32_t pin : {0, 1, 2, 3}) {
        sequencer.Change("1,2", 2, pin);
    }
    HostProcess(sequencer.record);
    EXPECT_EQ(sequencer.host.Count(HOST_PIN_STATUS), 0u) << "status events are ignored";
    EXPECT_EQ(sequencer.host.Count(HOST_PROCESS_IDLE), 1u);

    sequencer.host.Clear();
    // Opening again has to build the pins that are still missing, and so announces OUTPUT this
    // time.
    sequencer.Open();  // memory is back
    EXPECT_EQ(sequencer.host.Count(HOST_PIN_STATUS), 1u);
    sequencer.Change("1,2", 2);
    EXPECT_EQ(sequencer.Output(), 2.0f);
}

// The expected values are those after each write. A module that announced first and wrote
// afterwards would be seen one step behind, with 0 in place of 20 and 20 in place of 30.
TEST(SequencerStatus, OutputAlreadyHoldsItsValueWhenTheHostHearsOfIt) {
    SequencerHost sequencer;
    EXPECT_EQ(OutputAtEachStatus(sequencer, sequencer.host), (std::vector<float>{0.0f, 20.0f, 30.0f}));
}

TEST(SequencerChange, ATextCutAtTheLimitReadsOnlyItsOwnBytes) {
    // The object's memory holds digits before it is made: a list whose end
    // were not kept would read them as more of the last entry.
    alignas(Module) unsigned char storage[sizeof(Module)];
    std::memset(storage, '9', sizeof storage);
    RecordingHost host;
    host.pin_count = 3;
    Module* module = new (storage) Module(&RecordingHost::Callback, host.HostValue());
    SEModStruct* record = module->Record();
    void* variables[3];
    // Without SequencerHost, the variables' addresses are fetched the way a host gets them, from
    // the pin properties.
    for (int32_t pin = 0; pin < 3; ++pin) {
        SEPinProperties properties{};
        HostDispatch(record, 6, pin, 0, &properties);
        variables[pin] = properties.variable;
    }
    HostDispatch(record, 0);
    // 2047 bytes are kept: "1,", spaces and "2.5" ending at the limit; the
    // text goes on with digits beyond it.
    std::string text = "1," + std::string(2042, ' ') + "2.5";
    // 2 bytes of "1,", 2042 spaces and 3 bytes of "2.5" make 2047. Reading on into the "5555"
    // would give 2.55555 instead of 2.5.
    ASSERT_EQ(text.size(), 2047u);
    text += "5555";
    *static_cast<const char**>(variables[1]) = text.c_str();
    *static_cast<int32_t*>(variables[0]) = 2;
    // The event comes after both variables are written, because the module reads them while it
    // handles the event.
    SEEvent event = StatusEvent(host.sample_clock, 0, 1);
    HostEvent(record, &event);
    EXPECT_EQ(*static_cast<float*>(variables[2]), 2.5f) << "entry 2 ends at the limit";
    // An object made by placement new needs its destructor called by hand; delete would try to
    // free memory on the stack.
    module->~Module();  // its storage is this test's
}

TEST(SequencerObjects, TwoObjectsChangedInTurnKeepToThemselves) {
    SequencerHost first;
    SequencerHost second;
    first.Open();
    second.Open();
    // 2002 bytes, so the list is not cut. Its second entry, 2000 ones, is far beyond the largest
    // double and reads as infinity.
    const std::string long_list = "7," + std::string(2000, '1');
    for (int32_t index = 1; index <= 4; ++index) {
        first.Change("1,2,3,4", index);
        // Index + 1 runs from 2 to 5 over two entries: 2 and 4 select the infinite one, while 3
        // and 5 wrap to the 7. That is why an even loop index expects 7.
        second.Change(long_list.c_str(), index + 1);
        EXPECT_EQ(first.Output(), static_cast<float>(index));
        first.Change("1,2,3,4", index, 0);  // again, after the other object's change
        EXPECT_EQ(first.Output(), static_cast<float>(index));
        EXPECT_EQ(second.Output(), index % 2 == 0 ? 7.0f : INFINITY) << index;
    }
}

// The statement runs in a child process, so the failed check ends that process and not the test
// program. Unlike the one and two pins above, a host with none is not tolerated.
TEST(SequencerDeath, OpeningWithoutPinsMeetsThePinArrayCheck) {
    EXPECT_DEATH(
        {
            SequencerHost sequencer(0);
            sequencer.Open();
        },
        AssertionReport("m_pins != 0", "SEModule_base", 150));
}

TEST(SequencerInputChange, AllocatesNothing) {
    SequencerHost sequencer;
    sequencer.Open();
    // Recorded calls are stored in the host's own list, whose growth could be counted as the
    // module's.
    sequencer.host.recording = false;
    const std::string within = "60,62,64,67,1e3,-0.25, 2.5 , x,,";
    const std::string long_entries(3000, '7');
    // Up to the 2047-byte limit this is "3" and 2046 commas, so 2047 entries, all but the first
    // empty.
    std::string many_commas(4000, ',');
    many_commas[0] = '3';
    const char* texts[] = {"", "7", within.c_str(), long_entries.c_str(), many_commas.c_str(), nullptr};

    // Taken only after the texts are built, since making these strings allocates too.
    const size_t before = allocation_counter::Allocations();
    for (const char* text : texts) {
        for (int32_t index : {INT_MIN, -1, 0, 1, 2, 5, 1024, 1025, INT_MAX}) {
            for (int32_t pin : {0, 1, 2}) {
                sequencer.Change(text, index, pin);
            }
        }
    }
    EXPECT_EQ(allocation_counter::Allocations(), before);
}

}  // namespace
