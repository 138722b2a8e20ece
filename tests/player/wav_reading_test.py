#!/usr/bin/env python3
"""Every WAV file of the corpus (wav-corpus/ beside this file, each file's
origin in its SOURCES.md) and hostile variants of files sox makes, read by the
player (`lumo_host process` through the gain example at its default gain of
1, written as 32-bit float: the samples as read) and by sox, and compared.

  read by both     sox's own samples (`sox FILE -t s32 -`: sox holds every
                   sample as a 32-bit integer) against ours. Integer PCM,
                   A-law and mu-law: ours is the nearest float to sox's
                   integer over 2^31, bit for bit. 32-bit float: ours, put
                   through sox's own conversion to its integers (times 2^31
                   toward zero, clipped to the range), gives sox's integer,
                   bit for bit. 64-bit float: within half a step of sox's
                   integer plus half a step of a 32-bit float, as we round
                   once and sox twice.
  read by us only  as sox reads the same samples under a header it reads (the
                   change the table names): sox refuses such a file, or reads
                   it otherwise, for the reason the table gives.
  refused          exit 2, one line naming the file and the reason in
                   printable text, no output file left; the table says
                   whether sox refuses the file too, or what it does instead,
                   and sox is held to that.

usage: wav_reading_test.py EMULATOR HOST GAIN CORPUS WORK
"""
import array
import concurrent.futures
import math
import os
import re
import struct
import subprocess
import sys

EMULATOR, HOST, GAIN, CORPUS, WORK = sys.argv[1:6]
failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append("%s: %s" % (name, detail))
        print("FAIL %s %s" % (name, detail))
    else:
        print("ok   %s" % name)


def work(name):
    return os.path.join(WORK, name)


def run(token, *args):
    """lumo_host with its output in files, not pipes."""
    out_path, err_path = work(token + ".out"), work(token + ".err")
    with open(out_path, "w+b") as out, open(err_path, "w+b") as err:
        code = subprocess.call([EMULATOR, HOST] + [str(a) for a in args], stdout=out, stderr=err,
                               stdin=subprocess.DEVNULL, timeout=120)
        out.seek(0)
        err.seek(0)
        return code, out.read().replace(b"\r\n", b"\n"), err.read().replace(b"\r\n", b"\n")


def sox(*args):
    subprocess.check_call(["sox"] + [str(a) for a in args], stderr=subprocess.DEVNULL)


def sox_integers(path):
    """sox's samples of the file, as the 32-bit integers it holds them in, or
    None when sox refuses it."""
    result = subprocess.run(["sox", path, "-t", "s32", "-"], capture_output=True)
    if result.returncode != 0:
        return None, result.stderr.decode(errors="replace").strip()
    values = array.array("i")
    values.frombytes(result.stdout)
    return values, ""


def sox_channels(path):
    return int(subprocess.check_output(["sox", "--i", "-c", path], stderr=subprocess.DEVNULL))


# --- our output: the float WAV file the player writes ---------------------

def chunks(data):
    """The chunks of a little-endian RIFF file, (id, body) each."""
    found = []
    at = 12
    while at + 8 <= len(data):
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        found.append((data[at:at + 4], data[at + 8:at + 8 + size]))
        at += 8 + size + (size & 1)
    return found


def float_samples(path):
    with open(path, "rb") as f:
        found = dict(chunks(f.read()))
    values = array.array("f")
    values.frombytes(found[b"data"])
    return struct.unpack("<H", found[b"fmt "][2:4])[0], values


# --- sox's samples against ours --------------------------------------------

def to_sox_integer(x):
    """sox's conversion of a float sample to its 32-bit integers: times 2^31,
    toward zero, clipped (as sox 14.4 reads a float file; the player's unit
    tests hold its writer to the same against sox)."""
    d = x * 2147483648.0
    return 2147483647 if d >= 2147483647.0 else -2147483648 if d <= -2147483648.0 else int(d)


def nearest_float(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def float_step(x):
    x = abs(x)
    return 2.0 ** -149 if x < 2.0 ** -126 else 2.0 ** (math.frexp(x)[1] - 24)


def differs(mode, ours, theirs):
    """Where our samples differ from sox's beyond what `mode` allows, or ''."""
    if len(ours) != len(theirs):
        return "%d samples, sox %d" % (len(ours), len(theirs))
    for i, (a, s) in enumerate(zip(ours, theirs)):
        r = s / 2147483648.0
        if mode == "exact":
            same = a == nearest_float(r)
        elif mode == "float":
            same = to_sox_integer(a) == s
        elif s in (2147483647, -2147483648):  # double, clipped by sox
            same = a >= r - 2.0 ** -31 if s > 0 else a <= r
        else:
            same = abs(a - r) <= 2.0 ** -32 + float_step(a) / 2
        if not same:
            return "sample %d: ours %r, sox %d (%r)" % (i, a, s, r)
    return ""


# --- the cases ---------------------------------------------------------------

class Same:
    """Read by both: compared with sox's reading of the same file."""

    def __init__(self, mode="exact", warning=None):
        self.mode, self.warning = mode, warning


class Twin:
    """Read by us, otherwise by sox: compared with sox's reading of
    `reference` (a function of the file's bytes, or another file), for the
    reason `why`."""

    def __init__(self, reference, why, mode="exact", warning=None):
        self.reference, self.why, self.mode, self.warning = reference, why, mode, warning


class Refused:
    """Refused with `message`; `sox` is None when sox refuses it too, else what
    sox does instead."""

    def __init__(self, message, sox=None):
        self.message, self.sox = message, sox


def fmt_at(data):
    at = 12
    while data[at:at + 4] != b"fmt ":
        size = struct.unpack("<I", data[at + 4:at + 8])[0]
        at += 8 + size + (size & 1)
    return at + 8


def with_fmt_field(offset, value):
    """The file with the 16-bit field at `offset` of its format chunk set."""
    def change(data):
        at = fmt_at(data) + offset
        return data[:at] + struct.pack("<H", value) + data[at + 2:]
    return change


def riff(*parts):
    body = b"WAVE" + b"".join(parts)
    return b"RIFF" + struct.pack("<I", len(body)) + body


def chunk(cid, body, size=None, pad=True):
    head = cid + struct.pack("<I", len(body) if size is None else size)
    return head + body + (b"\0" if pad and len(body) & 1 else b"")


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def corpus(name):
    return os.path.join(CORPUS, name)


SOX_RESIZES = "sox reads the file as it is, and differs only where it rounds"
CORPUS_CASES = [
    ("hound/nonstandard-01.wav", Same()),
    ("hound/nonstandard-02.wav", Twin(with_fmt_field(18, 32), "sox takes the extensible header's valid bits of 0 "
                                      "(not given) for fewer than the container's, and refuses it")),
    ("hound/pcmwaveformat-16bit-44100Hz-mono-extra.wav", Same()),
    ("hound/pcmwaveformat-16bit-44100Hz-mono.wav", Same()),
    ("hound/pcmwaveformat-24bit-4byte-48kHz-stereo.wav",
     Refused(r"not read: its frames of 8 bytes give each of its 2 channels 4 bytes, but its 24-bit samples take 3: "
             r"where they lie in them is not given",
             sox="reads packed 3-byte samples against the block align, which gives samples no writer wrote")),
    ("hound/pcmwaveformat-8bit-44100Hz-mono.wav", Same()),
    ("hound/pop.wav", Same()),
    ("hound/waveformatex-16bit-44100Hz-mono-extra.wav", Same()),
    ("hound/waveformatex-16bit-44100Hz-mono.wav", Same()),
    ("hound/waveformatex-16bit-44100Hz-stereo.wav", Same()),
    ("hound/waveformatex-8bit-11025Hz-mono.wav", Same()),
    ("hound/waveformatex-ieeefloat-44100Hz-mono.wav", Same("float")),
    ("hound/waveformatextensible-24bit-192kHz-mono.wav", Same()),
    ("hound/waveformatextensible-24bit-4byte-48kHz-stereo.wav",
     Twin(with_fmt_field(18, 32), "sox refuses 24 valid bits in 32-bit containers; they read as the containers' "
                                  "values")),
    ("hound/waveformatextensible-32bit-48kHz-stereo.wav", Same()),
    ("hound/waveformatextensible-ieeefloat-44100Hz-mono.wav", Same("float")),
    ("hound/fuzz/crash-24728523ef4be15c838293b676f6853e73723bf4.wav",
     Refused(r"cut short: its 'fmt ' chunk should hold 655360 bytes, the file has 17")),
    ("hound/fuzz/crash-b8447179832529c48f9c6bf17feab6337bbc78ea.wav",
     Refused(r"cut short: its 'fmt ' chunk should hold 4278190336 bytes, the file has 21")),
    ("hound/fuzz/crash-cbd757427cea12bd8a21f86cd8cf74d98ce56bee.wav",
     Refused(r"cut short: its 'fmt ' chunk should hold 2555904 bytes, the file has 19")),
    ("hound/fuzz/crash-e5471f5b58397287b509db7d026e95f1724454f5.wav",
     Refused(r"0-bit float PCM is not read \(32 and 64 bits are\)")),
    ("hound/fuzz/crash-e879de4eb4d206c59e21f0e01def16457af80fdc.wav",
     Refused(r"not a WAV file: no format chunk")),
    ("hound/fuzz/oom-48ae4cd061ff8578ad3f23dc87624bd365cf5216.wav",
     Refused(r"cut short: its 'oooo' chunk should hold 2974173522 bytes, the file has 2")),
    ("scipy/test-1234Hz-le-1ch-10S-20bit-extra.wav",
     Twin(with_fmt_field(14, 24), "sox refuses 20-bit samples in 3-byte containers; they read as the containers' "
                                  "values")),
    ("scipy/test-44100Hz-2ch-32bit-float-be.wav", Same("float")),
    ("scipy/test-44100Hz-2ch-32bit-float-le.wav", Same("float")),
    ("scipy/test-44100Hz-be-1ch-4bytes.wav",
     Twin(corpus("scipy/test-44100Hz-le-1ch-4bytes.wav"), "sox reads the extensible header's sub-format of a RIFX "
                                                         "file in the wrong byte order; the little-endian twin holds "
                                                         "the same samples")),
    ("scipy/test-44100Hz-le-1ch-4bytes-early-eof-no-data.wav", Refused(r"cut short: no data chunk")),
    ("scipy/test-44100Hz-le-1ch-4bytes-early-eof.wav",
     Same(warning=r"is cut short: its data chunk should hold 17640 bytes, the file has 944, 16696 bytes \(4174 "
                  r"frames\) less: read to its end \(--strict-input refuses it\)")),
    ("scipy/test-44100Hz-le-1ch-4bytes-incomplete-chunk.wav", Refused(r"not a WAV file: no format chunk")),
    ("scipy/test-44100Hz-le-1ch-4bytes-rf64.wav", Same()),
    ("scipy/test-44100Hz-le-1ch-4bytes.wav", Same()),
    ("scipy/test-48000Hz-2ch-64bit-float-le-wavex.wav", Same("double")),
    ("scipy/test-8000Hz-be-3ch-5S-24bit.wav", Same()),
    ("scipy/test-8000Hz-le-1ch-1byte-ulaw.wav", Same()),
    ("scipy/test-8000Hz-le-2ch-1byteu.wav", Same()),
    ("scipy/test-8000Hz-le-3ch-5S-24bit-inconsistent.wav", Same()),
    ("scipy/test-8000Hz-le-3ch-5S-24bit-rf64.wav", Same()),
    ("scipy/test-8000Hz-le-3ch-5S-24bit.wav", Same()),
    ("scipy/test-8000Hz-le-3ch-5S-36bit.wav", Refused(r"36-bit integer PCM is not read \(1 to 32 bits are\)")),
    ("scipy/test-8000Hz-le-3ch-5S-45bit.wav", Refused(r"45-bit integer PCM is not read \(1 to 32 bits are\)")),
    ("scipy/test-8000Hz-le-3ch-5S-53bit.wav", Refused(r"53-bit integer PCM is not read \(1 to 32 bits are\)")),
    ("scipy/test-8000Hz-le-3ch-5S-64bit.wav",
     Refused(r"64-bit integer PCM is not read \(1 to 32 bits are\)",
             sox="reads 64-bit integer PCM as 64-bit float")),
    ("scipy/test-8000Hz-le-4ch-9S-12bit.wav",
     Twin(with_fmt_field(14, 16), "sox refuses 12-bit samples in 2-byte containers; they read as the containers' "
                                  "values")),
    ("scipy/test-8000Hz-le-5ch-9S-5bit.wav",
     Twin(with_fmt_field(14, 8), "sox refuses 5-bit samples in 1-byte containers; they read as the containers' "
                                 "values, unsigned as every 1-byte sample")),
    ("yup/M1F1-Alaw-AFsp.wav", Same()),
    ("yup/M1F1-float32WE-AFsp.wav", Same("float")),
    ("yup/M1F1-int16-AFsp.wav", Same()),
    ("yup/M1F1-int24WE-AFsp.wav", Same()),
    ("yup/addf8-GSM-GW.wav",
     Refused(r"not PCM: format code 49, GSM 6.10 \(1 integer PCM, 3 float PCM, 6 A-law and 7 mu-law are read\)",
             sox="decodes GSM 6.10, a compressed format")),
]


def hostile_cases():
    """Variants of files sox makes, by hand: (name, bytes, expectation, the
    player's extra options)."""
    sox("-n", "-r", 8000, "-c", 2, "-b", 16, work("base16.wav"), "synth", 0.05, "sine", 300, "sine", 500, "vol", 0.8)
    sox("-n", "-r", 8000, "-c", 2, "-b", 24, work("base24.wav"), "synth", 0.05, "sine", 300, "sine", 500, "vol", 0.8)
    base16, base24 = read_bytes(work("base16.wav")), read_bytes(work("base24.wav"))
    fmt16, data16 = dict(chunks(base16))[b"fmt "], dict(chunks(base16))[b"data"]
    fmt24, data24 = dict(chunks(base24))[b"fmt "], dict(chunks(base24))[b"data"]
    list_odd = chunk(b"LIST", b"INFOabc")
    # The format chunk of 19 bytes: the extended header, one byte more than
    # its extension of 0 says.
    fmt19 = fmt16 + b"\0\0\x5a"
    unknown_size = riff(chunk(b"fmt ", fmt16), chunk(b"data", data16, 0xFFFFFFFF))
    inside_a_frame = riff(chunk(b"fmt ", fmt24), chunk(b"data", data24 + b"\x01\x02\x03"), chunk(b"LIST", b"INFOabcd"))
    claims_more = riff(chunk(b"fmt ", fmt24), chunk(b"data", data24, len(data24) + 1000))
    cases = [
        ("a data size of 0xFFFFFFFF, read to the end", unknown_size, Same()),
        ("a data size of 0xFFFFFFFF with a LIST chunk behind it, read as samples as sox reads it",
         riff(chunk(b"fmt ", fmt16), chunk(b"data", data16, 0xFFFFFFFF), chunk(b"LIST", b"INFOabcd")), Same()),
        ("a data size of 0 with samples behind it, read to the end",
         riff(chunk(b"fmt ", fmt16), chunk(b"data", data16, 0)),
         Twin(lambda data: base16, "sox reads no samples from a data size of 0",
              warning=r"gives its data chunk a size of 0, as a writer leaves it that did not finish: read to the end "
                      r"of the file")),
        ("a data size of 0 with a LIST chunk behind it: no samples",
         riff(chunk(b"fmt ", fmt16), chunk(b"data", b""), chunk(b"LIST", b"INFOabcd")), Same()),
        ("an odd LIST chunk and its pad byte before the format",
         riff(list_odd, chunk(b"fmt ", fmt16), chunk(b"data", data16)), Same()),
        ("an odd LIST chunk without its pad byte",
         riff(chunk(b"LIST", b"INFOabc", pad=False), chunk(b"fmt ", fmt16), chunk(b"data", data16)),
         Twin(lambda data: riff(list_odd, chunk(b"fmt ", fmt16), chunk(b"data", data16)),
              "sox takes the pad byte for granted and finds no format")),
        ("an odd format chunk and its pad byte", riff(chunk(b"fmt ", fmt19), chunk(b"data", data16)),
         Twin(lambda data: riff(chunk(b"fmt ", fmt19, pad=False), chunk(b"data", data16)),
              "sox does not skip an odd format chunk's pad byte and finds no data")),
        ("an odd format chunk without its pad byte", riff(chunk(b"fmt ", fmt19, pad=False), chunk(b"data", data16)),
         Same()),
        ("a data chunk that ends inside a frame: that partial frame dropped", inside_a_frame,
         Same(warning=r"its data ends 3 bytes into a frame of 6 bytes: that partial frame is dropped")),
        ("a data chunk that claims 1000 bytes more than the file holds, read to its end", claims_more,
         Same(warning=r"is cut short: its data chunk should hold 3400 bytes, the file has 2400, 1000 bytes \(166 "
                      r"frames\) less: read to its end \(--strict-input refuses it\)")),
        ("the format after the data", riff(chunk(b"LIST", b"INFOabcd"), chunk(b"data", data16), chunk(b"fmt ", fmt16)),
         Twin(lambda data: base16, "sox looks for the data after the format only")),
        ("a chunk whose id is no text claims more than the file",
         riff(chunk(b"\x0b\x89\x16t", b"", 941326350), chunk(b"fmt ", fmt16), chunk(b"data", data16)),
         Refused(r"cut short: its chunk of id 0b 89 16 74 \(no text\) should hold 941326350 bytes, the file has "
                 r"1632")),
        ("BW64, the RF64 of broadcasting",
         b"BW64" + read_bytes(corpus("scipy/test-8000Hz-le-3ch-5S-24bit-rf64.wav"))[4:],
         Twin(corpus("scipy/test-8000Hz-le-3ch-5S-24bit-rf64.wav"), "sox reads RF64 but not BW64")),
        # Under --strict-input what is cut short or ends inside a frame is
        # refused, and the rest read as ever.
        ("under --strict-input, a data chunk that ends inside a frame", inside_a_frame,
         Refused(r"cut short: its data ends 3 bytes into a frame of 6 bytes", sox="drops the partial frame"),
         ["--strict-input"]),
        ("under --strict-input, a data chunk that claims more than the file holds", claims_more,
         Refused(r"cut short: its data chunk should hold 3400 bytes, the file has 2400",
                 sox="reads what the file holds"), ["--strict-input"]),
        ("under --strict-input, a data size of 0xFFFFFFFF", unknown_size, Same(), ["--strict-input"]),
    ]
    # Every encoding, as sox writes it.
    for name, options, mode in (("8-bit unsigned", ["-b", 8], "exact"), ("A-law", ["-e", "a-law"], "exact"),
                                ("mu-law", ["-e", "u-law"], "exact"),
                                ("64-bit float", ["-b", 64, "-e", "float"], "double"),
                                ("RIFX 16-bit", ["-b", 16, "-B"], "exact"),
                                ("RIFX 32-bit float", ["-b", 32, "-e", "float", "-B"], "float"),
                                ("6-channel 24-bit extensible", ["-b", 24, "-c", 6], "exact")):
        made = work("made-%s.wav" % re.sub("[^a-z0-9]+", "-", name.lower()))
        channels = [] if "-c" in options else ["-c", 2]
        sox("-n", "-r", 8000, *channels, *options, made, "synth", 0.05, "sine", 300, "sine", 500, "sine", 700,
            "vol", 0.9)
        cases.append(("%s as sox writes it" % name, read_bytes(made), Same(mode)))
    return [case if len(case) == 4 else case + ([],) for case in cases]


def run_case(index, name, path, expect, extra):
    """Runs one case; answers a list of (name, passed, detail)."""
    token = "case-%d" % index
    output = work(token + ".wav")
    for leftover in (output, output + ".partial"):
        if os.path.exists(leftover):
            os.remove(leftover)
    code, _, err = run(token, "process", GAIN, "--input", path, "--output", output, "--per-channel", "--quiet",
                       *extra)
    text = err.decode("ascii", errors="replace")
    lines = text.splitlines()
    if isinstance(expect, Refused):
        left = [p for p in (output, output + ".partial") if os.path.exists(p)]
        line = lines[0] if lines else ""
        expected = r"lumo_host: '%s' %s" % (re.escape(path), expect.message)
        results = [("refused in one printable line naming the file, nothing left",
                    code == 2 and len(lines) == 1 and re.fullmatch(expected, line) is not None and
                    all(32 <= b < 127 for b in err.rstrip(b"\n")) and not left,
                    "exit %d, %r, left %s" % (code, text, left))]
        theirs, why = sox_integers(path)
        if expect.sox is None:
            results.append(("sox refuses it too", theirs is None, "sox read %d samples" % len(theirs or [])))
        else:
            results.append(("sox %s" % expect.sox, theirs is not None, why))
        return results
    if code != 0:
        return [("read", False, "exit %d: %s" % (code, text))]
    warning = r"lumo_host: warning: '%s' %s" % (re.escape(path), expect.warning) if expect.warning else None
    results = [("with the warning expected" if warning else "without a warning",
                (len(lines) == 1 and re.fullmatch(warning, lines[0]) is not None) if warning else not lines, text)]
    reference = path
    if isinstance(expect, Twin):
        reference = expect.reference
        if callable(reference):
            reference = work(token + "-reference.wav")
            with open(reference, "wb") as f:
                f.write(expect.reference(read_bytes(path)))
        refused, why = sox_integers(path)
        results.append(("sox reads it otherwise: %s" % expect.why,
                        refused is None or list(refused) != list(sox_integers(reference)[0] or []),
                        "sox reads it as it reads the reference"))
    channels, ours = float_samples(output)
    theirs, why = sox_integers(reference)
    if theirs is None:
        return results + [("sox reads the reference", False, why)]
    results.append(("as sox reads %s" % ("it" if reference == path else "the reference"),
                    channels == sox_channels(reference) and not differs(expect.mode, ours, theirs),
                    "%d channels, sox %d; %s" % (channels, sox_channels(reference), differs(expect.mode, ours, theirs))))
    return results


def main():
    os.makedirs(WORK, exist_ok=True)
    cases = []
    for name, expect in CORPUS_CASES:
        cases.append((name, corpus(name), expect, []))
    corpus_count = len(cases)
    listed = {name for name, _ in CORPUS_CASES}
    for folder, _, files in os.walk(CORPUS):
        for file in files:
            if file.endswith(".wav"):
                name = os.path.relpath(os.path.join(folder, file), CORPUS).replace(os.sep, "/")
                check("corpus file %s has its case" % name, name in listed)
    for i, (name, data, expect, extra) in enumerate(hostile_cases()):
        path = work("hostile-%d.wav" % i)
        with open(path, "wb") as f:
            f.write(data)
        cases.append((name, path, expect, extra))
    with concurrent.futures.ThreadPoolExecutor(8) as pool:
        outcomes = list(pool.map(lambda c: run_case(c[0], *c[1]), enumerate(cases)))
    kinds = ("read as sox reads it", "read, sox reads it otherwise", "refused as sox refuses it",
             "refused, sox reads it")
    counts = [dict.fromkeys(kinds, 0), dict.fromkeys(kinds, 0)]  # the corpus, the variants
    for index, ((name, _, expect, _), results) in enumerate(zip(cases, outcomes)):
        for what, passed, detail in results:
            check("%s: %s" % (name, what), passed, detail)
        if isinstance(expect, Refused):
            kind = kinds[2] if expect.sox is None else kinds[3]
        else:
            kind = kinds[0] if isinstance(expect, Same) else kinds[1]
        counts[index >= corpus_count][kind] += 1

    # diff reads through the same reader: its warnings, and --strict-input.
    early = corpus("scipy/test-44100Hz-le-1ch-4bytes-early-eof.wav")
    code, out, err = run("diff", "diff", early, early)
    check("diff of a file cut short with itself: equal, a warning for each",
          code == 0 and err.count(b"lumo_host: warning: ") == 2 and b"944" in err, (out + err).decode())
    code, out, err = run("diff-strict", "diff", early, early, "--strict-input")
    check("diff --strict-input of a file cut short: refused",
          code == 2 and b"cut short: its data chunk should hold 17640 bytes, the file has 944" in err, err.decode())

    for what, count in zip(("the corpus", "variants"), counts):
        print("%s: %s" % (what, ", ".join("%d %s" % (n, kind) for kind, n in count.items())))
    if failures:
        print("%d failure(s)" % len(failures))
        sys.exit(1)


main()
