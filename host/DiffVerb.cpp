// `lumo_host diff A.wav B.wav [--tolerance DB]`: the peak and RMS of the
// difference of two files, in dB of full scale; exit 1 when the peak is
// above the tolerance (by default, any difference) or the files differ in
// length. For regression tests of a module's output.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>
#include <cstdio>
#include <limits>

#include "Verbs.h"
#include "WavFile.h"

namespace player {

namespace {

// Full scale is 1.0, which gives 0 dB; 0.5 gives about -6.0. Zero is answered apart, as minus
// infinity, which compares correctly with a tolerance.
double Decibels(double amplitude) {
    return amplitude > 0.0 ? 20.0 * std::log10(amplitude) : -std::numeric_limits<double>::infinity();
}

}  // namespace

int DiffVerb(int argc, char** argv) {
    CLI::App app{"Compares two WAV files sample by sample: the peak and RMS of their difference in dB of full "
                 "scale. Exit 0 when the peak is at or below the tolerance, 1 when above or the lengths differ.",
                 "lumo_host diff"};
    app.allow_windows_style_options(false);
    std::string paths[2];
    // Minus infinity lets only a peak of exactly 0 pass, since Decibels gives the same value for
    // it and the comparison includes equality.
    double tolerance = -std::numeric_limits<double>::infinity();
    app.add_option("A", paths[0], "a WAV file, or - for standard input")->required();
    app.add_option("B", paths[1], "another WAV file")->required();
    bool strict_input = false;
    app.add_flag("--strict-input", strict_input,
                 "refuse a file whose data is cut short or ends inside a frame (by default it is read to its last "
                 "whole frame, with a warning)");
    app.add_option("--tolerance", tolerance, "the highest peak difference allowed, in dB (-90.3 is one step of "
                                             "16 bits; by default the files must be equal)");
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 64;
    }
    // One stream cannot feed two readers: each would take frames the other needs.
    if (paths[0] == kWavStandardStream && paths[1] == kWavStandardStream) {
        return Fail("standard input ('-') can be only one of the two files", 64);
    }
    WavReader audio[2];
    std::string error;
    for (int i = 0; i < 2; ++i) {
        if (!audio[i].Open(paths[i], &error, strict_input)) {
            return Fail("'" + paths[i] + "' " + error, 2);
        }
        if (!audio[i].warning.empty()) {
            std::fprintf(stderr, "lumo_host: warning: '%s' %s\n", paths[i].c_str(), audio[i].warning.c_str());
        }
    }
    // Must hold before the loop, which walks both blocks with one interleaved index: with
    // differing channel counts, sample i would belong to different frames.
    if (audio[0].format.channels != audio[1].format.channels) {
        return Fail("'" + paths[0] + "' has " + std::to_string(audio[0].format.channels) + " channel(s), '" +
                        paths[1] + "' " + std::to_string(audio[1].format.channels),
                    2);
    }
    if (audio[0].format.sample_rate != audio[1].format.sample_rate) {
        return Fail("'" + paths[0] + "' runs at " + std::to_string(audio[0].format.sample_rate) + " Hz, '" +
                        paths[1] + "' at " + std::to_string(audio[1].format.sample_rate) + " Hz",
                    2);
    }
    // Block by block over the frames both hold.
    const size_t channels = static_cast<size_t>(audio[0].format.channels);
    // Counted in frames, not samples: a stereo block holds 8192 floats. Memory use therefore does
    // not grow with the length of the files.
    constexpr size_t kFrames = 4096;
    std::vector<float> blocks[2] = {std::vector<float>(kFrames * channels), std::vector<float>(kFrames * channels)};
    double peak = 0.0;
    double sum = 0.0;
    // `at` is the interleaved index of the peak's sample over the whole file, while `done` counts
    // whole frames already compared.
    uint64_t at = 0;
    uint64_t done = 0;
    for (;;) {
        size_t got[2];
        for (int i = 0; i < 2; ++i) {
            bool failed = false;
            got[i] = audio[i].Read(blocks[i].data(), kFrames, &failed);
            if (failed) {
                return Fail("'" + paths[i] + "' cannot be read at frame " + std::to_string(done), 2);
            }
        }
        // Only frames both blocks hold are compared: with 4096 and 1000 frames of stereo, 2000
        // samples. What the longer file has beyond that does not enter peak or RMS.
        const size_t samples = std::min(got[0], got[1]) * channels;
        for (size_t i = 0; i < samples; ++i) {
            // The cast makes the subtraction run in double, so small differences are not rounded
            // to float.
            const double difference = std::fabs(static_cast<double>(blocks[0][i]) - blocks[1][i]);
            sum += difference * difference;
            // Strictly greater, so of several equal peaks the earliest is reported.
            if (difference > peak) {
                peak = difference;
                // With 4096 frames done, two channels and i = 5 this is 8197, told below as frame
                // 4098, channel 1.
                at = done * channels + i;
            }
        }
        done += std::min(got[0], got[1]);
        // A short block marks the end of a file. When the length is a multiple of 4096, one more
        // round reads 0 frames and ends here.
        if (got[0] < kFrames || got[1] < kFrames) {
            break;
        }
    }
    // The mean is taken over the samples of all channels together; without a common frame it would
    // divide by zero.
    const double rms = done > 0 ? std::sqrt(sum / static_cast<double>(done * channels)) : 0.0;
    std::printf("%zu channel(s), %u Hz, %llu and %llu frames\n", channels, audio[0].format.sample_rate,
                static_cast<unsigned long long>(audio[0].frames), static_cast<unsigned long long>(audio[1].frames));
    // With no difference `at` was never set, so no position is given.
    if (peak > 0.0) {
        std::printf("peak difference %.1f dB (%.9g) at frame %llu, channel %llu\n", Decibels(peak), peak,
                    static_cast<unsigned long long>(at / channels), static_cast<unsigned long long>(at % channels));
    } else {
        std::printf("peak difference -inf dB (none)\n");
    }
    std::printf("RMS difference %.1f dB\n", Decibels(rms));
    // Comes after the figures, so they are printed for files of unequal length too. The tolerance
    // is not consulted: a peak within it does not make up for a missing tail.
    if (audio[0].frames != audio[1].frames) {
        std::printf("the lengths differ\n");
        return 1;
    }
    // A peak of 0.0005 is about -66.0 dB: within a tolerance of -60, beyond one of -70.
    const bool within = Decibels(peak) <= tolerance;
    if (std::isfinite(tolerance)) {
        std::printf("%s the tolerance of %.1f dB\n", within ? "within" : "beyond", tolerance);
    }
    return within ? 0 : 1;
}

}  // namespace player
