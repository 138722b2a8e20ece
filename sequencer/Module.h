// The list sequencer's processing object: on every status change it splits
// the ARRAY text at commas, selects the entry named by INDEX (1-based,
// wrapping) and publishes it as a float on OUTPUT.
#pragma once

#include <string_view>

#include "SEModule_base.h"

class Module : public SEModule_base {
public:
    static constexpr int32_t MAX_ENTRIES = 1024;
    static constexpr int32_t LIST_BUFFER_SIZE = 2048;

    Module(SEAudioMasterCallback callback, void* host_value);
    ~Module() override;

    void OnPinStatusChange(SEPin* pin) override;
    void Open() override;
    bool DescribePin(int32_t index, SEPinProperties* properties) override;
    void SE_CDECL ProcessIdle();

    // Replaces the entries by those of the text: every comma separates, nothing
    // is trimmed. Takes at most the first LIST_BUFFER_SIZE - 1 bytes and the
    // first MAX_ENTRIES entries; a list text holds no NUL, and one ends it.
    void SplitList(std::string_view text);
    // The entry for a 1-based index, wrapping past the end, 0 and below
    // meaning the first, converted with atof and rounded to float.
    float SelectValue(int32_t index) const;

    int32_t EntryCount() const { return m_entry_count; }
    // Entry `number` (from 1) of the last split; empty beyond the count.
    std::string_view Entry(int32_t number) const;

private:
    // Splits the text up to its first NUL or `limit` bytes, whichever comes first.
    void Split(const char* text, size_t limit);

    int32_t m_index;
    float m_output;
    const char* m_array;
    // The entries, stored as the list text with each separating comma
    // replaced by a NUL, and where each entry starts in it. Entry k spans
    // m_entry_starts[k - 1] up to the NUL before m_entry_starts[k].
    char m_entry_text[LIST_BUFFER_SIZE];
    uint16_t m_entry_starts[MAX_ENTRIES + 1];
    int32_t m_entry_count;
};
