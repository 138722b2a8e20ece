#include "EntryList.h"

#include <cstring>

#include "Blocks.h"
#include "Reading.h"

namespace sequencer {

namespace {

using blocks::kBlock;
using blocks::Load;
using blocks::Matches;

uint32_t CountBits(uint32_t mask) {
    mask = mask - ((mask >> 1) & 0x55555555u);
    mask = (mask & 0x33333333u) + ((mask >> 2) & 0x33333333u);
    mask = (mask + (mask >> 4)) & 0x0F0F0F0Fu;
    return (mask * 0x01010101u) >> 24;
}

// Position of the n-th (from 1) set bit of a mask that has at least n.
uint32_t NthBit(uint32_t mask, uint32_t n) {
    while (--n > 0) {
        mask &= mask - 1;
    }
    return static_cast<uint32_t>(__builtin_ctz(mask));
}

}  // namespace

static_assert(reading::kReadableAfter < 16, "the slack after the list holds what the reading loads");

EntryList::EntryList() {
    std::memset(m_entries, 0, sizeof m_entries);
    Split(std::string_view());
}

void EntryList::Split(std::string_view text) {
    Split(text.data(), text.size() < TEXT_LIMIT ? text.size() : TEXT_LIMIT);
}

// The text is read in 16-byte blocks aligned in memory. An aligned block never
// crosses a page, so loading the whole block that holds the text's first byte,
// its NUL or its last byte before `limit` is safe even where the memory around
// the text is not ours; the bytes outside the text are loaded and ignored.
// AddressSanitizer would report those loads, so it does not look here.
__attribute__((no_sanitize_address)) void EntryList::Split(const char* text, size_t limit) {
    char* const copy = m_entries + kSlack;  // copy[i] is text[i]
    size_t end = 0;
    uint32_t commas = 0;
    if (limit > 0) {
        const __m128i nul = _mm_setzero_si128();
        const __m128i comma = _mm_set1_epi8(',');
        // Offsets are relative to the text; the first block starts up to 15
        // bytes before it, which the copy's slack takes.
        const size_t head = reinterpret_cast<uintptr_t>(text) % kBlock;
        ptrdiff_t offset = -static_cast<ptrdiff_t>(head);
        uint32_t in_text = (0xFFFFu << head) & 0xFFFFu;
        // Commas of whole blocks are counted per byte lane (at most one per
        // block, and there are at most 129 blocks, so a lane never overflows).
        __m128i lane_commas = _mm_setzero_si128();
        for (;; offset += kBlock, in_text = 0xFFFFu) {
            if (offset >= static_cast<ptrdiff_t>(limit)) {
                end = limit;
                break;
            }
            // 64 bytes at a time where they lie within the limit and start at
            // a multiple of 64 in memory (so they never cross a page) after
            // the first block: taken whole when none of them is a NUL.
            if (in_text == 0xFFFFu && reinterpret_cast<uintptr_t>(text + offset) % (4 * kBlock) == 0 &&
                offset + static_cast<ptrdiff_t>(4 * kBlock) <= static_cast<ptrdiff_t>(limit)) {
                const __m128i* const at = reinterpret_cast<const __m128i*>(text + offset);
                const __m128i b0 = _mm_loadu_si128(at), b1 = _mm_loadu_si128(at + 1);
                const __m128i b2 = _mm_loadu_si128(at + 2), b3 = _mm_loadu_si128(at + 3);
                const __m128i nuls = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(b0, nul), _mm_cmpeq_epi8(b1, nul)),
                                                  _mm_or_si128(_mm_cmpeq_epi8(b2, nul), _mm_cmpeq_epi8(b3, nul)));
                if (_mm_movemask_epi8(nuls) == 0) {
                    __m128i* const to = reinterpret_cast<__m128i*>(copy + offset);
                    _mm_storeu_si128(to, b0);
                    _mm_storeu_si128(to + 1, b1);
                    _mm_storeu_si128(to + 2, b2);
                    _mm_storeu_si128(to + 3, b3);
                    lane_commas = _mm_sub_epi8(lane_commas, _mm_cmpeq_epi8(b0, comma));
                    lane_commas = _mm_sub_epi8(lane_commas, _mm_cmpeq_epi8(b1, comma));
                    lane_commas = _mm_sub_epi8(lane_commas, _mm_cmpeq_epi8(b2, comma));
                    lane_commas = _mm_sub_epi8(lane_commas, _mm_cmpeq_epi8(b3, comma));
                    offset += 3 * kBlock;  // and one more block by the loop
                    continue;
                }
            }
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + offset));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(copy + offset), bytes);
            uint32_t stops = Matches(bytes, nul) & in_text;
            if (offset + static_cast<ptrdiff_t>(kBlock) > static_cast<ptrdiff_t>(limit)) {
                stops |= (0xFFFFu << (limit - offset)) & 0xFFFFu;
            }
            if (stops == 0 && in_text == 0xFFFFu) {
                lane_commas = _mm_sub_epi8(lane_commas, _mm_cmpeq_epi8(bytes, comma));
                continue;
            }
            const uint32_t first_stop = stops != 0 ? static_cast<uint32_t>(__builtin_ctz(stops)) : kBlock;
            commas += CountBits(Matches(bytes, comma) & in_text & ((1u << first_stop) - 1));
            if (stops != 0) {
                end = static_cast<size_t>(offset + first_stop);
                break;
            }
        }
        const __m128i sums = _mm_sad_epu8(lane_commas, _mm_setzero_si128());
        commas += static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
    }
    m_list_length = static_cast<int32_t>(end);
    if (commas >= static_cast<uint32_t>(MAX_ENTRIES)) {
        // The 1024th comma ends the list: the last entry kept ends there.
        end = EntryStart(MAX_ENTRIES + 1) - 1;
        m_list_length = static_cast<int32_t>(end);
        commas = MAX_ENTRIES - 1;
    }
    m_entry_count = static_cast<int32_t>(commas) + 1;
}

size_t EntryList::EntryStart(int32_t number) const {
    // Finds the (number - 1)-th comma of the list: 64 bytes at a time while
    // it lies further on, then 16 at a time.
    uint32_t wanted = static_cast<uint32_t>(number - 1);
    if (wanted == 0) {
        return 0;
    }
    const char* const copy = m_entries + kSlack;
    const size_t length = static_cast<size_t>(m_list_length);
    const __m128i comma = _mm_set1_epi8(',');
    size_t offset = 0;
    for (; offset + 4 * kBlock <= length; offset += 4 * kBlock) {
        __m128i lanes = _mm_cmpeq_epi8(Load(copy + offset), comma);
        lanes = _mm_add_epi8(lanes, _mm_cmpeq_epi8(Load(copy + offset + kBlock), comma));
        lanes = _mm_add_epi8(lanes, _mm_cmpeq_epi8(Load(copy + offset + 2 * kBlock), comma));
        lanes = _mm_add_epi8(lanes, _mm_cmpeq_epi8(Load(copy + offset + 3 * kBlock), comma));
        // Each lane holds minus its count of commas, from 0 to -4.
        const __m128i sums = _mm_sad_epu8(_mm_sub_epi8(_mm_setzero_si128(), lanes), _mm_setzero_si128());
        const uint32_t found = static_cast<uint32_t>(_mm_cvtsi128_si32(sums) + _mm_extract_epi16(sums, 4));
        if (found >= wanted) {
            break;
        }
        wanted -= found;
    }
    for (;; offset += kBlock) {
        uint32_t commas = Matches(Load(copy + offset), comma);
        if (offset + kBlock > length) {
            commas &= (1u << (length - offset)) - 1;  // what follows the list is not ours
        }
        const uint32_t found = CountBits(commas);
        if (found >= wanted) {
            return offset + NthBit(commas, wanted) + 1;
        }
        wanted -= found;
    }
}

const char* EntryList::Selected(int32_t index) const {
    int32_t k = index;
    if (m_entry_count < k) {
        k = 1 + (k - 1) % m_entry_count;  // k > m_entry_count >= 1: no overflow
    }
    if (k <= 0) {
        k = 1;
    }
    return m_entries + kSlack + EntryStart(k);
}

std::string_view EntryList::Entry(int32_t number) const {
    if (number < 1 || number > m_entry_count) {
        return std::string_view();
    }
    const char* const copy = m_entries + kSlack;
    const size_t start = EntryStart(number);
    const size_t stop = number == m_entry_count ? static_cast<size_t>(m_list_length) : EntryStart(number + 1) - 1;
    return std::string_view(copy + start, stop - start);
}

}  // namespace sequencer
