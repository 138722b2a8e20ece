#include "WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

#include <emmintrin.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace player {
namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatFloat = 3;
constexpr uint16_t kFormatALaw = 6;
constexpr uint16_t kFormatMuLaw = 7;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The standard sub-formats of the extensible header are the GUIDs
// {0000XXXX-0000-0010-8000-00AA00389B71}, XXXX the plain format code. These
// are their bytes after the code's 32 bits, as a little-endian file holds
// them; the two 16-bit fields lead them.
constexpr unsigned char kGuidTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// The extensible header's size, and its extension's.
constexpr uint32_t kExtensibleBytes = 40;
constexpr uint32_t kExtensionBytes = 22;
// RF64's ds64 chunk: RIFF size, data size, sample count (64 bits each) and
// the length of a table that follows (none here).
constexpr uint32_t kDs64Bytes = 28;


// 64-bit offsets on both targets (a long has 32 bits there).
std::FILE* OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    return std::fopen(path.c_str(), mode);
#else
    return fopen64(path.c_str(), mode);
#endif
}

bool SeekTo(std::FILE* file, uint64_t at) {
#ifdef _WIN32
    return _fseeki64(file, static_cast<__int64>(at), SEEK_SET) == 0;
#else
    return fseeko64(file, static_cast<off64_t>(at), SEEK_SET) == 0;
#endif
}

// Standard input or output as a stream of bytes: on Windows without the C
// runtime's translation of line ends (text mode would turn a byte 0x0A of a
// sample into two, and end the input at a byte 0x1A).
std::FILE* Binary(std::FILE* stream) {
#ifdef _WIN32
    _setmode(_fileno(stream), _O_BINARY);
#endif
    return stream;
}

// sox's data size for a length it does not know (its MS_UNSPEC), which it
// writes to a pipe and reads back as "to the end" without a warning.
constexpr uint32_t kUnspecifiedSize = 0x7FFFF000;

// Numbers in the file's byte order: RIFX and its sample data are big-endian.
struct ByteOrder {
    bool big = false;

    uint16_t U16(const unsigned char* p) const {
        return static_cast<uint16_t>(big ? p[0] << 8 | p[1] : p[0] | p[1] << 8);
    }
    uint32_t U32(const unsigned char* p) const {
        const uint32_t a = U16(p);
        const uint32_t b = U16(p + 2);
        return big ? a << 16 | b : b << 16 | a;
    }
    uint64_t U64(const unsigned char* p) const {
        const uint64_t a = U32(p);
        const uint64_t b = U32(p + 4);
        return big ? a << 32 | b : b << 32 | a;
    }
};

// A chunk id as the message shows it: 'fmt ' when it is text, else its bytes
// in hexadecimal, never the file's raw bytes.
std::string ChunkName(const unsigned char* id) {
    bool text = true;
    for (int i = 0; i < 4; ++i) {
        text = text && id[i] >= 0x20 && id[i] <= 0x7E;
    }
    if (text) {
        return "'" + std::string(reinterpret_cast<const char*>(id), 4) + "' chunk";
    }
    char hex[40];
    std::snprintf(hex, sizeof hex, "chunk of id %02x %02x %02x %02x (no text)", id[0], id[1], id[2], id[3]);
    return hex;
}

bool IsId(const unsigned char* id) {
    return std::all_of(id, id + 4, [](unsigned char c) { return c >= 0x20 && c <= 0x7E; });
}

std::string Count(uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Known codes of compressed formats, for the message that refuses them.
const char* FormatName(uint32_t code) {
    switch (code) {
    case 0x0002: return ", Microsoft ADPCM";
    case 0x0011: return ", IMA ADPCM";
    case 0x0031: return ", GSM 6.10";
    case 0x0050: return ", MPEG";
    case 0x0055: return ", MPEG layer 3";
    default: return "";
    }
}

struct Format {
    WavFormat wav;
    uint32_t block_align = 0;
};

// The format chunk's first `size` bytes (at most kExtensibleBytes of them in
// `chunk`), checked; on success `format` says how to read the samples.
bool ParseFormat(const unsigned char* chunk, uint32_t size, ByteOrder order, Format* format, std::string* error) {
    if (size < 16) {
        *error = "not a WAV file: its format chunk is " + Count(size, "byte", "bytes") + ", less than 16";
        return false;
    }
    uint32_t code = order.U16(chunk);
    const int32_t channels = order.U16(chunk + 2);
    const uint32_t sample_rate = order.U32(chunk + 4);
    const uint32_t block_align = order.U16(chunk + 12);
    const int32_t bits = order.U16(chunk + 14);
    const bool extensible = code == kFormatExtensible;
    int32_t valid_bits = bits;
    if (extensible) {
        if (size < kExtensibleBytes) {
            *error = "not a WAV file: its extensible format chunk is " + Count(size, "byte", "bytes") +
                     ", less than " + std::to_string(kExtensibleBytes);
            return false;
        }
        if (order.U16(chunk + 16) < kExtensionBytes) {
            *error = "not a WAV file: its extensible format chunk's extension is " +
                     Count(order.U16(chunk + 16), "byte", "bytes") + ", less than " + std::to_string(kExtensionBytes);
            return false;
        }
        valid_bits = order.U16(chunk + 18);  // 0: not given, all of them
        code = order.U32(chunk + 24);
        unsigned char tail[12];
        const uint16_t data2 = order.U16(chunk + 28);
        const uint16_t data3 = order.U16(chunk + 30);
        tail[0] = static_cast<unsigned char>(data2);
        tail[1] = static_cast<unsigned char>(data2 >> 8);
        tail[2] = static_cast<unsigned char>(data3);
        tail[3] = static_cast<unsigned char>(data3 >> 8);
        std::memcpy(tail + 4, chunk + 32, 8);
        if (code > 0xFFFF || std::memcmp(tail, kGuidTail, sizeof tail) != 0) {
            char guid[40];
            std::snprintf(guid, sizeof guid, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                          static_cast<unsigned>(code), data2, data3, chunk[32], chunk[33], chunk[34], chunk[35],
                          chunk[36], chunk[37], chunk[38], chunk[39]);
            *error = std::string("not PCM: its extensible format names the sub-format {") + guid +
                     "}, no format code";
            return false;
        }
    }
    WavFormat& wav = format->wav;
    switch (code) {
    case kFormatPcm:
        wav.coding = WavCoding::kInteger;
        if (bits == 0) {
            *error = "not a WAV file: its samples have 0 bits";
            return false;
        }
        if (extensible && bits % 8 != 0) {
            *error = "not a WAV file: its extensible format gives containers of " + std::to_string(bits) +
                     " bits, no whole number of bytes";
            return false;
        }
        if (bits > 32) {
            *error = std::to_string(bits) + "-bit integer PCM is not read (1 to 32 bits are)";
            return false;
        }
        wav.container = (bits + 7) / 8;
        wav.bits = extensible && valid_bits != 0 ? valid_bits : bits;
        if (wav.bits > bits) {
            *error = "not a WAV file: it gives " + std::to_string(valid_bits) + "-bit samples in " +
                     std::to_string(bits) + "-bit containers, too small for them";
            return false;
        }
        break;
    case kFormatFloat:
        wav.coding = WavCoding::kFloat;
        if (bits != 32 && bits != 64) {
            *error = std::to_string(bits) + "-bit float PCM is not read (32 and 64 bits are)";
            return false;
        }
        wav.container = bits / 8;
        wav.bits = bits;
        break;
    case kFormatALaw:
    case kFormatMuLaw:
        wav.coding = code == kFormatALaw ? WavCoding::kALaw : WavCoding::kMuLaw;
        if (bits != 8) {
            *error = std::to_string(bits) + "-bit " + (code == kFormatALaw ? "A-law" : "mu-law") +
                     " is not read (8 bits is)";
            return false;
        }
        wav.container = 1;
        wav.bits = 8;
        break;
    default:
        *error = "not PCM: format code " + std::to_string(code) + FormatName(code) +
                 " (1 integer PCM, 3 float PCM, 6 A-law and 7 mu-law are read)";
        return false;
    }
    if (channels < 1) {
        *error = "has no channels";
        return false;
    }
    if (sample_rate < 1) {
        *error = "has a sample rate of 0";
        return false;
    }
    // The samples' own size makes the frame, as sox reads it; a block align
    // that disagrees is ignored, unless it gives each channel more bytes than
    // the samples take: where the samples lie in such containers only the
    // extensible header says.
    const uint32_t frame = static_cast<uint32_t>(channels * wav.container);
    if (block_align != frame && block_align % static_cast<uint32_t>(channels) == 0 &&
        block_align / static_cast<uint32_t>(channels) > static_cast<uint32_t>(wav.container)) {
        *error = "not read: its frames of " + std::to_string(block_align) + " bytes give each of its " +
                 Count(static_cast<uint32_t>(channels), "channel", "channels") + " " +
                 std::to_string(block_align / static_cast<uint32_t>(channels)) + " bytes, but its " +
                 std::to_string(bits) + "-bit samples take " + std::to_string(wav.container) +
                 ": where they lie in them is not given";
        return false;
    }
    wav.channels = channels;
    wav.sample_rate = sample_rate;
    format->block_align = frame;
    return true;
}

// One decoder per layout of the samples, chosen when the file is opened, so
// the loop over the samples has no decisions in it.
template <bool kBig>
inline uint32_t Load32(const unsigned char* p) {
    return kBig ? static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                      static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3])
                : static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                      static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void DecodeUnsigned8(const unsigned char* data, size_t count, float* out) {
    for (size_t i = 0; i < count; ++i) {
        out[i] = static_cast<float>(static_cast<int32_t>(data[i]) - 128) * (1.0f / 128.0f);
    }
}

template <bool kBig>
void Decode16(const unsigned char* data, size_t count, float* out) {
    for (size_t i = 0; i < count; ++i, data += 2) {
        const int16_t value = static_cast<int16_t>(kBig ? data[0] << 8 | data[1] : data[0] | data[1] << 8);
        out[i] = static_cast<float>(value) * (1.0f / 32768.0f);
    }
}

template <bool kBig>
void Decode24(const unsigned char* data, size_t count, float* out) {
    for (size_t i = 0; i < count; ++i, data += 3) {
        const uint32_t low = kBig ? data[2] : data[0];
        const uint32_t high = kBig ? data[0] : data[2];
        const int32_t value = static_cast<int32_t>(low << 8 | static_cast<uint32_t>(data[1]) << 16 | high << 24) >> 8;
        out[i] = static_cast<float>(value) * (1.0f / 8388608.0f);
    }
}

template <bool kBig>
void Decode32(const unsigned char* data, size_t count, float* out) {
    for (size_t i = 0; i < count; ++i, data += 4) {
        out[i] = static_cast<float>(static_cast<double>(static_cast<int32_t>(Load32<kBig>(data))) / 2147483648.0);
    }
}

template <bool kBig>
void DecodeFloat32(const unsigned char* data, size_t count, float* out) {
    if (!kBig) {
        std::memcpy(out, data, count * sizeof(float));
        return;
    }
    for (size_t i = 0; i < count; ++i, data += 4) {
        const uint32_t word = Load32<true>(data);
        std::memcpy(out + i, &word, sizeof word);
    }
}

template <bool kBig>
void DecodeFloat64(const unsigned char* data, size_t count, float* out) {
    for (size_t i = 0; i < count; ++i, data += 8) {
        const uint64_t word = kBig ? static_cast<uint64_t>(Load32<true>(data)) << 32 | Load32<true>(data + 4)
                                   : static_cast<uint64_t>(Load32<false>(data + 4)) << 32 | Load32<false>(data);
        double value;
        std::memcpy(&value, &word, sizeof value);
        out[i] = static_cast<float>(value);
    }
}

// G.711's expansions to 16-bit linear samples, as sox makes them.
constexpr int32_t ALawToLinear(uint8_t code) {
    const int32_t a = code ^ 0x55;
    int32_t value = (a & 0x0F) << 4;
    const int32_t segment = (a & 0x70) >> 4;
    value += segment == 0 ? 8 : 0x108;
    if (segment > 1) {
        value <<= segment - 1;
    }
    return (a & 0x80) != 0 ? value : -value;
}

constexpr int32_t MuLawToLinear(uint8_t code) {
    const int32_t u = ~code & 0xFF;
    const int32_t value = (((u & 0x0F) << 3) + 0x84) << ((u & 0x70) >> 4);
    return (u & 0x80) != 0 ? 0x84 - value : value - 0x84;
}

struct CodeTable {
    float values[256];
};

template <int32_t (*kToLinear)(uint8_t)>
constexpr CodeTable MakeCodeTable() {
    CodeTable table{};
    for (int32_t code = 0; code < 256; ++code) {
        table.values[code] = static_cast<float>(kToLinear(static_cast<uint8_t>(code))) / 32768.0f;
    }
    return table;
}

constexpr CodeTable kALaw = MakeCodeTable<ALawToLinear>();
constexpr CodeTable kMuLaw = MakeCodeTable<MuLawToLinear>();

template <const CodeTable& kTable>
void DecodeCodes(const unsigned char* data, size_t count, float* out) {
    for (size_t i = 0; i < count; ++i) {
        out[i] = kTable.values[data[i]];
    }
}

template <bool kBig>
auto PickDecoder(const WavFormat& format) -> void (*)(const unsigned char*, size_t, float*) {
    switch (format.coding) {
    case WavCoding::kFloat: return format.container == 8 ? DecodeFloat64<kBig> : DecodeFloat32<kBig>;
    case WavCoding::kALaw: return DecodeCodes<kALaw>;
    case WavCoding::kMuLaw: return DecodeCodes<kMuLaw>;
    case WavCoding::kInteger: break;
    }
    switch (format.container) {
    case 1: return DecodeUnsigned8;
    case 2: return Decode16<kBig>;
    case 3: return Decode24<kBig>;
    default: return Decode32<kBig>;
    }
}

// Whether `bytes` of data read to the end of a file are whole frames of an
// odd size and the pad byte after them.
bool EndsInPadByte(uint64_t bytes, uint32_t frame) {
    return bytes % frame != 0 && bytes % 2 == 0 && (bytes - 1) % frame == 0;
}

// Reads errno, so it has to run before any cleanup call that could change it; the failure paths in
// Open and Write build the message before they call Abandon.
std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

// The bytes of a WAV file by their offsets. A file is read where it is
// asked; standard input (a pipe, which cannot seek) once from front to back:
// what the header's walk reads ahead stays in a buffer until the walk moves
// past it, and the samples are read on from there. So a stream gives every
// byte from the last place the walk let go of, never one before it.
class WavSource {
public:
    static constexpr uint64_t kUnknownSize = UINT64_MAX;

    WavSource() = default;
    ~WavSource() { Close(); }
    WavSource(const WavSource&) = delete;
    WavSource& operator=(const WavSource&) = delete;

    bool Open(const std::string& path, std::string* error) {
        Close();
        m_ahead.clear();
        m_ahead_at = 0;
        m_failed = false;
        if (path == kWavStandardStream) {
            m_file = Binary(stdin);
            m_owned = false;
            m_seekable = false;
            m_size = kUnknownSize;
            return true;
        }
        std::error_code code;
        if (std::filesystem::is_directory(path, code)) {
            *error = "cannot be read: it is a folder";
            return false;
        }
        m_file = OpenFile(path, "rb");
        if (m_file == nullptr) {
            *error = Reason("cannot be read");
            return false;
        }
        m_owned = true;
        m_seekable = true;
        std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);  // few system calls for blocks of a few frames
        m_size = std::filesystem::file_size(path, code);
        if (code) {
            *error = "cannot be read: " + code.message();
            return false;
        }
        return true;
    }

    bool Seekable() const { return m_seekable; }
    uint64_t Size() const { return m_size; }
    bool Failed() const { return m_failed; }

    // `count` bytes at `at`: false past the end, or on a stream before the
    // bytes it still holds.
    bool Bytes(uint64_t at, unsigned char* out, size_t count) {
        if (m_seekable) {
            return at <= m_size && m_size - at >= count && SeekTo(m_file, at) &&
                   std::fread(out, 1, count, m_file) == count;
        }
        if (at < m_ahead_at || !Skip(at) || !Fill(at + count)) {
            return false;
        }
        std::memcpy(out, m_ahead.data() + (at - m_ahead_at), count);
        return true;
    }

    // Up to `count` bytes at `at`, as many as there are: for a look at what
    // follows without needing all of it.
    size_t Peek(uint64_t at, unsigned char* out, size_t count) {
        if (m_seekable) {
            const size_t there = at >= m_size ? 0 : static_cast<size_t>(std::min<uint64_t>(count, m_size - at));
            return there != 0 && Bytes(at, out, there) ? there : 0;
        }
        if (at < m_ahead_at || !Skip(at)) {
            return 0;
        }
        Fill(at + count);
        const size_t there = static_cast<size_t>(std::min<uint64_t>(count, m_ahead_at + m_ahead.size() - at));
        std::memcpy(out, m_ahead.data() + (at - m_ahead_at), there);
        return there;
    }

    // A stream need not keep the bytes before `at` any longer.
    void Forget(uint64_t at) {
        if (!m_seekable && at > m_ahead_at) {
            const size_t drop = static_cast<size_t>(std::min<uint64_t>(at - m_ahead_at, m_ahead.size()));
            m_ahead.erase(m_ahead.begin(), m_ahead.begin() + static_cast<std::ptrdiff_t>(drop));
            m_ahead_at += drop;
        }
    }

    // Reading on, front to back, from `at`.
    bool StartReading(uint64_t at) {
        if (m_seekable) {
            return SeekTo(m_file, at);
        }
        Forget(at);
        return Skip(at);
    }

    // Up to `count` bytes on from where the reading is; fewer only at the end
    // or on an error (Failed).
    size_t Read(unsigned char* out, size_t count) {
        size_t done = 0;
        if (!m_ahead.empty()) {
            done = std::min(count, m_ahead.size());
            std::memcpy(out, m_ahead.data(), done);
            Forget(m_ahead_at + done);
        }
        if (done < count) {
            done += std::fread(out + done, 1, count - done, m_file);
            m_failed = m_failed || std::ferror(m_file) != 0;
        }
        return done;
    }

private:
    void Close() {
        if (m_owned && m_file != nullptr) {
            std::fclose(m_file);
        }
        m_file = nullptr;
        m_owned = false;
    }

    // A stream read on until its buffer reaches `end`.
    bool Fill(uint64_t end) {
        const uint64_t held = m_ahead_at + m_ahead.size();
        if (end <= held) {
            return true;
        }
        const size_t more = static_cast<size_t>(end - held);
        const size_t before = m_ahead.size();
        m_ahead.resize(before + more);
        const size_t got = std::fread(m_ahead.data() + before, 1, more, m_file);
        m_failed = m_failed || std::ferror(m_file) != 0;
        m_ahead.resize(before + got);
        return got == more;
    }

    // A stream moved on to `at`, its bytes before it read and dropped.
    bool Skip(uint64_t at) {
        uint64_t held = m_ahead_at + m_ahead.size();
        if (at <= held) {
            return true;
        }
        m_ahead.clear();
        unsigned char scratch[1 << 14];
        while (held < at) {
            const size_t step = static_cast<size_t>(std::min<uint64_t>(sizeof scratch, at - held));
            const size_t got = std::fread(scratch, 1, step, m_file);
            held += got;
            if (got != step) {
                m_failed = m_failed || std::ferror(m_file) != 0;
                m_ahead_at = held;
                return false;
            }
        }
        m_ahead_at = held;
        return true;
    }

    std::FILE* m_file = nullptr;
    bool m_owned = false;
    bool m_seekable = true;
    bool m_failed = false;
    uint64_t m_size = 0;
    std::vector<unsigned char> m_ahead;  // a stream's bytes from m_ahead_at on, read ahead
    uint64_t m_ahead_at = 0;
};

namespace {

// Walks the chunks of an open file by their headers.
class Chunks {
public:
    Chunks(WavSource& source, ByteOrder order) : m_source(source), m_size(source.Size()), m_order(order) {}

    // The header of the chunk at `at`: false when the file has no 8 bytes there.
    bool Header(uint64_t at, unsigned char id[4], uint32_t* size) {
        unsigned char header[8];
        if (!m_source.Bytes(at, header, sizeof header)) {
            return false;
        }
        std::memcpy(id, header, 4);
        *size = m_order.U32(header + 4);
        return true;
    }

    bool Bytes(uint64_t at, unsigned char* out, size_t count) { return m_source.Bytes(at, out, count); }

    // Where the chunk after one that ends at `end` begins. An odd-sized
    // chunk is followed by a pad byte, which some writers leave out: the
    // next chunk is where a header of text reads, the one this reader looks
    // for first, then one whose size fits the file; with the pad byte when
    // in doubt.
    uint64_t Next(uint64_t end, bool odd) {
        if (!odd || end >= m_size) {
            return end;
        }
        return Likeness(end) > Likeness(end + 1) ? end : end + 1;
    }

    // Whether all of the file from `at` on is whole chunks with headers of
    // text. A stream can show only what comes next: a chunk's header of
    // text, or its end.
    bool OnlyChunksFrom(uint64_t at) {
        if (!m_source.Seekable()) {
            unsigned char header[8];
            const size_t there = m_source.Peek(at, header, sizeof header);
            return there == 0 || (there == sizeof header && IsId(header));
        }
        unsigned char id[4];
        uint32_t size;
        while (at < m_size) {
            if (!Header(at, id, &size) || !IsId(id) || size > m_size - at - 8) {
                return false;
            }
            at = Next(at + 8 + size, size & 1);
        }
        return true;
    }

private:
    int Likeness(uint64_t at) {
        unsigned char id[4];
        uint32_t size;
        if (!Header(at, id, &size) || !IsId(id)) {
            return 0;
        }
        if (std::memcmp(id, "data", 4) == 0 || std::memcmp(id, "fmt ", 4) == 0) {
            return 3;
        }
        return size <= m_size - at - 8 ? 2 : 1;
    }

    WavSource& m_source;
    uint64_t m_size;
    ByteOrder m_order;
};

void Put16(std::vector<unsigned char>* out, uint32_t value) {
    out->push_back(static_cast<unsigned char>(value));
    out->push_back(static_cast<unsigned char>(value >> 8));
}
void Put32(std::vector<unsigned char>* out, uint32_t value) {
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}
void Put64(std::vector<unsigned char>* out, uint64_t value) {
    Put32(out, static_cast<uint32_t>(value));
    Put32(out, static_cast<uint32_t>(value >> 32));
}
void PutId(std::vector<unsigned char>* out, const char* id) { out->insert(out->end(), id, id + 4); }

// A float sample as sox makes it its 32-bit integer: times 2^31, toward zero,
// clipped to the range; NaN gives 0.
inline int32_t SoxInteger(float sample) {
    const double scaled = static_cast<double>(sample) * 2147483648.0;  // exact: a float has 24 bits
    if (!(scaled == scaled)) {
        return 0;
    }
    return scaled >= 2147483647.0 ? INT32_MAX : scaled <= -2147483648.0 ? INT32_MIN : static_cast<int32_t>(scaled);
}

// The same for four samples at once, in SSE2 (which both targets have). The
// product is exact in a float too; the conversion toward zero answers
// 0x80000000 for what lies past either end, right below and one off above
// (0x80000000 ^ all ones is the top), and for NaN.
inline __m128i SoxIntegers(const float* samples) {
    const __m128 scaled = _mm_mul_ps(_mm_loadu_ps(samples), _mm_set1_ps(2147483648.0f));
    const __m128i above = _mm_castps_si128(_mm_cmpge_ps(scaled, _mm_set1_ps(2147483648.0f)));
    const __m128i number = _mm_castps_si128(_mm_cmpord_ps(scaled, scaled));
    return _mm_and_si128(_mm_xor_si128(_mm_cvttps_epi32(scaled), above), number);
}

// sox's 32-bit integer cut to `kBits` bits as it writes them: the nearest
// step, halves up, clipped at the top. (value >> shift) plus the bit below
// is (value + half) >> shift without the overflow at the top.
template <int kBits>
inline int32_t SoxReduce(int32_t value) {
    if constexpr (kBits == 32) {
        return value;
    } else {
        constexpr int32_t kHalf = 1 << (31 - kBits);
        return value > INT32_MAX - kHalf ? (1 << (kBits - 1)) - 1 : (value + kHalf) >> (32 - kBits);
    }
}

// Samples into little-endian integers of kBits bits, as sox writes them
// from the same floats.
template <int kBits>
void Encode(const float* samples, size_t count, unsigned char* out) {
    size_t i = 0;
    if constexpr (kBits == 16) {
        const __m128i one = _mm_set1_epi32(1);
        for (; i + 8 <= count; i += 8, out += 16) {
            __m128i pair[2];
            for (int h = 0; h < 2; ++h) {
                const __m128i value = SoxIntegers(samples + i + 4 * h);
                pair[h] = _mm_add_epi32(_mm_srai_epi32(value, 16), _mm_and_si128(_mm_srli_epi32(value, 15), one));
            }
            // Saturation clips the one value that rounds past the top.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_packs_epi32(pair[0], pair[1]));
        }
    } else if constexpr (kBits == 32) {
        for (; i + 4 <= count; i += 4, out += 16) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), SoxIntegers(samples + i));
        }
    } else {
        for (; i + 4 <= count; i += 4) {
            int32_t values[4];
            _mm_storeu_si128(reinterpret_cast<__m128i*>(values), SoxIntegers(samples + i));
            for (const int32_t value : values) {
                const uint32_t reduced = static_cast<uint32_t>(SoxReduce<kBits>(value));
                for (int b = 0; b < kBits / 8; ++b) {
                    *out++ = static_cast<unsigned char>(reduced >> (8 * b));
                }
            }
        }
    }
    for (; i < count; ++i) {
        const uint32_t value = static_cast<uint32_t>(SoxReduce<kBits>(SoxInteger(samples[i])));
        for (int b = 0; b < kBits / 8; ++b) {
            *out++ = static_cast<unsigned char>(value >> (8 * b));
        }
    }
}

}  // namespace

WavReader::WavReader() : m_source(std::make_unique<WavSource>()) {}
WavReader::~WavReader() = default;

bool WavReader::Open(const std::string& path, std::string* error, bool strict) {
    format = WavFormat{};
    frames = 0;
    length_known = true;
    warning.clear();
    problem.clear();
    m_left = 0;
    m_read = 0;
    m_strict = strict;
    m_declared_bytes = 0;
    m_stream_ends_early_quietly = false;
    m_ends_in_pad_byte = false;
    WavSource& source = *m_source;
    if (!source.Open(path, error)) {
        return false;
    }
    const bool stream = !source.Seekable();
    const uint64_t size = source.Size();
    unsigned char header[12];
    if (!source.Bytes(0, header, sizeof header) || std::memcmp(header + 8, "WAVE", 4) != 0) {
        *error = "not a WAV file: no RIFF WAVE header";
        return false;
    }
    ByteOrder order;
    if (std::memcmp(header, "RIFX", 4) == 0) {
        order.big = true;
    } else if (std::memcmp(header, "RF64", 4) == 0 || std::memcmp(header, "BW64", 4) == 0) {
        format.rf64 = true;
    } else if (std::memcmp(header, "RIFF", 4) != 0) {
        *error = "not a WAV file: no RIFF WAVE header";
        return false;
    }
    // Every chunk up to the data, and past it when the format comes later.
    Chunks chunks(source, order);
    Format parsed;
    bool have_format = false;
    bool have_data = false;
    bool have_ds64 = false;
    uint64_t ds64_data_size = 0;
    uint64_t data_at = 0;
    uint64_t data_size = 0;
    bool to_the_end = false;  // no data size given
    bool zero_size = false;
    uint64_t at = 12;
    unsigned char id[4];
    uint32_t chunk_size;
    while (!(have_format && have_data)) {
        source.Forget(at);
        if (!chunks.Header(at, id, &chunk_size)) {
            break;
        }
        const uint64_t body = at + 8;
        const uint64_t left = stream ? WavSource::kUnknownSize : size - body;
        if (std::memcmp(id, "data", 4) == 0 && !have_data) {
            have_data = true;
            data_at = body;
            data_size = chunk_size;
            if (format.rf64 && chunk_size == 0xFFFFFFFF && have_ds64) {
                data_size = ds64_data_size;
            } else if (chunk_size == 0xFFFFFFFF) {
                to_the_end = true;
            } else if (chunk_size == 0 && !chunks.OnlyChunksFrom(body)) {
                to_the_end = zero_size = true;
            }
            if (!have_format && (to_the_end || data_size > left)) {
                *error = "not a WAV file: no format chunk before its data, which runs to the end of the file";
                return false;
            }
            if (!have_format && stream) {
                *error = "not read: its format chunk comes after its data, and standard input cannot go back to "
                         "the data (read it from a file)";
                return false;
            }
            if (have_format) {
                break;
            }
            at = chunks.Next(body + data_size, data_size & 1);
            continue;
        }
        if (chunk_size > left) {
            *error = "cut short: its " + ChunkName(id) + " should hold " + std::to_string(chunk_size) +
                     " bytes, the file has " + std::to_string(left);
            return false;
        }
        if (std::memcmp(id, "fmt ", 4) == 0 && !have_format) {
            unsigned char body_bytes[kExtensibleBytes] = {};
            const uint32_t read = std::min<uint32_t>(chunk_size, kExtensibleBytes);
            if (!chunks.Bytes(body, body_bytes, read)) {
                *error = stream ? "cut short: standard input ends inside its format chunk" : Reason("cannot be read");
                return false;
            }
            if (!ParseFormat(body_bytes, chunk_size, order, &parsed, error)) {
                return false;
            }
            have_format = true;
        } else if (std::memcmp(id, "ds64", 4) == 0 && format.rf64 && !have_ds64) {
            unsigned char body_bytes[16];
            if (chunk_size < sizeof body_bytes || !chunks.Bytes(body, body_bytes, sizeof body_bytes)) {
                *error = "not a WAV file: its ds64 chunk is " + Count(chunk_size, "byte", "bytes") + ", less than 16";
                return false;
            }
            have_ds64 = true;
            ds64_data_size = order.U64(body_bytes + 8);
        }
        at = chunks.Next(body + chunk_size, chunk_size & 1);
    }
    if (source.Failed()) {
        *error = Reason("cannot be read");
        return false;
    }
    if (!have_format) {
        *error = "not a WAV file: no format chunk";
        return false;
    }
    if (!have_data) {
        *error = "cut short: no data chunk";
        return false;
    }
    const bool rf64 = format.rf64;
    format = parsed.wav;
    format.big_endian = order.big;
    format.rf64 = rf64;
    m_frame_bytes = parsed.block_align;

    // What of the data the file holds. sox's size for a length it did not
    // know reads as the rest of the file, quietly, when less follows.
    const bool unspecified = !format.rf64 && data_size == kUnspecifiedSize;
    uint64_t bytes = data_size;
    if (stream) {
        if (to_the_end) {
            length_known = false;
            if (zero_size) {
                warning = "gives its data chunk a size of 0, as a writer leaves it that did not finish: read to its "
                          "end";
            }
        } else {
            // As much as the stream gives of it: known only at its end.
            m_declared_bytes = data_size;
            m_stream_ends_early_quietly = unspecified;
            length_known = !unspecified;
        }
    } else {
        const uint64_t held = size - data_at;
        if (to_the_end || (unspecified && held < data_size)) {
            bytes = held;
            if (zero_size && held > 0) {
                warning = "gives its data chunk a size of 0, as a writer leaves it that did not finish: read to the "
                          "end of the file";
            }
        } else if (data_size > held) {
            if (strict) {
                *error = "cut short: its data chunk should hold " + std::to_string(data_size) +
                         " bytes, the file has " + std::to_string(held);
                return false;
            }
            bytes = held;
            warning = "is cut short: its data chunk should hold " + std::to_string(data_size) +
                      " bytes, the file has " + std::to_string(held) + ", " +
                      Count(data_size - held, "byte", "bytes") + " (" +
                      Count(data_size / m_frame_bytes - held / m_frame_bytes, "frame", "frames") +
                      ") less: read to its end (--strict-input refuses it)";
        }
    }
    // Data read to the end of the file may end in the pad byte of its odd size.
    if (!stream && (to_the_end || unspecified) && EndsInPadByte(bytes, m_frame_bytes)) {
        bytes -= 1;
    }
    m_ends_in_pad_byte = stream && (to_the_end || unspecified);
    if (const uint64_t partial = length_known ? bytes % m_frame_bytes : 0) {
        const std::string what = "its data ends " + Count(partial, "byte", "bytes") + " into a frame of " +
                                 std::to_string(m_frame_bytes) + " bytes";
        if (strict) {
            *error = "cut short: " + what;
            return false;
        }
        warning += (warning.empty() ? "" : "; ") + what + ": that partial frame is dropped";
    }
    frames = length_known ? bytes / m_frame_bytes : kWavFramesUnknown;
    m_left = stream && !to_the_end ? data_size / m_frame_bytes : frames;
    m_decode = order.big ? PickDecoder<true>(format) : PickDecoder<false>(format);
    if (!source.StartReading(data_at)) {
        if (source.Failed()) {
            *error = Reason("cannot be read");
            return false;
        }
        m_left = 0;  // a stream that ends at its data's start: no frames
    }
    return true;
}

size_t WavReader::Read(float* out, size_t count, bool* failed) {
    *failed = false;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, m_left));
    if (wanted == 0) {
        return 0;
    }
    m_bytes.resize(wanted * m_frame_bytes);
    const size_t got = m_source->Read(m_bytes.data(), m_bytes.size());
    if (m_source->Failed()) {
        problem = Reason("cannot be read");
        *failed = true;
        return 0;
    }
    const size_t whole = got / m_frame_bytes;
    if (got < m_bytes.size()) {
        if (m_source->Seekable()) {  // the file changed under the reader
            problem = "cannot be read: it ends " + Count(m_left - whole, "frame", "frames") + " before its data";
            *failed = true;
            return 0;
        }
        if (!Ended(m_read * m_frame_bytes + got, failed)) {
            return 0;
        }
    } else {
        m_left -= wanted;
    }
    m_decode(m_bytes.data(), whole * static_cast<size_t>(format.channels), out);
    m_read += whole;
    return whole;
}

bool WavReader::Ended(uint64_t bytes, bool* failed) {
    m_left = 0;
    std::string what;
    if (m_declared_bytes > bytes && !m_stream_ends_early_quietly) {
        what = "is cut short: its data chunk should hold " + std::to_string(m_declared_bytes) +
               " bytes, standard input ended after " + std::to_string(bytes) + ", " +
               Count(m_declared_bytes / m_frame_bytes - bytes / m_frame_bytes, "frame", "frames") + " less";
    }
    const bool pad_byte = m_ends_in_pad_byte && EndsInPadByte(bytes, m_frame_bytes);
    if (const uint64_t partial = pad_byte ? 0 : bytes % m_frame_bytes) {
        what += (what.empty() ? "its data ends " : "; its data ends ") + Count(partial, "byte", "bytes") +
                " into a frame of " + std::to_string(m_frame_bytes) + " bytes";
    }
    if (what.empty()) {
        return true;
    }
    if (m_strict) {
        problem = (what.rfind("is ", 0) == 0 ? what.substr(3) : "cut short: " + what);
        *failed = true;
        return false;
    }
    warning = what + ": read to its end (--strict-input refuses it)";
    return true;
}

std::string TemporaryWavName(const std::string& path) { return path + ".partial"; }

WavWriter::~WavWriter() { Abandon(); }

void WavWriter::Abandon() {
    if (m_file == nullptr) {
        return;
    }
    if (m_to_stream) {
        std::fflush(m_file);
    } else {
        std::fclose(m_file);
        std::remove(m_temporary.c_str());
    }
    m_file = nullptr;
}

uint64_t WavWriter::DataSize(uint64_t frames) const {
    return frames * static_cast<uint64_t>(m_channels) * static_cast<uint64_t>(m_encoding.bits / 8);
}

uint64_t WavWriter::RiffSize(uint64_t frames) const {
    const uint64_t data = DataSize(frames);
    return m_header_bytes - 8 + data + (data & 1);
}

std::vector<unsigned char> WavWriter::Header(uint64_t frames, bool known) const {
    // As sox writes them: integer PCM of more than two channels in the
    // extensible header, float always in the plain one.
    const bool extensible = m_channels > 2 && !m_encoding.is_float;
    const uint32_t bytes_per_sample = static_cast<uint32_t>(m_encoding.bits / 8);
    const uint16_t code_word = m_encoding.is_float ? kFormatFloat : kFormatPcm;
    const uint32_t channels = static_cast<uint32_t>(m_channels);
    // RF64 once the sizes pass what 32 bits give; sox's sizes for a length
    // not known, on a stream that cannot be gone back to.
    const bool rf64 = known && m_room_for_rf64 && RiffSize(frames) > m_riff_limit;
    auto size32 = [&](uint64_t size) {
        return !known ? kUnspecifiedSize : rf64 || size > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(size);
    };
    const uint64_t data_size = DataSize(frames);

    std::vector<unsigned char> out;
    PutId(&out, rf64 ? "RF64" : "RIFF");
    Put32(&out, known ? size32(RiffSize(frames)) : kUnspecifiedSize + m_header_bytes - 8);
    PutId(&out, "WAVE");
    if (m_room_for_rf64) {
        // The ds64 chunk, or its room (a JUNK chunk) until it is needed.
        PutId(&out, rf64 ? "ds64" : "JUNK");
        Put32(&out, kDs64Bytes);
        const size_t at = out.size();
        out.resize(at + kDs64Bytes);
        if (rf64) {
            out.resize(at);
            Put64(&out, RiffSize(frames));
            Put64(&out, data_size);
            Put64(&out, frames);
            Put32(&out, 0);  // no table
        }
    }
    PutId(&out, "fmt ");
    Put32(&out, extensible ? kExtensibleBytes : (m_encoding.is_float ? 18 : 16));
    Put16(&out, extensible ? kFormatExtensible : code_word);
    Put16(&out, channels);
    Put32(&out, m_sample_rate);
    Put32(&out, m_sample_rate * channels * bytes_per_sample);
    Put16(&out, channels * bytes_per_sample);
    Put16(&out, static_cast<uint32_t>(m_encoding.bits));
    if (extensible) {
        Put16(&out, kExtensionBytes);
        Put16(&out, static_cast<uint32_t>(m_encoding.bits));
        // The first speaker positions in their standard order, as other
        // writers give them (18 are defined).
        Put32(&out, channels <= 18 ? (1u << channels) - 1 : 0);
        Put32(&out, code_word);
        out.insert(out.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
    } else if (m_encoding.is_float) {
        Put16(&out, 0);
    }
    if (m_encoding.is_float) {  // a non-PCM format carries its frame count
        PutId(&out, "fact");
        Put32(&out, 4);
        Put32(&out, known ? (rf64 || frames > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(frames))
                          : kUnspecifiedSize / (channels * bytes_per_sample));
    }
    PutId(&out, "data");
    Put32(&out, size32(data_size));
    return out;
}

bool WavWriter::Open(const std::string& path, int32_t channels, uint32_t sample_rate, WavEncoding encoding,
                     uint64_t frames, bool overwrite, std::string* error) {
    m_to_stream = path == kWavStandardStream;
    std::error_code code;
    if (!m_to_stream && !overwrite && std::filesystem::exists(path, code)) {
        *error = "exists already (--overwrite replaces it)";
        return false;
    }
    m_path = path;
    m_temporary = TemporaryWavName(path);
    m_channels = channels;
    m_sample_rate = sample_rate;
    m_encoding = encoding;
    m_frames = 0;
    m_promised = frames;
    switch (encoding.is_float ? 0 : encoding.bits) {
    case 16: m_encode = Encode<16>; break;
    case 24: m_encode = Encode<24>; break;
    case 32: m_encode = Encode<32>; break;
    default: m_encode = nullptr; break;
    }
    // The header's size without the room for an RF64 header, then whether
    // the room stays: only for a file that may need it; any other has the
    // header every reader knows (44 bytes for integer PCM of one or two
    // channels, as readers that assume it expect). A stream knows its sizes
    // up front or never.
    m_room_for_rf64 = false;
    m_header_bytes = static_cast<uint32_t>(Header(0, true).size());
    m_room_for_rf64 = m_to_stream ? frames != kWavFramesUnknown && RiffSize(frames) > m_riff_limit
                                  : frames == kWavFramesUnknown || RiffSize(frames) > m_riff_limit;
    if (m_room_for_rf64) {
        m_header_bytes += 8 + kDs64Bytes;
    }
    if (m_to_stream) {
        m_file = Binary(stdout);
    } else {
        m_file = OpenFile(m_temporary, "wb");
        if (m_file == nullptr) {
            *error = Reason("cannot be written");
            return false;
        }
        std::setvbuf(m_file, nullptr, _IOFBF, 1 << 20);
    }
    const std::vector<unsigned char> header =
        m_to_stream ? Header(frames, frames != kWavFramesUnknown) : Header(0, true);
    if (std::fwrite(header.data(), 1, header.size(), m_file) != header.size()) {
        *error = Reason("cannot be written");
        Abandon();
        return false;
    }
    return true;
}

bool WavWriter::Write(const float* samples, size_t count, std::string* error) {
    const size_t values = count * static_cast<size_t>(m_channels);
    const size_t width = static_cast<size_t>(m_encoding.bits / 8);
    const bool stream_of_unknown_length = m_to_stream && m_promised == kWavFramesUnknown;
    if (!m_room_for_rf64 && !stream_of_unknown_length && RiffSize(m_frames + count) > m_riff_limit) {
        *error = "would pass the 4 GiB a RIFF file holds, with no room left for an RF64 header";
        Abandon();
        return false;
    }
    const void* bytes = samples;
    if (m_encode != nullptr) {
        m_bytes.resize(values * width);
        m_encode(samples, values, m_bytes.data());
        bytes = m_bytes.data();
    }
    if (std::fwrite(bytes, 1, values * width, m_file) != values * width) {
        *error = Reason("cannot be written");
        Abandon();
        return false;
    }
    m_frames += count;
    return true;
}

bool WavWriter::Finish(std::string* error) {
    const bool pad = DataSize(m_frames) & 1;  // chunks are padded to even sizes
    if (pad && std::fputc(0, m_file) == EOF) {
        *error = Reason("cannot be written");
        Abandon();
        return false;
    }
    if (m_to_stream) {
        const bool flushed = std::fflush(m_file) == 0;
        m_file = nullptr;
        if (!flushed) {
            *error = Reason("cannot be written");
            return false;
        }
        return true;
    }
    const std::vector<unsigned char> header = Header(m_frames, true);
    const bool written = SeekTo(m_file, 0) && std::fwrite(header.data(), 1, header.size(), m_file) == header.size();
    std::FILE* file = m_file;
    m_file = nullptr;
    const bool closed = std::fclose(file) == 0;
    if (!written || !closed) {
        *error = Reason("cannot be written");
        std::remove(m_temporary.c_str());
        return false;
    }
    std::error_code code;
    std::filesystem::rename(m_temporary, m_path, code);
    if (code) {
        std::remove(m_temporary.c_str());
        *error = "cannot be written: " + code.message();
        return false;
    }
    return true;
}

}  // namespace player
