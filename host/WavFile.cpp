#include "WavFile.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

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

using File = std::unique_ptr<std::FILE, WavFileCloser>;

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

// Walks the chunks of an open file by their headers.
class Chunks {
public:
    Chunks(std::FILE* file, uint64_t size, ByteOrder order) : m_file(file), m_size(size), m_order(order) {}

    // The header of the chunk at `at`: false when the file has no 8 bytes there.
    bool Header(uint64_t at, unsigned char id[4], uint32_t* size) {
        unsigned char header[8];
        if (!Bytes(at, header, sizeof header)) {
            return false;
        }
        std::memcpy(id, header, 4);
        *size = m_order.U32(header + 4);
        return true;
    }

    bool Bytes(uint64_t at, unsigned char* out, size_t count) {
        return at <= m_size && m_size - at >= count && SeekTo(m_file, at) &&
               std::fread(out, 1, count, m_file) == count;
    }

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
    // text.
    bool OnlyChunksFrom(uint64_t at) {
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

    std::FILE* m_file;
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
void PutId(std::vector<unsigned char>* out, const char* id) { out->insert(out->end(), id, id + 4); }

// The nearest integer step of `sample` at `scale` (2^(bits-1)), halves up as
// sox rounds them, clipped to the range; NaN gives 0.
inline int32_t Quantize(float sample, double scale) {
    const double value = static_cast<double>(sample) * scale + 0.5;
    if (value >= scale - 1.0) {
        return static_cast<int32_t>(scale - 1.0);
    }
    if (value <= -scale) {
        return static_cast<int32_t>(-scale);
    }
    if (value != value) {
        return 0;
    }
    const int32_t truncated = static_cast<int32_t>(value);  // toward zero; floor below
    return truncated > value ? truncated - 1 : truncated;
}

void Patch32(unsigned char* at, uint32_t value) {
    for (int b = 0; b < 4; ++b) {
        at[b] = static_cast<unsigned char>(value >> (8 * b));
    }
}

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool WavReader::Open(const std::string& path, std::string* error, bool strict) {
    format = WavFormat{};
    frames = 0;
    m_left = 0;
    warning.clear();
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        *error = "cannot be read: it is a folder";
        return false;
    }
    m_file.reset(OpenFile(path, "rb"));
    if (!m_file) {
        *error = Reason("cannot be read");
        return false;
    }
    std::setvbuf(m_file.get(), nullptr, _IOFBF, 1 << 20);  // blocks of a few frames: few system calls
    const uint64_t size = std::filesystem::file_size(path, code);
    if (code) {
        *error = "cannot be read: " + code.message();
        return false;
    }
    unsigned char header[12];
    if (std::fread(header, 1, sizeof header, m_file.get()) != sizeof header || std::memcmp(header + 8, "WAVE", 4) != 0) {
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
    Chunks chunks(m_file.get(), size, order);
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
    while (!(have_format && have_data) && chunks.Header(at, id, &chunk_size)) {
        const uint64_t body = at + 8;
        const uint64_t left = size - body;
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
                *error = Reason("cannot be read");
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

    // What of the data the file holds.
    const uint64_t held = size - data_at;
    uint64_t bytes = data_size;
    if (to_the_end) {
        bytes = held;
        if (zero_size && held > 0) {
            warning = "gives its data chunk a size of 0, as a writer leaves it that did not finish: read to the end "
                      "of the file";
        }
    } else if (data_size > held) {
        if (strict) {
            *error = "cut short: its data chunk should hold " + std::to_string(data_size) + " bytes, the file has " +
                     std::to_string(held);
            return false;
        }
        bytes = held;
        warning = "is cut short: its data chunk should hold " + std::to_string(data_size) + " bytes, the file has " +
                  std::to_string(held) + ", " + Count(data_size - held, "byte", "bytes") + " (" +
                  Count(data_size / m_frame_bytes - held / m_frame_bytes, "frame", "frames") +
                  ") less: read to its end (--strict-input refuses it)";
    }
    if (const uint64_t partial = bytes % m_frame_bytes) {
        const std::string what = "its data ends " + Count(partial, "byte", "bytes") + " into a frame of " +
                                 std::to_string(m_frame_bytes) + " bytes";
        if (strict) {
            *error = "cut short: " + what;
            return false;
        }
        warning += (warning.empty() ? "" : "; ") + what + ": that partial frame is dropped";
    }
    frames = bytes / m_frame_bytes;
    m_left = frames;
    m_decode = order.big ? PickDecoder<true>(format) : PickDecoder<false>(format);
    if (!SeekTo(m_file.get(), data_at)) {
        *error = Reason("cannot be read");
        return false;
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
    if (std::fread(m_bytes.data(), 1, m_bytes.size(), m_file.get()) != m_bytes.size()) {
        *failed = true;
        return 0;
    }
    m_decode(m_bytes.data(), wanted * static_cast<size_t>(format.channels), out);
    m_left -= wanted;
    return wanted;
}

std::string TemporaryWavName(const std::string& path) { return path + ".partial"; }

WavWriter::~WavWriter() { Abandon(); }

void WavWriter::Abandon() {
    if (m_file) {
        m_file.reset();
        std::remove(m_temporary.c_str());
    }
}

uint64_t WavWriter::RiffSize(uint64_t frames) const {
    const uint64_t data = frames * static_cast<uint64_t>(m_channels) * static_cast<uint64_t>(m_encoding.bits / 8);
    return m_header_bytes - 8 + data + (data & 1);
}

bool WavWriter::Open(const std::string& path, int32_t channels, uint32_t sample_rate, WavEncoding encoding,
                     uint64_t frames, bool overwrite, std::string* error) {
    std::error_code code;
    if (!overwrite && std::filesystem::exists(path, code)) {
        *error = "exists already (--overwrite replaces it)";
        return false;
    }
    m_path = path;
    m_temporary = TemporaryWavName(path);
    m_channels = channels;
    m_encoding = encoding;
    m_frames = 0;
    // As sox writes them: integer PCM of more than two channels in the
    // extensible header, float always in the plain one.
    const bool extensible = channels > 2 && !encoding.is_float;
    const uint32_t bytes_per_sample = static_cast<uint32_t>(encoding.bits / 8);
    const uint16_t code_word = encoding.is_float ? kFormatFloat : kFormatPcm;

    std::vector<unsigned char> out;
    PutId(&out, "RIFF");
    Put32(&out, 0);  // patched by Finish
    PutId(&out, "WAVE");
    const size_t reserve_at = out.size();
    PutId(&out, "JUNK");  // the ds64 chunk's room, if it may be needed
    Put32(&out, kDs64Bytes);
    out.resize(out.size() + kDs64Bytes);
    PutId(&out, "fmt ");
    Put32(&out, extensible ? kExtensibleBytes : (encoding.is_float ? 18 : 16));
    Put16(&out, extensible ? kFormatExtensible : code_word);
    Put16(&out, static_cast<uint32_t>(channels));
    Put32(&out, sample_rate);
    Put32(&out, sample_rate * static_cast<uint32_t>(channels) * bytes_per_sample);
    Put16(&out, static_cast<uint32_t>(channels) * bytes_per_sample);
    Put16(&out, static_cast<uint32_t>(encoding.bits));
    if (extensible) {
        Put16(&out, kExtensionBytes);
        Put16(&out, static_cast<uint32_t>(encoding.bits));
        // The first speaker positions in their standard order, as other
        // writers give them (18 are defined).
        Put32(&out, channels <= 18 ? (1u << channels) - 1 : 0);
        Put32(&out, code_word);
        out.insert(out.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
    } else if (encoding.is_float) {
        Put16(&out, 0);
    }
    if (encoding.is_float) {  // a non-PCM format carries its frame count
        PutId(&out, "fact");
        Put32(&out, 4);
        m_fact_at = static_cast<uint32_t>(out.size());
        Put32(&out, 0);  // patched by Finish
    } else {
        m_fact_at = 0;
    }
    PutId(&out, "data");
    Put32(&out, 0);  // patched by Finish
    m_header_bytes = static_cast<uint32_t>(out.size());
    // The room stays only for a file that may need it: any other has the
    // header every reader knows.
    m_room_for_rf64 = frames == kWavFramesUnknown || RiffSize(frames) > m_riff_limit;
    if (!m_room_for_rf64) {
        const size_t room = 8 + kDs64Bytes;
        out.erase(out.begin() + static_cast<std::ptrdiff_t>(reserve_at),
                  out.begin() + static_cast<std::ptrdiff_t>(reserve_at + room));
        m_header_bytes -= room;
        m_fact_at = m_fact_at != 0 ? static_cast<uint32_t>(m_fact_at - room) : 0;
    }
    m_file.reset(OpenFile(m_temporary, "wb"));
    if (!m_file) {
        *error = Reason("cannot be written");
        return false;
    }
    std::setvbuf(m_file.get(), nullptr, _IOFBF, 1 << 20);
    if (std::fwrite(out.data(), 1, out.size(), m_file.get()) != out.size()) {
        *error = Reason("cannot be written");
        Abandon();
        return false;
    }
    return true;
}

bool WavWriter::Write(const float* samples, size_t count, std::string* error) {
    const size_t values = count * static_cast<size_t>(m_channels);
    const size_t width = static_cast<size_t>(m_encoding.bits / 8);
    if (!m_room_for_rf64 && RiffSize(m_frames + count) > m_riff_limit) {
        *error = "would pass the 4 GiB a RIFF file holds, with no room left for an RF64 header";
        Abandon();
        return false;
    }
    m_bytes.resize(values * width);
    unsigned char* p = m_bytes.data();
    if (m_encoding.is_float) {
        std::memcpy(p, samples, values * sizeof(float));
    } else {
        const double scale = std::ldexp(1.0, m_encoding.bits - 1);
        for (size_t i = 0; i < values; ++i) {
            const uint32_t value = static_cast<uint32_t>(Quantize(samples[i], scale));
            for (size_t b = 0; b < width; ++b) {
                *p++ = static_cast<unsigned char>(value >> (8 * b));
            }
        }
    }
    if (std::fwrite(m_bytes.data(), 1, m_bytes.size(), m_file.get()) != m_bytes.size()) {
        *error = Reason("cannot be written");
        Abandon();
        return false;
    }
    m_frames += count;
    return true;
}

bool WavWriter::Finish(std::string* error) {
    const uint64_t data_size =
        m_frames * static_cast<uint64_t>(m_channels) * static_cast<uint64_t>(m_encoding.bits / 8);
    const bool pad = data_size & 1;  // chunks are padded to even sizes
    if (pad && std::fputc(0, m_file.get()) == EOF) {
        *error = Reason("cannot be written");
        Abandon();
        return false;
    }
    const uint64_t riff_size = RiffSize(m_frames);
    const bool rf64 = riff_size > m_riff_limit;
    bool written = true;
    auto patch = [&](long offset, const unsigned char* bytes, size_t count) {
        written = written && std::fseek(m_file.get(), offset, SEEK_SET) == 0 &&
                  std::fwrite(bytes, 1, count, m_file.get()) == count;
    };
    auto patch32 = [&](long offset, uint64_t value) {
        unsigned char word[4];
        Patch32(word, value > 0xFFFFFFFF ? 0xFFFFFFFF : static_cast<uint32_t>(value));
        patch(offset, word, sizeof word);
    };
    if (rf64) {
        // RF64: the 32-bit sizes all ones, the real ones in the ds64 chunk
        // that takes the JUNK chunk's place.
        unsigned char ds64[8 + kDs64Bytes] = {'d', 's', '6', '4'};
        Patch32(ds64 + 4, kDs64Bytes);
        const uint64_t sizes[3] = {riff_size, data_size, m_frames};
        for (int i = 0; i < 3; ++i) {
            Patch32(ds64 + 8 + 8 * i, static_cast<uint32_t>(sizes[i]));
            Patch32(ds64 + 12 + 8 * i, static_cast<uint32_t>(sizes[i] >> 32));
        }
        patch(0, reinterpret_cast<const unsigned char*>("RF64"), 4);
        patch32(4, 0xFFFFFFFF);
        patch(12, ds64, sizeof ds64);
        patch32(static_cast<long>(m_header_bytes) - 4, 0xFFFFFFFF);
    } else {
        patch32(4, riff_size);
        patch32(static_cast<long>(m_header_bytes) - 4, data_size);
    }
    if (m_fact_at != 0) {
        patch32(static_cast<long>(m_fact_at), m_frames);
    }
    std::FILE* file = m_file.release();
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
