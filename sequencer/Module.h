// The list sequencer's processing object: on every status change it splits
// the ARRAY text at commas, selects the entry named by INDEX (1-based,
// wrapping) and publishes it as a float on OUTPUT.
//
// Made by makeModule (type 1) and driven by the host through the record of
// SEModule_base: pin descriptions and open from its dispatch entry, input
// changes from its event entry (in practice on the host's audio thread), one
// call at a time per object. Nothing on the change path allocates, locks,
// waits or depends on the host's C locale or floating-point state.
#pragma once

#include <string_view>

#include "SEModule_base.h"

class Module : public SEModule_base {
public:
    static constexpr int32_t MAX_ENTRIES = 1024;
    static constexpr int32_t LIST_BUFFER_SIZE = 2048;

    // Called by makeModule only; makes no host call.
    Module(SEAudioMasterCallback callback, void* host_value);
    // Reached through dispatcher opcode 1 only.
    ~Module() override;

    // The input change (through the event entry, after open): recomputes
    // OUTPUT from the current ARRAY and INDEX, whichever pin changed, and
    // sends status 1 on OUTPUT.
    void OnPinStatusChange(SEPin* pin) override;
    // Dispatcher opcode 0: installs ProcessIdle, builds the pins, sets OUTPUT
    // to 0 and sends status 2 on it.
    void Open() override;
    // Dispatcher opcode 6, and the frame's open: INDEX, ARRAY and OUTPUT for
    // table index 0, 1 and 2; false and nothing written for any other.
    bool DescribePin(int32_t index, SEPinProperties* properties) override;
    // The process routine, called by the host once per block after open:
    // one HOST_PROCESS_IDLE request.
    void SE_CDECL ProcessIdle();

    // Replaces the entries by those of the text: every comma separates,
    // nothing is trimmed. Takes at most the first LIST_BUFFER_SIZE - 1 bytes
    // and the first MAX_ENTRIES entries (the last ends at the next comma); a
    // list text holds no NUL, and one ends it. Called on every input change;
    // public for tests.
    void SplitList(std::string_view text);
    // The entry for a 1-based index, wrapping past the end, 0 and below
    // meaning the first, read as the classic Windows runtime's atof reads it
    // in the "C" locale (exponent letters e, E, d and D), correctly rounded,
    // and rounded to float; the bits of that float. Needs a split before it.
    uint32_t SelectValueBits(int32_t index) const;
    float SelectValue(int32_t index) const;

    int32_t EntryCount() const { return m_entry_count; }
    // Entry `number` (from 1) of the last split; empty beyond the count. For
    // tests and tools: it scans the list.
    std::string_view Entry(int32_t number) const;

private:
    // Copies and splits the text up to its first NUL or `limit` bytes,
    // whichever comes first.
    void Split(const char* text, size_t limit);
    // Where entry `number` (from 1, at most the count) starts in m_entries.
    size_t EntryStart(int32_t number) const;

    // Room on either side of the list for whole 16-byte blocks of the copy.
    static constexpr size_t kSlack = 16;

    int32_t m_index;
    float m_output;
    const char* m_array;
    // The entries of the last split, as the list text they came from: from
    // m_entries[kSlack] on, m_list_length bytes in which each comma ends an
    // entry.
    char m_entries[kSlack + LIST_BUFFER_SIZE + kSlack];
    int32_t m_list_length;
    int32_t m_entry_count;
};
