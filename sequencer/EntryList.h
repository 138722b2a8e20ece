// The entries of the ARRAY text: a copy of the text in which every comma
// ends an entry, nothing trimmed. At most the first TEXT_LIMIT bytes and the
// first MAX_ENTRIES entries count (the last one kept ends at the next comma);
// a NUL ends the text.
//
// Held by the module, one per object, and used from its change path only:
// nothing here allocates, locks or calls into the C runtime. The copy keeps
// reading::kReadableAfter bytes of room after the list, so an entry can be
// read in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace sequencer {

class EntryList {
public:
    static constexpr int32_t MAX_ENTRIES = 1024;
    static constexpr size_t TEXT_LIMIT = 2047;

    // One empty entry.
    EntryList();

    // Replaces the entries by those of the text up to its first NUL or
    // `limit` (at most TEXT_LIMIT) bytes, whichever comes first. Only bytes
    // before those are read as the text, though the whole 16-byte blocks that
    // hold them are loaded (an aligned block never crosses a page).
    void Split(const char* text, size_t limit);
    // The same for a text without NUL, cut at TEXT_LIMIT bytes.
    void Split(std::string_view text);

    int32_t Count() const { return m_entry_count; }
    // Where the entry for a 1-based index starts, wrapping past the end, 0
    // and below meaning the first. The entry runs to its comma or to End().
    const char* Selected(int32_t index) const;
    // The end of the list, after which reading::kReadableAfter bytes can be
    // read.
    const char* End() const { return m_entries + kSlack + m_list_length; }
    // Entry `number` (from 1); empty beyond the count. It scans the list.
    std::string_view Entry(int32_t number) const;

private:
    // Where entry `number` (from 1, at most the count) starts in the copy.
    size_t EntryStart(int32_t number) const;

    // Room on either side of the list for whole 16-byte blocks of the copy.
    static constexpr size_t kSlack = 16;

    // From m_entries[kSlack] on, m_list_length bytes of the list text.
    char m_entries[kSlack + TEXT_LIMIT + 1 + kSlack];
    int32_t m_list_length;
    int32_t m_entry_count;
};

}  // namespace sequencer
