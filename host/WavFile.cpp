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
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The tail of the extensible header's sub-format GUID, after its first two
// bytes (the plain format code): 00000000-0000-0010-8000-00aa00389b71.
constexpr unsigned char kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                         0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

uint16_t Read16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t Read32(const unsigned char* p) {
    return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
           static_cast<uint32_t>(p[3]) << 24;
}

using File = std::unique_ptr<std::FILE, WavFileCloser>;

struct Format {
    uint16_t code = 0;  // kFormatPcm or kFormatFloat, after the extensible header is undone
    int32_t channels = 0;
    uint32_t sample_rate = 0;
    int32_t bits = 0;
    uint32_t block_align = 0;
};

bool ParseFormat(const unsigned char* chunk, uint32_t size, Format* format, std::string* error) {
    if (size < 16) {
        *error = "not a WAV file: its format chunk is " + std::to_string(size) + " bytes, less than 16";
        return false;
    }
    format->code = Read16(chunk);
    format->channels = Read16(chunk + 2);
    format->sample_rate = Read32(chunk + 4);
    format->block_align = Read16(chunk + 12);
    format->bits = Read16(chunk + 14);
    if (format->code == kFormatExtensible) {
        if (size < 40 || Read16(chunk + 16) < 22) {
            *error = "not a WAV file: its extensible format chunk is too short";
            return false;
        }
        const int32_t valid_bits = Read16(chunk + 18);
        if (std::memcmp(chunk + 26, kGuidTail, sizeof kGuidTail) != 0) {
            *error = "not PCM: the extensible format names a sub-format of its own";
            return false;
        }
        format->code = Read16(chunk + 24);
        if (valid_bits != 0 && valid_bits != format->bits) {
            *error = "holds " + std::to_string(valid_bits) + "-bit samples in " + std::to_string(format->bits) +
                     "-bit containers, which is not read";
            return false;
        }
    }
    if (format->code != kFormatPcm && format->code != kFormatFloat) {
        *error = "not PCM: format code " + std::to_string(format->code) + " (1 integer PCM and 3 float PCM are read)";
        return false;
    }
    if (format->code == kFormatPcm && format->bits != 16 && format->bits != 24 && format->bits != 32) {
        *error = std::to_string(format->bits) + "-bit integer PCM is not read (16, 24 and 32 bits are)";
        return false;
    }
    if (format->code == kFormatFloat && format->bits != 32) {
        *error = std::to_string(format->bits) + "-bit float PCM is not read (32 bits is)";
        return false;
    }
    if (format->channels < 1) {
        *error = "has no channels";
        return false;
    }
    if (format->sample_rate < 1) {
        *error = "has a sample rate of 0";
        return false;
    }
    if (format->block_align != static_cast<uint32_t>(format->channels * format->bits / 8)) {
        *error = "frames of " + std::to_string(format->block_align) + " bytes do not fit " +
                 std::to_string(format->channels) + " channels of " + std::to_string(format->bits) + " bits";
        return false;
    }
    return true;
}

void Decode(const unsigned char* data, size_t count, const Format& format, float* out) {
    if (format.code == kFormatFloat) {
        std::memcpy(out, data, count * sizeof(float));  // little-endian, as the file
        return;
    }
    switch (format.bits) {
    case 16:
        for (size_t i = 0; i < count; ++i, data += 2) {
            out[i] = static_cast<float>(static_cast<int16_t>(Read16(data))) * (1.0f / 32768.0f);
        }
        break;
    case 24:
        for (size_t i = 0; i < count; ++i, data += 3) {
            const int32_t value = static_cast<int32_t>(static_cast<uint32_t>(data[0]) << 8 |
                                                       static_cast<uint32_t>(data[1]) << 16 |
                                                       static_cast<uint32_t>(data[2]) << 24) >> 8;
            out[i] = static_cast<float>(value) * (1.0f / 8388608.0f);
        }
        break;
    default:
        for (size_t i = 0; i < count; ++i, data += 4) {
            out[i] = static_cast<float>(static_cast<double>(static_cast<int32_t>(Read32(data))) / 2147483648.0);
        }
        break;
    }
}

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

bool WavReader::Open(const std::string& path, std::string* error) {
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        *error = "cannot be read: it is a folder";
        return false;
    }
    m_file.reset(std::fopen(path.c_str(), "rb"));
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
    if (std::fread(header, 1, sizeof header, m_file.get()) != sizeof header || std::memcmp(header, "RIFF", 4) != 0 ||
        std::memcmp(header + 8, "WAVE", 4) != 0) {
        *error = "not a WAV file: no RIFF WAVE header";
        return false;
    }
    Format parsed;
    bool have_format = false;
    uint64_t at = 12;
    unsigned char chunk[8];
    while (at + 8 <= size && std::fread(chunk, 1, sizeof chunk, m_file.get()) == sizeof chunk) {
        const uint32_t chunk_size = Read32(chunk + 4);
        const uint64_t left = size - at - 8;
        const std::string id(reinterpret_cast<const char*>(chunk), 4);
        if (id == "data") {
            if (!have_format) {
                *error = "not a WAV file: no format chunk before the data";
                return false;
            }
            if (chunk_size > left) {
                *error = "cut short: its data chunk should hold " + std::to_string(chunk_size) +
                         " bytes, the file has " + std::to_string(left);
                return false;
            }
            if (chunk_size % parsed.block_align != 0) {
                *error = "cut short: its data ends inside a frame";
                return false;
            }
            format.channels = parsed.channels;
            format.sample_rate = parsed.sample_rate;
            format.bits = parsed.bits;
            format.is_float = parsed.code == kFormatFloat;
            frames = chunk_size / parsed.block_align;
            m_left = frames;
            return true;
        }
        if (chunk_size > left) {
            *error = "cut short: its '" + id + "' chunk should hold " + std::to_string(chunk_size) +
                     " bytes, the file has " + std::to_string(left);
            return false;
        }
        const uint64_t skip = chunk_size + (chunk_size & 1);  // chunks are padded to even sizes
        if (id == "fmt ") {
            std::vector<unsigned char> body(chunk_size);
            if (std::fread(body.data(), 1, body.size(), m_file.get()) != body.size()) {
                *error = Reason("cannot be read");
                return false;
            }
            if (!ParseFormat(body.data(), chunk_size, &parsed, error)) {
                return false;
            }
            have_format = true;
            if ((chunk_size & 1) && std::fseek(m_file.get(), 1, SEEK_CUR) != 0) {
                *error = Reason("cannot be read");
                return false;
            }
        } else if (skip > 0x7FFFFFFF || std::fseek(m_file.get(), static_cast<long>(skip), SEEK_CUR) != 0) {
            *error = "cannot be read: its '" + id + "' chunk cannot be skipped";
            return false;
        }
        at += 8 + skip;
    }
    *error = have_format ? "cut short: no data chunk" : "not a WAV file: no format chunk";
    return false;
}

size_t WavReader::Read(float* out, size_t count, bool* failed) {
    *failed = false;
    const size_t wanted = static_cast<size_t>(std::min<uint64_t>(count, m_left));
    if (wanted == 0) {
        return 0;
    }
    const size_t samples = wanted * static_cast<size_t>(format.channels);
    const size_t width = static_cast<size_t>(format.bits / 8);
    m_bytes.resize(samples * width);
    if (std::fread(m_bytes.data(), 1, m_bytes.size(), m_file.get()) != m_bytes.size()) {
        *failed = true;
        return 0;
    }
    Format decoded;
    decoded.code = format.is_float ? kFormatFloat : kFormatPcm;
    decoded.bits = format.bits;
    Decode(m_bytes.data(), samples, decoded, out);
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

bool WavWriter::Open(const std::string& path, int32_t channels, uint32_t sample_rate, WavEncoding encoding,
                     bool overwrite, std::string* error) {
    std::error_code code;
    if (!overwrite && std::filesystem::exists(path, code)) {
        *error = "exists already (--overwrite replaces it)";
        return false;
    }
    m_path = path;
    m_temporary = TemporaryWavName(path);
    m_channels = channels;
    m_encoding = encoding;
    // As sox writes them: integer PCM of more than two channels in the
    // extensible header, float always in the plain one.
    m_extensible = channels > 2 && !encoding.is_float;
    const uint32_t bytes_per_sample = static_cast<uint32_t>(encoding.bits / 8);
    const uint16_t code_word = encoding.is_float ? kFormatFloat : kFormatPcm;

    std::vector<unsigned char> out;
    PutId(&out, "RIFF");
    Put32(&out, 0);  // patched by Finish
    PutId(&out, "WAVE");
    PutId(&out, "fmt ");
    Put32(&out, m_extensible ? 40 : (encoding.is_float ? 18 : 16));
    Put16(&out, m_extensible ? kFormatExtensible : code_word);
    Put16(&out, static_cast<uint32_t>(channels));
    Put32(&out, sample_rate);
    Put32(&out, sample_rate * static_cast<uint32_t>(channels) * bytes_per_sample);
    Put16(&out, static_cast<uint32_t>(channels) * bytes_per_sample);
    Put16(&out, static_cast<uint32_t>(encoding.bits));
    if (m_extensible) {
        Put16(&out, 22);
        Put16(&out, static_cast<uint32_t>(encoding.bits));
        // The first speaker positions in their standard order, as other
        // writers give them (18 are defined).
        Put32(&out, channels <= 18 ? (1u << channels) - 1 : 0);
        Put16(&out, code_word);
        out.insert(out.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
    } else if (encoding.is_float) {
        Put16(&out, 0);
    }
    if (encoding.is_float) {  // a non-PCM format carries its frame count
        PutId(&out, "fact");
        Put32(&out, 4);
        Put32(&out, 0);  // patched by Finish
    }
    PutId(&out, "data");
    Put32(&out, 0);  // patched by Finish
    m_file.reset(std::fopen(m_temporary.c_str(), "wb"));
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
    if ((m_frames + count) * static_cast<uint64_t>(m_channels) * width > 0xFFFFFF00u) {
        *error = "would hold more than 4 GB, more than a WAV file can";
        Abandon();
        return false;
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
    const uint32_t data_size = static_cast<uint32_t>(m_frames * static_cast<uint64_t>(m_channels) *
                                                     static_cast<uint64_t>(m_encoding.bits / 8));
    const uint32_t header = (m_extensible ? 60 : (m_encoding.is_float ? 50 : 36)) + 8;  // through "data" and its size
    const bool pad = data_size & 1;
    if (pad && std::fputc(0, m_file.get()) == EOF) {
        *error = Reason("cannot be written");
        Abandon();
        return false;
    }
    unsigned char word[4];
    bool written = true;
    auto patch = [&](long offset, uint32_t value) {
        Patch32(word, value);
        written = written && std::fseek(m_file.get(), offset, SEEK_SET) == 0 &&
                  std::fwrite(word, 1, sizeof word, m_file.get()) == sizeof word;
    };
    patch(4, header - 8 + data_size + (pad ? 1 : 0));
    if (m_encoding.is_float) {
        patch(header - 12, static_cast<uint32_t>(m_frames));
    }
    patch(static_cast<long>(header) - 4, data_size);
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
