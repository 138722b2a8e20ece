// `lumo_host diff A.wav B.wav [--tolerance DB]`: the peak and RMS of the
// difference of two files, in dB of full scale; exit 1 when the peak is
// above the tolerance (by default, any difference) or the files differ in
// length. For regression tests of a module's output.
#include <CLI/CLI.hpp>

#include <cmath>
#include <cstdio>
#include <limits>

#include "Verbs.h"
#include "WavFile.h"

namespace {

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
    double tolerance = -std::numeric_limits<double>::infinity();
    app.add_option("A", paths[0], "a WAV file")->required();
    app.add_option("B", paths[1], "another WAV file")->required();
    app.add_option("--tolerance", tolerance, "the highest peak difference allowed, in dB (-90.3 is one step of "
                                             "16 bits; by default the files must be equal)");
    try {
        app.parse(argc - 1, argv + 1);
    } catch (const CLI::ParseError& error) {
        const int code = app.exit(error);
        return code == 0 ? 0 : 64;
    }
    WavAudio audio[2];
    std::string error;
    for (int i = 0; i < 2; ++i) {
        if (!ReadWav(paths[i], &audio[i], &error)) {
            return Fail("'" + paths[i] + "' " + error, 2);
        }
    }
    if (audio[0].format.channels != audio[1].format.channels) {
        return Fail("'" + paths[0] + "' has " + std::to_string(audio[0].format.channels) + " channel(s), '" + paths[1] +
                        "' " + std::to_string(audio[1].format.channels),
                    2);
    }
    if (audio[0].format.sample_rate != audio[1].format.sample_rate) {
        return Fail("'" + paths[0] + "' runs at " + std::to_string(audio[0].format.sample_rate) + " Hz, '" + paths[1] +
                        "' at " + std::to_string(audio[1].format.sample_rate) + " Hz",
                    2);
    }
    const size_t common = std::min(audio[0].samples.size(), audio[1].samples.size());
    double peak = 0.0;
    double sum = 0.0;
    size_t at = 0;
    for (size_t i = 0; i < common; ++i) {
        const double difference = std::fabs(static_cast<double>(audio[0].samples[i]) - audio[1].samples[i]);
        sum += difference * difference;
        if (difference > peak) {
            peak = difference;
            at = i;
        }
    }
    const double rms = common > 0 ? std::sqrt(sum / static_cast<double>(common)) : 0.0;
    const size_t channels = static_cast<size_t>(audio[0].format.channels);
    std::printf("%zu channel(s), %u Hz, %zu and %zu frames\n", channels, audio[0].format.sample_rate, audio[0].Frames(),
                audio[1].Frames());
    if (peak > 0.0) {
        std::printf("peak difference %.1f dB (%.9g) at frame %zu, channel %zu\n", Decibels(peak), peak, at / channels,
                    at % channels);
    } else {
        std::printf("peak difference -inf dB (none)\n");
    }
    std::printf("RMS difference %.1f dB\n", Decibels(rms));
    if (audio[0].Frames() != audio[1].Frames()) {
        std::printf("the lengths differ\n");
        return 1;
    }
    const bool within = Decibels(peak) <= tolerance;
    if (std::isfinite(tolerance)) {
        std::printf("%s the tolerance of %.1f dB\n", within ? "within" : "beyond", tolerance);
    }
    return within ? 0 : 1;
}
