// The options that set up the host for the objects a verb makes, declared
// once for every verb that takes them (play, check): the block size, the
// sample rate and the pin count the host reports. Main's thread.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>

namespace player {

inline void AddHostOptions(CLI::App& app, int32_t* block_size, float* sample_rate, int32_t* pins) {
    app.add_option("--block-size", *block_size, "the host's block size for every object")
        ->check(CLI::Range(1, 65536))
        ->capture_default_str();
    app.add_option("--sample-rate", *sample_rate, "the host's sample rate for every object")
        ->check(CLI::Range(1.0f, 1000000.0f))
        ->capture_default_str();
    app.add_option("--pins", *pins, "the pin count the host reports (default: as the table describes)")
        ->check(CLI::Range(0, 4096));
}

}  // namespace player
