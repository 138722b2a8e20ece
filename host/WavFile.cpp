#include "WavFile.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <system_error>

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

struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

bool ReadAll(const std::string& path, std::vector<unsigned char>* bytes, std::string* error) {
    std::error_code code;
    if (std::filesystem::is_directory(path, code)) {
        *error = "cannot be read: it is a folder";
        return false;
    }
    File file(std::fopen(path.c_str(), "rb"));
    if (!file) {
        *error = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    unsigned char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) {
        bytes->insert(bytes->end(), buffer, buffer + got);
    }
    if (std::ferror(file.get())) {
        *error = std::string("cannot be read: ") + std::strerror(errno);
        return false;
    }
    return true;
}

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

// The nearest integer step of `sample` at `scale` (2^(bits-1)), halves away
// from zero, clipped to the range; NaN gives 0.
inline int32_t Quantize(float sample, double scale) {
    const double value = static_cast<double>(sample) * scale;
    if (value >= scale - 1.0) {
        return static_cast<int32_t>(scale - 1.0);
    }
    if (value <= -scale) {
        return static_cast<int32_t>(-scale);
    }
    if (value != value) {
        return 0;
    }
    return static_cast<int32_t>(value >= 0.0 ? value + 0.5 : value - 0.5);
}

}  // namespace

bool ReadWav(const std::string& path, WavAudio* audio, std::string* error) {
    std::vector<unsigned char> bytes;
    if (!ReadAll(path, &bytes, error)) {
        return false;
    }
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        *error = "not a WAV file: no RIFF WAVE header";
        return false;
    }
    Format format;
    bool have_format = false;
    size_t at = 12;
    while (at + 8 <= bytes.size()) {
        const unsigned char* id = bytes.data() + at;
        const uint32_t size = Read32(id + 4);
        const size_t left = bytes.size() - at - 8;
        if (std::memcmp(id, "data", 4) == 0) {
            if (!have_format) {
                *error = "not a WAV file: no format chunk before the data";
                return false;
            }
            if (size > left) {
                *error = "cut short: its data chunk should hold " + std::to_string(size) + " bytes, the file has " +
                         std::to_string(left);
                return false;
            }
            if (size % format.block_align != 0) {
                *error = "cut short: its data ends inside a frame";
                return false;
            }
            const size_t count = size / static_cast<size_t>(format.bits / 8);
            audio->channels = format.channels;
            audio->sample_rate = format.sample_rate;
            audio->bits = format.bits;
            audio->is_float = format.code == kFormatFloat;
            audio->samples.resize(count);
            Decode(id + 8, count, format, audio->samples.data());
            return true;
        }
        if (size > left) {
            *error = "cut short: its '" + std::string(reinterpret_cast<const char*>(id), 4) + "' chunk should hold " +
                     std::to_string(size) + " bytes, the file has " + std::to_string(left);
            return false;
        }
        if (std::memcmp(id, "fmt ", 4) == 0) {
            if (!ParseFormat(id + 8, size, &format, error)) {
                return false;
            }
            have_format = true;
        }
        at += 8 + static_cast<size_t>(size) + (size & 1);  // chunks are padded to even sizes
    }
    *error = have_format ? "cut short: no data chunk" : "not a WAV file: no format chunk";
    return false;
}

std::string TemporaryWavName(const std::string& path) { return path + ".partial"; }

bool WriteWav(const std::string& path, const WavAudio& audio, WavEncoding encoding, bool overwrite,
              std::string* error) {
    std::error_code code;
    if (!overwrite && std::filesystem::exists(path, code)) {
        *error = "exists already (--overwrite replaces it)";
        return false;
    }
    const int32_t bytes_per_sample = encoding.bits / 8;
    const size_t data_size = audio.samples.size() * static_cast<size_t>(bytes_per_sample);
    // As sox writes them: integer PCM of more than two channels in the
    // extensible header, float always in the plain one.
    const bool extensible = audio.channels > 2 && !encoding.is_float;
    const uint16_t code_word = encoding.is_float ? kFormatFloat : kFormatPcm;
    if (data_size > 0xFFFFFF00u) {
        *error = "would hold more than 4 GB, more than a WAV file can";
        return false;
    }

    std::vector<unsigned char> out;
    out.reserve(80 + data_size);
    PutId(&out, "RIFF");
    Put32(&out, 0);  // filled in below
    PutId(&out, "WAVE");
    PutId(&out, "fmt ");
    Put32(&out, extensible ? 40 : (encoding.is_float ? 18 : 16));
    Put16(&out, extensible ? kFormatExtensible : code_word);
    Put16(&out, static_cast<uint32_t>(audio.channels));
    Put32(&out, audio.sample_rate);
    Put32(&out, audio.sample_rate * static_cast<uint32_t>(audio.channels * bytes_per_sample));
    Put16(&out, static_cast<uint32_t>(audio.channels * bytes_per_sample));
    Put16(&out, static_cast<uint32_t>(encoding.bits));
    if (extensible) {
        Put16(&out, 22);
        Put16(&out, static_cast<uint32_t>(encoding.bits));
        // The first speaker positions in their standard order, as other
        // writers give them (18 are defined).
        Put32(&out, audio.channels <= 18 ? (1u << audio.channels) - 1 : 0);
        Put16(&out, code_word);
        out.insert(out.end(), kGuidTail, kGuidTail + sizeof kGuidTail);
    } else if (encoding.is_float) {
        Put16(&out, 0);
    }
    if (encoding.is_float) {  // a non-PCM format carries its frame count
        PutId(&out, "fact");
        Put32(&out, 4);
        Put32(&out, static_cast<uint32_t>(audio.Frames()));
    }
    PutId(&out, "data");
    Put32(&out, static_cast<uint32_t>(data_size));
    const size_t header = out.size();
    out.resize(header + data_size);
    unsigned char* p = out.data() + header;
    if (encoding.is_float) {
        std::memcpy(p, audio.samples.data(), data_size);
    } else {
        const double scale = std::ldexp(1.0, encoding.bits - 1);
        for (float sample : audio.samples) {
            const uint32_t value = static_cast<uint32_t>(Quantize(sample, scale));
            for (int32_t b = 0; b < bytes_per_sample; ++b) {
                *p++ = static_cast<unsigned char>(value >> (8 * b));
            }
        }
    }
    if (data_size & 1) {
        out.push_back(0);
    }
    const uint32_t riff_size = static_cast<uint32_t>(out.size() - 8);
    for (int b = 0; b < 4; ++b) {
        out[4 + b] = static_cast<unsigned char>(riff_size >> (8 * b));
    }

    const std::string temporary = TemporaryWavName(path);
    File file(std::fopen(temporary.c_str(), "wb"));
    if (!file) {
        *error = std::string("cannot be written: ") + std::strerror(errno);
        return false;
    }
    const bool written = std::fwrite(out.data(), 1, out.size(), file.get()) == out.size();
    const int written_errno = errno;
    const bool closed = std::fclose(file.release()) == 0;
    if (!written || !closed) {
        std::remove(temporary.c_str());
        *error = std::string("cannot be written: ") + std::strerror(written ? errno : written_errno);
        return false;
    }
    std::filesystem::rename(temporary, path, code);
    if (code) {
        std::remove(temporary.c_str());
        *error = "cannot be written: " + code.message();
        return false;
    }
    return true;
}
