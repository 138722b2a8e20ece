#!/usr/bin/env python3
"""The command-line host's verbs, run as a user runs them (the built
lumo_host.exe under Wine), with sox as the reference for audio:

  process  the gain example against `sox -D IN OUT vol 0.5`, every sample
           format read and written against sox's reading of the same file,
           keyframed automation landing on the samples it names;
  errors   every bad input: its one-line message, its exit code, and no
           output file, not even a temporary one;
  play     every fixture module: its pins and outputs, or a crash told in
           one line; pins as text and JSON; a stream output's blocks, printed
           or written;
  pipes    '-' in both directions between sox and lumo_host, the same bytes
           as sox's own gain; what standard input cannot give, refused;
  render   a module without stream inputs (the organ example) rendered for
           a duration at a sample rate;
  rules    automation sent to every object, an integer pin stepped, --set and
           automation of one pin refused, every value read by one set of
           rules, the same file as input and output refused before any work,
           LF line ends on every stream.

usage: host_verbs_test.py EMULATOR HOST BUILD_DIR WORK_DIR
"""
import array
import concurrent.futures
import glob
import json
import math
import os
import re
import shutil
import struct
import subprocess
import sys

EMULATOR, HOST, BUILD, WORK = sys.argv[1:5]
GAIN = os.path.join(BUILD, "gain.sem")
failures = []


def run(*args, timeout=120):
    """Runs lumo_host with its output in files, not pipes: a child process a
    module leaves running then holds no pipe of ours."""
    out_path = os.path.join(WORK, "out-%d.txt" % os.getpid())
    err_path = os.path.join(WORK, "err-%d.txt" % os.getpid())
    return run_to(out_path, err_path, args, timeout)


def run_to(out_path, err_path, args, timeout=120):
    with open(out_path, "w+b") as out, open(err_path, "w+b") as err:
        code = subprocess.call([EMULATOR, HOST] + [str(a) for a in args], stdout=out, stderr=err,
                               stdin=subprocess.DEVNULL, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return code, out.read().decode(errors="replace").replace("\r\n", "\n"), \
            err.read().decode(errors="replace").replace("\r\n", "\n")


def run_raw(*args, stdin=None, timeout=120):
    """lumo_host with its output as the bytes it wrote, line ends and all."""
    out_path = os.path.join(WORK, "raw-out-%d.bin" % os.getpid())
    err_path = os.path.join(WORK, "raw-err-%d.bin" % os.getpid())
    with open(out_path, "w+b") as out, open(err_path, "w+b") as err:
        code = subprocess.call([EMULATOR, HOST] + [str(a) for a in args], stdout=out, stderr=err,
                               stdin=stdin if stdin is not None else subprocess.DEVNULL, timeout=timeout)
        out.seek(0)
        err.seek(0)
        return code, out.read(), err.read()


def pipeline(commands, output):
    """Runs the commands (argument lists; "lumo_host" stands for the host
    under its emulator), each one's standard output into the next one's
    input, the last one's into the file `output`. Answers every exit code
    and every standard error's text."""
    processes, errors, previous = [], [], None
    for i, command in enumerate(commands):
        if command[0] == "lumo_host":
            command = [EMULATOR, HOST] + list(command[1:])
        error = open(path("pipe-err-%d.txt" % i), "w+b")
        errors.append(error)
        last = i == len(commands) - 1
        out = open(output, "wb") if last else subprocess.PIPE
        process = subprocess.Popen([str(c) for c in command], stdin=previous or subprocess.DEVNULL, stdout=out,
                                   stderr=error)
        if previous is not None:
            previous.close()
        if last:
            out.close()
        previous = None if last else process.stdout
        processes.append(process)
    codes = [process.wait(timeout=120) for process in processes]
    texts = []
    for error in errors:
        error.seek(0)
        texts.append(error.read().decode(errors="replace"))
        error.close()
    return codes, texts


def sox(*args):
    subprocess.check_call(["sox"] + [str(a) for a in args], stderr=subprocess.DEVNULL)


def samples(path):
    """The file's samples as floats, as sox reads them."""
    raw = subprocess.check_output(["sox", path, "-t", "f32", "-"])
    values = array.array("f")
    values.frombytes(raw)
    return values


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))
        print("FAIL %s %s" % (name, detail))
    else:
        print("ok   %s" % name)


def path(name):
    return os.path.join(WORK, name)


def constant(name, value, frames, rate=44100):
    raw = path(name + ".f32")
    with open(raw, "wb") as f:
        array.array("f", [value] * frames).tofile(f)
    sox("-t", "f32", "-r", rate, "-c", 1, raw, path(name))


def process_cases():
    sox("-n", "-r", 44100, "-c", 2, "-b", 16, "-e", "signed", path("s16.wav"), "synth", 1, "sine", 440, "sine", 660,
        "vol", 0.9)
    sox("-n", "-r", 44100, "-c", 1, "-b", 32, "-e", "float", path("f32.wav"), "synth", 1, "sine", 1000, "vol", 0.8)
    # The gain of 0.5 against sox's own (computed in 32-bit integers, no dither).
    for source, extra, tolerance in (("s16.wav", ["--per-channel", "--bit-depth", "16"], -90.3),
                                     ("f32.wav", [], -120.0)):
        reference = path("sox-" + source)
        sox("-D", path(source), reference, "vol", 0.5)
        ours = path("ours-" + source)
        code, out, err = run("process", GAIN, "--input", path(source), "--output", ours, "--set", "Gain=0.5",
                             "--overwrite", *extra)
        check("process %s through the gain" % source, code == 0, err)
        code, out, err = run("diff", ours, reference, "--tolerance", tolerance)
        check("process %s: within %.1f dB of sox" % (source, tolerance), code == 0 and "within" in out, out + err)
        ours_samples, sox_samples = samples(ours), samples(reference)
        worst = max(abs(a - b) for a, b in zip(ours_samples, sox_samples))
        limit = 1 / 32768 if source == "s16.wav" else 1e-6
        check("process %s: every sample within %g of sox" % (source, limit),
              len(ours_samples) == len(sox_samples) and worst <= limit, "worst %g" % worst)

    # Every format read as sox reads it, and written as sox reads it back:
    # 16, 24, 32-bit integer and float, 1, 2 and 6 channels (6: the
    # extensible header, on both sides).
    for bits, encoding in ((16, "signed"), (24, "signed"), (32, "signed"), (32, "float")):
        for channels in (1, 2, 6):
            name = "in-%d%s-%dch.wav" % (bits, encoding[0], channels)
            tones = sum((["sine", 200 * (c + 1)] for c in range(channels)), [])
            sox("-n", "-r", 48000, "-c", channels, "-b", bits, "-e", encoding, path(name), "synth", 0.05, *tones,
                "vol", 0.7)
            for depth in ("float", "16", "24", "32"):
                out_name = path("out-%s-%s" % (depth, name))
                code, out, err = run("process", GAIN, "--input", path(name), "--output", out_name, "--per-channel",
                                     "--bit-depth", depth, "--overwrite")
                if code != 0:
                    check("process %s to %s" % (name, depth), False, err)
                    continue
                got, want = samples(out_name), samples(path(name))
                # One step of the coarsest of: the input, the output and the
                # host's 32-bit float samples (24 bits of mantissa).
                step = 2.0 ** (1 - min(bits if encoding == "signed" else 24, 24 if depth == "float" else int(depth),
                                       24))
                worst = max(abs(a - b) for a, b in zip(got, want))
                check("%s read and written as %s: as sox reads both" % (name, depth),
                      len(got) == len(want) and worst <= step, "worst %g, allowed %g" % (worst, step))

    # A ramp and steps of the gain on a constant 0.5: at block size 1 each
    # keyframe lands on its sample; at 64 the value is interpolated at each
    # block's first sample.
    constant("half.wav", 0.5, 8820)
    with open(path("ramp.json"), "w") as f:
        json.dump({"Gain": {"0": 0, "100": 1, "4409": 1, "0.1s": 0.25, "6614": 0.25, "75%": 0}}, f)
    code, out, err = run("process", GAIN, "--input", path("half.wav"), "--output", path("ramp1.wav"), "--automation",
                         path("ramp.json"), "--block-size", 1, "--overwrite")
    got = samples(path("ramp1.wav")) if code == 0 else []
    want = {0: 0.0, 1: 0.005, 50: 0.25, 99: 0.495, 100: 0.5, 4409: 0.5, 4410: 0.125, 6614: 0.125, 6615: 0.0,
            8819: 0.0}
    check("automation at block size 1: each keyframe on its sample",
          code == 0 and len(got) == 8820 and all(abs(got[i] - v) < 1e-6 for i, v in want.items()),
          err + str([(i, got[i] if got else None) for i in want]))
    with open(path("ramp64.json"), "w") as f:
        json.dump({"Gain": {"0": 0, "6400": 1}}, f)
    code, out, err = run("process", GAIN, "--input", path("half.wav"), "--output", path("ramp64.wav"),
                         "--automation", path("ramp64.json"), "--block-size", 64, "--overwrite")
    got = samples(path("ramp64.wav")) if code == 0 else []
    check("automation at block size 64: interpolated at each block's first sample",
          code == 0 and all(abs(got[i] - 0.5 * min(i - i % 64, 6400) / 6400) < 1e-6 for i in range(8820)), err)

    # Two files into a mixer whose last input repeats: each channel to the
    # next input, the shorter file silent past its end.
    constant("quarter.wav", 0.25, 4410)
    code, out, err = run("process", os.path.join(BUILD, "fixture_two_modules.sem"), "--module", 1, "--input",
                         path("quarter.wav"), "--input", path("half.wav"), "--output", path("mixed.wav"), "--overwrite")
    got = samples(path("mixed.wav")) if code == 0 else []
    check("process: two files into a mixer's repeated inputs, the shorter one silent past its end",
          code == 0 and len(got) == 8820 and all(abs(v - 0.75) < 1e-7 for v in got[:4410]) and
          all(abs(v - 0.5) < 1e-7 for v in got[4410:]), err)

    # Progress on request, with the speed.
    code, out, err = run("process", GAIN, "--input", path("f32.wav"), "--output", path("progress.wav"), "--progress",
                         "--overwrite")
    check("process --progress: blocks done and speed",
          code == 0 and re.search(r"block 690 of 690 \(100%\), [0-9]+x real time", err), err)
    code, out, err = run("process", GAIN, "--input", path("f32.wav"), "--output", path("quiet.wav"), "--overwrite")
    check("process: no progress when standard error is no terminal", code == 0 and err == "", err)


def error_cases():
    with open(path("text.wav"), "w") as f:
        f.write("no audio here\n")
    with open(path("s16.wav"), "rb") as f:
        whole = f.read()
    with open(path("short.wav"), "wb") as f:
        f.write(whole[:len(whole) // 2])
    sox("-n", "-r", 48000, "-c", 1, "-b", 16, path("at48k.wav"), "synth", 0.1, "sine", 440)
    sox("-n", "-r", 44100, "-c", 1, "-b", 16, path("mono.wav"), "synth", 0.1, "sine", 440)
    sox("-n", "-r", 22050, "-c", 1, "-b", 16, path("at22k.wav"), "synth", 0.5, "sine", 440)
    sox("-n", "-r", 44100, "-c", 1, "-e", "ima-adpcm", path("adpcm.wav"), "synth", 0.1, "sine", 440)
    os.makedirs(path("folder.wav"), exist_ok=True)
    for name, text in (("notjson.json", "{\"Gain\": 0.5"), ("unknown.json", "{\"Volume\": 0.5}"),
                       ("position.json", "{\"Gain\": {\"soon\": 1}}"), ("value.json", "{\"Gain\": {\"0\": \"x\"}}"),
                       ("array.json", "[1, 2]")):
        with open(path(name), "w") as f:
            f.write(text)
    mono = path("mono.wav")
    out = path("result.wav")
    cases = [
        # (what, arguments after LIBRARY, exit code, message)
        ("a missing input", ["--input", path("missing.wav")], 2, r"'[^']*missing.wav' cannot be read: No such file"),
        ("a folder as input", ["--input", path("folder.wav")], 2, r"folder.wav' cannot be read: it is a folder"),
        ("a file that is no WAV", ["--input", path("text.wav")], 2, r"text.wav' not a WAV file: no RIFF WAVE header"),
        ("a file cut short, under --strict-input", ["--input", path("short.wav"), "--per-channel", "--strict-input"],
         2, r"short.wav' cut short: its data chunk should hold 176400 bytes, the file has [0-9]+"),
        ("a compressed format", ["--input", path("adpcm.wav")], 2,
         r"adpcm.wav' not PCM: format code 17, IMA ADPCM \(1 integer PCM, 3 float PCM, 6 A-law and 7 mu-law are "
         r"read\)"),
        ("two sample rates", ["--input", mono, "--input", path("at48k.wav")], 2,
         r"at48k.wav' has a sample rate of 48000 Hz, '[^']*mono.wav' of 44100 Hz"),
        ("more channels than stream inputs", ["--input", path("s16.wav")], 2,
         r"the inputs hold 2 channel\(s\), but module 0 has 1 stream input\(s\)"),
        ("an unknown pin", ["--input", mono, "--set", "Volume=1"], 64, r"--set Volume: the module has no input pin 'Volume'"),
        ("a value that is no float", ["--input", mono, "--set", "Gain=loud"], 64,
         r"--set Gain: 'loud' is no finite 32-bit float for pin 'Gain'"),
        ("a value for a stream", ["--input", mono, "--set", "Input=1"], 64, r"pin 'Input' is an audio stream"),
        ("automation that is no JSON", ["--input", mono, "--automation", path("notjson.json")], 2,
         r"notjson.json' is no JSON"),
        ("automation that is no object", ["--input", mono, "--automation", path("array.json")], 2,
         r"array.json' holds no JSON object of pin names"),
        ("automation of an unknown pin", ["--input", mono, "--automation", path("unknown.json")], 2,
         r"unknown.json' names no input pin 'Volume'"),
        ("automation at no position", ["--input", mono, "--automation", path("position.json")], 2,
         r"position.json' pin 'Gain': keyframe position 'soon' is no sample count"),
        ("automation of a value that does not fit", ["--input", mono, "--automation", path("value.json")], 2,
         r"value.json' 'x' is no finite 32-bit float for pin 'Gain'"),
        ("a missing automation file", ["--input", mono, "--automation", path("none.json")], 2,
         r"none.json' cannot be read"),
        ("an unknown option", ["--input", mono, "--colour", "red"], 64, r"colour"),
        ("an output in no folder", ["--input", mono, "--output", path("no/such/folder/out.wav")], 2,
         r"out.wav' cannot be written"),
    ]
    for what, arguments, expect_code, message in cases:
        target = out
        if "--output" in arguments:
            target = arguments[arguments.index("--output") + 1]
        else:
            arguments = arguments + ["--output", out]
        for leftover in (target, target + ".partial"):
            if os.path.exists(leftover):
                os.remove(leftover)
        code, stdout, err = run("process", GAIN, *arguments)
        lines = err.strip().split("\n")
        left = [p for p in (target, target + ".partial") if os.path.exists(p)]
        check("bad input, %s: exit %d, '%s', no output" % (what, expect_code, message),
              code == expect_code and re.search(message, lines[0]) and not left and
              (expect_code == 64 or len(lines) == 1),
              "exit %d, %s, left %s" % (code, err, left))
    # A file cut short is read to its end by default, with a warning.
    code, stdout, err = run("process", GAIN, "--input", path("short.wav"), "--output", out, "--per-channel",
                            "--overwrite")
    check("a file cut short: read to its end, with a one-line warning",
          code == 0 and re.fullmatch(r"lumo_host: warning: '[^']*short.wav' is cut short: its data chunk should hold "
                                     r"176400 bytes, the file has [0-9]+, [0-9]+ bytes \([0-9]+ frames\) less: read "
                                     r"to its end \(--strict-input refuses it\); its data ends 2 bytes into a frame "
                                     r"of 4 bytes: that partial frame is dropped\n", err) and
          len(samples(out)) == (len(whole) // 2 - 44) // 4 * 2, err)
    # An existing output stays as it was without --overwrite, and is replaced with it.
    with open(out, "wb") as f:
        f.write(b"keep me")
    code, stdout, err = run("process", GAIN, "--input", mono, "--output", out)
    with open(out, "rb") as f:
        kept = f.read() == b"keep me"
    check("bad input, an existing output: exit 2, named, left as it was",
          code == 2 and re.search(r"result.wav' exists already \(--overwrite replaces it\)", err) and kept, err)
    code, stdout, err = run("process", GAIN, "--input", mono, "--output", out, "--overwrite")
    check("--overwrite replaces the output", code == 0 and len(samples(out)) == 4410, err)
    # A module that crashes in a block: the block named, nothing left.
    crash_out = path("crash.wav")
    code, stdout, err = run("process", os.path.join(BUILD, "fixture_sample_rate.sem"), "--input",
                            path("at22k.wav"), "--output", crash_out)
    check("a crash mid-file: the block named, no output",
          code == 2 and re.search(r"^lumo_host: the module crashed \(exception 0xC0000005 at "
                                  r"fixture_sample_rate.sem\+0x[0-9a-f]+\) in block 1 of 173\n$", err) and
          not os.path.exists(crash_out) and not os.path.exists(crash_out + ".partial"), err)
    code, stdout, err = run("process", os.path.join(BUILD, "fixture_crash_in_block.sem"), "--input",
                            path("at22k.wav"), "--output", crash_out)
    check("a crash in the 100th block: that block named, no output",
          code == 2 and re.search(r"^lumo_host: the module crashed \(exception 0xC0000005 at "
                                  r"fixture_crash_in_block.sem\+0x[0-9a-f]+\) in block 100 of 173\n$", err) and
          not os.path.exists(crash_out) and not os.path.exists(crash_out + ".partial"), err)
    # An abort of the C runtime the module shares (as a failed assertion).
    with open(path("abort.json"), "w") as f:
        json.dump({"CUTOFF": {"0": 1000, "5000": 1000, "5001": -1}}, f)
    code, stdout, err = run("process", os.path.join(BUILD, "fixture_tone_aborts.sem"), "--input", path("at22k.wav"),
                            "--output", crash_out, "--automation", path("abort.json"))
    check("an abort mid-file: the block named, no output",
          code == 2 and re.search(r"^lumo_host: the module aborted the process \(abort, a failed assertion or an "
                                  r"uncaught exception\) in block 79 of 173\n$", err) and
          not os.path.exists(crash_out) and not os.path.exists(crash_out + ".partial"), err)
    # diff: beyond the tolerance, different lengths, different channels.
    code, stdout, err = run("diff", path("sox-s16.wav"), path("s16.wav"), "--tolerance", -90)
    check("diff beyond the tolerance: exit 1", code == 1 and "beyond the tolerance of -90.0 dB" in stdout, stdout)
    code, stdout, err = run("diff", mono, path("half.wav"))
    check("diff of two lengths: exit 1", code == 1 and "the lengths differ" in stdout, stdout + err)
    code, stdout, err = run("diff", mono, path("s16.wav"))
    check("diff of other channel counts: exit 2", code == 2 and "has 1 channel(s)" in err, err)


def wav_sizes(data):
    """The RIFF size and the data chunk's size and offset of a WAV file's bytes."""
    at = 12
    while at + 8 <= len(data):
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        if data[at:at + 4] == b"data":
            return struct.unpack("<I", data[4:8])[0], size, at + 8
        at += 8 + size + (size & 1)
    return None, None, None


def pipe_cases():
    source, reference = path("s16.wav"), path("sox-s16.wav")  # made by process_cases: sox -D ... vol 0.5
    gain = ["lumo_host", "process", GAIN, "--set", "Gain=0.5", "--per-channel", "--bit-depth", 16, "--overwrite"]
    want = samples(reference)

    # Standard input into a file: sox's bytes of the same gain.
    codes, errors = pipeline([["sox", source, "-t", "wav", "-"], gain + ["--input", "-", "--output", path("pipe-in.wav")]],
                             path("pipe-in.out"))
    with open(path("pipe-in.out"), "rb") as f:
        printed = f.read()
    check("pipe: standard input into a file gives sox's samples, nothing on standard output",
          codes == [0, 0] and samples(path("pipe-in.wav")) == want and printed == b"" and errors[1] == "",
          "%s %s %r" % (codes, errors, printed[:80]))

    # A file to standard output: a WAV whose sizes are right up front, and
    # nothing else on it.
    codes, errors = pipeline([gain + ["--input", source, "--output", "-"]], path("pipe-out.wav"))
    with open(path("pipe-out.wav"), "rb") as f:
        written = f.read()
    riff, data_size, data_at = wav_sizes(written)
    check("pipe: a file to standard output, sizes exact, sox's samples",
          codes == [0] and errors == [""] and riff == len(written) - 8 and data_at == 44 and
          data_size == len(written) - 44 and samples(path("pipe-out.wav")) == want,
          "%s %s riff %s data %s at %s of %d" % (codes, errors, riff, data_size, data_at, len(written)))
    codes, errors = pipeline([gain + ["--input", source, "--output", "-", "--progress"]], path("pipe-progress.wav"))
    with open(path("pipe-progress.wav"), "rb") as f:
        check("pipe: progress on standard error only",
              codes == [0] and f.read() == written and re.search(r"block 690 of 690 \(100%\)", errors[0]),
              "%s %s" % (codes, errors))

    # Both ways at once, from a stream of no given length (sox's size for
    # that): sox reads ours without a warning.
    synth = ["-D", "-n", "-r", 48000, "-c", 2, "-b", 16, "synth", 0.5, "sine", 300, "sine", 500, "vol", 0.8]
    sox(*(synth[:8] + [path("synth.wav")] + synth[8:]))
    sox("-D", path("synth.wav"), path("sox-synth.wav"), "vol", 0.5)
    codes, errors = pipeline([["sox"] + synth[:8] + ["-t", "wav", "-"] + synth[8:],
                              gain + ["--input", "-", "--output", "-"], ["sox", "-t", "wav", "-", path("pipe-both.wav")]],
                             path("pipe-both.out"))
    check("pipe: sox | lumo_host | sox, sox's samples, no warning on either side",
          codes == [0, 0, 0] and samples(path("pipe-both.wav")) == samples(path("sox-synth.wav")) and
          errors[1] == "" and "WARN" not in errors[2], "%s %s" % (codes, errors[1:]))

    # What standard input cannot give, and what it gives short.
    with open(source, "rb") as f:
        whole = f.read()
    with open(path("format-last.wav"), "wb") as f:
        body = whole[36:] + whole[12:36]  # the data chunk, then the format chunk
        f.write(b"RIFF" + struct.pack("<I", len(body) + 4) + b"WAVE" + body)
    out = path("stdin-out.wav")
    stdin_cases = [
        ("a format after the data", ["cat", path("format-last.wav")], [], 2,
         r"^lumo_host: standard input not read: its format chunk comes after its data, and standard input cannot "
         r"go back to the data \(read it from a file\)\n$"),
        ("a percent of no given length", ["sox", "-n", "-r", 8000, "-c", 1, "-t", "wav", "-", "synth", 0.1, "sine", 300],
         ["--automation", path("percent.json")], 2,
         r"^lumo_host: '[^']*percent.json' pin 'Gain': keyframe position '50%' is no sample count or seconds: a "
         r"percent needs the input's length, which standard input does not give\n$"),
        ("data cut short, under --strict-input", ["head", "-c", 10044, source], ["--strict-input", "--per-channel"], 2,
         r"^lumo_host: standard input cut short: its data chunk should hold 176400 bytes, standard input ended "
         r"after 10000, 41600 frames less\n$"),
    ]
    with open(path("percent.json"), "w") as f:
        json.dump({"Gain": {"50%": 1}}, f)
    for what, feeder, extra, expect_code, message in stdin_cases:
        for leftover in (out, out + ".partial"):
            if os.path.exists(leftover):
                os.remove(leftover)
        codes, errors = pipeline([feeder, ["lumo_host", "process", GAIN, "--input", "-", "--output", out] + extra],
                                 path("stdin.out"))
        left = [p for p in (out, out + ".partial") if os.path.exists(p)]
        check("standard input, %s: exit %d, one line, no output" % (what, expect_code),
              codes[1] == expect_code and re.search(message, errors[1]) and not left, "%s %s %s" % (codes, errors, left))
    codes, errors = pipeline([["head", "-c", 10044, source], gain + ["--input", "-", "--output", out]],
                             path("stdin.out"))
    check("standard input cut short: read to its end, the warning at its end",
          codes == [0, 0] and re.fullmatch(r"lumo_host: warning: standard input is cut short: its data chunk should "
                                           r"hold 176400 bytes, standard input ended after 10000, 41600 frames less: "
                                           r"read to its end \(--strict-input refuses it\)\n", errors[1]) and
          len(samples(out)) == 5000, "%s %s" % (codes, errors))
    code, stdout, err = run("process", GAIN, "--input", "-", "--input", "-", "--output", out)
    check("two inputs from standard input: exit 64", code == 64 and "can be only one of the inputs" in err, err)
    # diff of standard input against a file.
    codes, errors = pipeline([["sox", "-D", source, "-t", "wav", "-", "vol", 0.5], ["lumo_host", "diff", "-", reference]],
                             path("diff-stdin.out"))
    with open(path("diff-stdin.out")) as f:
        said = f.read()
    check("diff: standard input against a file", codes == [0, 0] and "peak difference -inf dB" in said,
          "%s %s %s" % (codes, errors, said))
    code, stdout, err = run("diff", "-", "-")
    check("diff of standard input with itself: exit 64", code == 64 and "only one of the two" in err, err)


def render_cases():
    organ = os.path.join(BUILD, "organ.sem")
    rendered = path("organ.wav")
    code, out, err = run("process", organ, "--duration", "0.1s", "--sample-rate", 48000, "--set", "Pitch=480",
                         "--output", rendered, "--overwrite")
    got = samples(rendered) if code == 0 else []
    rate = subprocess.check_output(["sox", "--i", "-r", rendered]).strip() if code == 0 else b""
    # 480 Hz at 48 kHz: a period of 100 samples.
    check("render: a generator for --duration at --sample-rate, at its pitch",
          code == 0 and len(got) == 4800 and rate == b"48000" and max(abs(v) for v in got) > 0.1 and
          max(abs(got[i + 100] - got[i]) for i in range(len(got) - 100)) < 1e-3, err)
    code, out, err = run("process", organ, "--duration", 4410, "--output", path("organ-44k.wav"), "--overwrite")
    check("render: --duration in samples at 44100 Hz by default",
          code == 0 and len(samples(path("organ-44k.wav"))) == 4410 and
          subprocess.check_output(["sox", "--i", "-r", path("organ-44k.wav")]).strip() == b"44100", err)
    # play: the same blocks written, or summed up a line each.
    code, out, err = run("play", organ, "--set", "Pitch=480", "--sample-rate", 48000, "--block-size", 100, "--blocks",
                         10, "--output", path("played.wav"), "--overwrite")
    played = samples(path("played.wav")) if code == 0 else []
    check("play --output: the stream output's blocks as a WAV file, the render's samples",
          code == 0 and len(played) == 1000 and max(abs(a - b) for a, b in zip(played, got)) < 1e-6 and
          "written: " in out, out + err)
    codes, errors = pipeline([["lumo_host", "play", organ, "--set", "Pitch=480", "--sample-rate", 48000, "--block-size",
                               100, "--blocks", 10, "--output", "-"]], path("played-stdout.wav"))
    check("play --output -: the WAV file on standard output, the report on standard error",
          codes == [0] and samples(path("played-stdout.wav")) == played and "loaded " in errors[0] and
          "written: standard output" in errors[0], "%s %s" % (codes, errors))
    code, out, err = run("play", organ, "--set", "Pitch=480", "--sample-rate", 48000, "--block-size", 100, "--blocks", 3)
    lines = re.findall(r"(?m)^block ([0-9]+): Output peak (\S+), RMS (\S+), first ((?:\S+ ?){8})$", out)
    good = code == 0 and len(lines) == 3
    for number, peak, rms, first in lines if good else []:
        block = played[(int(number) - 1) * 100:int(number) * 100]
        good = good and abs(float(peak) - max(abs(v) for v in block)) < 1e-5 and \
            abs(float(rms) - math.sqrt(sum(v * v for v in block) / 100)) < 1e-5 and \
            all(abs(float(a) - b) < 1e-5 for a, b in zip(first.split(), block[:8]))
    check("play: each block of a stream output as its peak, RMS and first samples", good, out + err)
    # What a render needs, refused before any work.
    for what, arguments, expect_code, message in (
            ("neither --input nor --duration", [organ], 64, r"give --input FILE.wav, or --duration"),
            ("a module with stream inputs, no --input", [GAIN, "--duration", 100], 64,
             r"module 0 has 1 stream input\(s\): give --input FILE.wav"),
            ("inputs for a module without stream inputs", [organ, "--input", path("mono.wav")], 2,
             r"the inputs hold 1 channel\(s\), but module 0 has no stream input \(render it without --input, for "
             r"--duration\)$"),
            ("a --sample-rate the inputs do not have", [GAIN, "--input", path("mono.wav"), "--sample-rate", 48000], 64,
             r"--sample-rate 48000 is not the inputs' 44100 Hz"),
            ("a --duration that is no length", [organ, "--duration", "1 s"], 64, r"--duration '1 s' is no sample count"),
            ("--per-channel without inputs", [organ, "--duration", 100, "--per-channel"], 64,
             r"--per-channel splits the inputs' channels over objects, and there is no --input")):
        code, out, err = run("process", *arguments, "--output", path("refused.wav"), "--overwrite")
        check("render refused, %s: exit %d" % (what, expect_code),
              code == expect_code and re.search(message, err.strip()) and not os.path.exists(path("refused.wav")), err)
    # With inputs, --duration cuts them or follows them with silence.
    for duration, frames in ((100, 100), (5000, 5000)):
        code, out, err = run("process", GAIN, "--input", path("mono.wav"), "--duration", duration, "--output",
                             path("timed.wav"), "--overwrite")
        got = samples(path("timed.wav")) if code == 0 else []
        check("process --duration %d of an input of 4410" % duration,
              code == 0 and len(got) == frames and all(v == 0.0 for v in got[4410:]), err)


def rules_cases():
    # Automation reaches every object of --per-channel: both channels ramp.
    raw = path("stereo-half.f32")
    with open(raw, "wb") as f:
        array.array("f", [0.5] * 400).tofile(f)
    sox("-t", "f32", "-r", 44100, "-c", 2, raw, path("stereo-half.wav"))
    with open(path("ramp-both.json"), "w") as f:
        json.dump({"Gain": {"0": 0, "100": 1}}, f)
    code, out, err = run("process", GAIN, "--input", path("stereo-half.wav"), "--output", path("ramp-both.wav"),
                         "--per-channel", "--automation", path("ramp-both.json"), "--block-size", 1, "--overwrite")
    got = samples(path("ramp-both.wav")) if code == 0 else []
    check("automation with --per-channel: every object follows it",
          code == 0 and len(got) == 400 and
          all(abs(got[2 * i + c] - 0.5 * min(i, 100) / 100) < 1e-6 for i in range(200) for c in (0, 1)), err)
    # An integer pin steps at its keyframes, never takes the values between.
    sox("-n", "-r", 8000, "-c", 1, "-e", "float", "-b", 32, path("tone.wav"), "synth", 0.2, "sine", 300, "vol", 0.9)
    crusher = os.path.join(BUILD, "fixture_crusher.sem")
    with open(path("bits.json"), "w") as f:
        json.dump({"BITS": {"0": 1, "800": 9}}, f)
    results = {}
    for name, extra in (("stepped", ["--automation", path("bits.json")]), ("1", ["--set", "BITS=1"]),
                        ("9", ["--set", "BITS=9"])):
        code, out, err = run("process", crusher, "--input", path("tone.wav"), "--output", path("bits-%s.wav" % name),
                             "--block-size", 100, "--overwrite", *extra)
        results[name] = samples(path("bits-%s.wav" % name)) if code == 0 else None
    stepped, one, nine = results["stepped"], results["1"], results["9"]
    check("automation of an integer pin: a step at its keyframe, nothing between",
          stepped is not None and one is not None and nine is not None and list(stepped[:800]) == list(one[:800]) and
          list(stepped[800:]) == list(nine[800:]), "")
    # --set and automation of one pin: refused, as --help says.
    with open(path("gain-key.json"), "w") as f:
        json.dump({"Gain": {"0": 0.5}}, f)
    code, out, err = run("process", GAIN, "--input", path("mono.wav"), "--output", path("both.wav"), "--set",
                         "Gain=1", "--automation", path("gain-key.json"), "--overwrite")
    check("--set and the automation file of one pin: exit 64, named",
          code == 64 and re.search(r"--set Gain and '[^']*gain-key.json' both give pin 'Gain' its values", err) and
          not os.path.exists(path("both.wav")), err)
    code, out, err = run("process", "--help")
    check("process --help states the rules", code == 0 and "not from both" in out and "no hexadecimal" in out, out)
    # Every value by the same rules, wherever it comes from.
    for what, arguments, expect_code, message in (
            ("--set, a space before", ["--set", "Gain= 0.5"], 64, r"--set Gain: ' 0.5' is no finite 32-bit float"),
            ("--set, a space after", ["--set", "Gain=0.5 "], 64, r"--set Gain: '0.5 ' is no finite 32-bit float"),
            ("--set, hexadecimal", ["--set", "Gain=0x1p-1"], 64, r"'0x1p-1' is no finite 32-bit float .*no hexadecimal"),
            ("automation, a space before", ["--automation", path("spaced.json")], 2,
             r"spaced.json' ' 0.5' is no finite 32-bit float for pin 'Gain'"),
            ("automation, two keyframes on one sample", ["--automation", path("twice.json")], 2,
             r"twice.json' pin 'Gain': keyframes '0.1s' and '4410' both fall on sample 4410")):
        with open(path("spaced.json"), "w") as f:
            json.dump({"Gain": " 0.5"}, f)
        with open(path("twice.json"), "w") as f:
            json.dump({"Gain": {"0": 0, "4410": 1, "0.1s": 0}}, f)
        code, out, err = run("process", GAIN, "--input", path("mono.wav"), "--output", path("rules.wav"),
                             "--overwrite", *arguments)
        check("values, %s: exit %d" % (what, expect_code), code == expect_code and re.search(message, err), err)
    code, out, err = run("play", GAIN, "--set", "Gain= 1")
    check("play: a value that does not fit, before anything is printed", code == 64 and out == "", out + err)
    code, out, err = run(os.path.join(BUILD, "qk_lumo.sem") if os.path.exists(os.path.join(BUILD, "qk_lumo.sem"))
                         else GAIN, "1,2", " 1")
    check("the short form's INDEX by the same rules", code == 64, err)
    # The same file as input and output, under any of its names: refused
    # before any work, the file as it was.
    with open(path("mono.wav"), "rb") as f:
        before = f.read()
    for output in (path("mono.wav"), os.path.join(WORK, ".", "mono.wav")):
        code, out, err = run("process", GAIN, "--input", path("mono.wav"), "--output", output, "--overwrite")
        with open(path("mono.wav"), "rb") as f:
            kept = f.read() == before
        check("the input as the output (%s): exit 64, the reason, the file kept" % os.path.basename(output),
              code == 64 and re.search(r"mono.wav' is both an input and the output: the output would replace what "
                                       r"is being read", err) and kept, err)
    code, out, err = run("process", GAIN, "--input", path("mono.wav"), "--automation", path("gain-key.json"),
                         "--output", path("gain-key.json"), "--overwrite")
    check("the automation file as the output: exit 64", code == 64 and "both the automation file and the output" in err,
          err)
    # A module number below 0, refused by every verb that takes one.
    for verb in ("pins", "play", "process"):
        extra = ["--input", path("mono.wav"), "--output", path("m.wav")] if verb == "process" else []
        code, out, err = run(verb, GAIN, "--module", -1, *extra)
        check("%s --module -1: exit 64" % verb, code == 64 and "--module" in err and out == "", out + err)
    # The hint of --per-channel only where the channels split into groups.
    if os.path.exists(path("sum.wav")):
        os.remove(path("sum.wav"))
    code, out, err = run("process", os.path.join(BUILD, "fixture_sum.sem"), "--input", path("s16.wav"), "--input",
                         path("mono.wav"), "--output", path("sum.wav"))
    check("3 channels into 2 stream inputs: no --per-channel hint",
          code == 2 and "stream input(s)" in err and "--per-channel" not in err, err)
    code, out, err = run("process", os.path.join(BUILD, "fixture_sum.sem"), "--input", path("s16.wav"), "--input",
                         path("mono.wav"), "--per-channel", "--output", path("sum.wav"))
    check("--per-channel: 3 channels do not split into groups of 2",
          code == 2 and re.search(r"--per-channel: the inputs' 3 channel\(s\) do not split into groups of module 0's 2 "
                                  r"stream input\(s\)", err) and not os.path.exists(path("sum.wav")), err)
    code, out, err = run("process", os.path.join(BUILD, "fixture_sum.sem"), "--input", path("s16.wav"), "--input",
                         path("s16.wav"), "--per-channel", "--output", path("sum.wav"), "--overwrite")
    check("--per-channel: 4 channels into two sums of two", code == 0 and len(samples(path("sum.wav"))) == 2 * 44100,
          err)
    # The loader's reason without a placeholder of Windows' message.
    with open(path("text.sem"), "w") as f:
        f.write("not a library\n")
    code, out, err = run("pins", path("text.sem"))
    check("a library that is no Windows library: Windows' message filled in",
          code == 2 and "Windows error 193" in err and "%" not in err, err)
    # LF line ends on every stream, under Wine too (a progress line is
    # redrawn after a carriage return of its own).
    for arguments in (["play", GAIN, "--set", "Gain=0.5", "--blocks", 2], ["pins", GAIN], ["process", "--help"],
                      ["diff", path("sox-s16.wav"), path("s16.wav")], ["process", GAIN, "--input", path("none.wav"),
                                                                        "--output", path("x.wav")],
                      ["process", GAIN, "--input", path("s16.wav"), "--output", path("x.wav"), "--per-channel",
                       "--progress", "--overwrite"]):
        code, out, err = run_raw(*arguments)
        check("LF line ends: %s" % " ".join(str(a) for a in arguments[:2]),
              b"\r\n" not in out + err and (out + err).count(b"\n") > 0, repr((out + err)[:200]))



def play_one(library):
    name = os.path.basename(library)
    out_path = os.path.join(WORK, "play-%s.out" % name)
    err_path = os.path.join(WORK, "play-%s.err" % name)
    try:
        code, out, err = run_to(out_path, err_path, ["play", library], timeout=60)
    except subprocess.TimeoutExpired:
        return name, None, "", "timed out"
    return name, code, out, err


def play_cases():
    # Every module the tests build: its pins and outputs, or its crash told
    # in one line of ours, never the runtime's dump.
    # Not the one whose DllMain hangs when a process ends with it loaded, as
    # the player's does: the checker's process.end is its test.
    libraries = sorted(library for library in glob.glob(os.path.join(BUILD, "*.sem"))
                       if os.path.basename(library) != "fixture_hangs_at_exit.sem")
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        results = list(pool.map(play_one, libraries))
    for name, code, out, err in results:
        described = re.search(r"\npins\n(  0  |  \(the module describes no pin\))", out) is not None
        if code == 0:
            good = described and re.search(r"\noutputs: .*\n.*close: .*\neditor object: ", out)
        elif code == 2:
            good = re.match(r"lumo_host: (the module crashed \(exception 0x[0-9A-F]{8} at (?!lumo_host)[^)]+\) while [a-z ']+|"
                            r"the module aborted the process \([^)]+\) (while [a-z ']+|in block [0-9]+ of [0-9]+)|"
                            r"cannot load the library .*|the library describes no module 0|makeModule made no .*)\n$",
                            err)
        else:
            good = False
        check("play %s: pins and outputs, or a crash in one line" % name, good, "exit %s\n%s%s" % (code, out, err))
    check("play ran on the fixture modules", len(results) >= 40, "only %d libraries" % len(results))

    mixer = os.path.join(BUILD, "fixture_mixer.sem")
    code, out, err = run("play", mixer, "--pins", 4)
    check("play: pins past the table repeat the last",
          code == 0 and re.search(r"  3  IN +input +audio  \(repeats the last\)", out) and
          "GET_PIN_BUFFER(pin 3)" in out, out + err)
    code, out, err = run("play", GAIN, "--set", "Gain=0.25", "--set", "Gain=2", "--blocks", 3)
    check("play: each --set a change, every output shown",
          code == 0 and re.search(r"\n +Gain +Output  host calls\n +0.25 +peak 0  .*\n +2 +peak 0  .*\n", out) and
          "3 blocks" in out, out + err)
    code, out, err = run("play", GAIN, "--set", "Gain=x")
    check("play: a value that does not fit, exit 64", code == 64 and "'x' is no finite 32-bit float" in err, err)
    code, out, err = run("play", GAIN, "--set", "Loudness=1")
    check("play: an unknown pin, exit 64", code == 64 and "the module has no pin 'Loudness'" in err, err)
    code, out, err = run("play", os.path.join(BUILD, "fixture_module.sem"), "--module", 5)
    check("play: a module the library does not describe, exit 2",
          code == 2 and "the library describes no module 5" in err, err)

    code, out, err = run("pins", os.path.join(BUILD, "fixture_two_modules.sem"), "--json")
    try:
        document = json.loads(out)
        shape = [(m["name"], [(p["name"], p["direction"], p["type"], p["repeats"]) for p in m["pins"]])
                 for m in document["modules"]]
    except (ValueError, KeyError) as error:
        shape = str(error)
    check("pins --json: both modules and their pins",
          code == 0 and shape == [("fixture gain", [("IN", "input", "audio", False), ("OUT", "output", "audio", False),
                                                     ("GAIN", "input", "float", False)]),
                                  ("fixture mixer", [("OUT", "output", "audio", False),
                                                     ("IN", "input", "audio", True)])],
          "%s %s" % (shape, err))
    code, out, err = run("pins", GAIN)
    check("pins: the table as text",
          code == 0 and re.search(r"module 0: \"Example Gain\".*\n +pin +name +direction +type +default +flags\n"
                                  r" +0 +Input +input +audio +- +-\n +1 +Gain +input +float +\"1\" +-\n"
                                  r" +2 +Output +output +audio +- +-\n", out), out + err)


os.makedirs(WORK, exist_ok=True)
process_cases()
error_cases()
play_cases()
pipe_cases()
render_cases()
rules_cases()
if failures:
    print("\n%d failure(s)" % len(failures))
    sys.exit(1)
