#!/usr/bin/env python3
"""Writes tests/support/hard_readings.inc: texts whose reading is easy to get wrong,
with the float bits that C's atof in the "C" locale, then a rounding to
float, gives for them, computed here independently of the module's code.

The reading: C's white space, an optional sign, then the longest decimal
number (digits with an optional point, an optional exponent whose letter is
e, E, d or D, as the classic Windows runtime takes them) is read,
correctly rounded to double (Python's float() is), and that double is
rounded to the nearest float (ctypes.c_float is C's conversion). Anything
else reads 0, as the classic Windows runtime reads "inf", "nan" and "0x10".

A text is a prefix, a character repeated some number of times and a suffix,
so that 2047-byte texts stay short here. Run it again after changing a case:
    python3 tests/sequencer/hard_readings.py > tests/support/hard_readings.inc
"""
import ctypes
import re
import struct
from decimal import Decimal, getcontext

getcontext().prec = 2000

NUMBER = re.compile(r"[ \t\n\v\f\r]*([+-]?(?:[0-9]+\.?[0-9]*|\.[0-9]+)(?:[eEdD][+-]?[0-9]+)?)")


def atof_then_float_bits(text):
    match = NUMBER.match(text)
    # Python's float() knows only e and E.
    value = float(re.sub("[dD]", "e", match.group(1))) if match else 0.0
    return struct.unpack("<I", struct.pack("<f", ctypes.c_float(value).value))[0]


def exact(value):
    """The exact decimal text of a binary fraction given as a Decimal."""
    return format(value, "f")


ONE = Decimal(1)
FLOAT_HALF_ABOVE_ONE = ONE + Decimal(2) ** -24           # halfway between the floats 1 and 1 + 2^-23
DOUBLE_HALF_ABOVE_IT = FLOAT_HALF_ABOVE_ONE + Decimal(2) ** -53  # halfway between it and the next double
FLOAT_MAX_HALF = Decimal(2) ** 128 - Decimal(2) ** 103    # halfway between FLT_MAX and 2^128

# (what it shows, prefix, fill, count, suffix)
CASES = [
    ("plain", "2.5", "", 0, ""),
    ("a tenth", "0.1", "", 0, ""),
    ("three tenths", "0.3", "", 0, ""),
    ("negative zero", "-0", "", 0, ""),
    ("a sign alone", "-", "", 0, ""),
    ("every C space", " \t\n\v\f\r7.25", "", 0, ""),
    ("no space after the sign", "- 5", "", 0, ""),
    ("a no-break space is no C space", "\xa05", "", 0, ""),
    ("plus", "+5", "", 0, ""),
    ("two signs", "+-5", "", 0, ""),
    ("two signs the other way", "-+5", "", 0, ""),
    ("a bare fraction", ".5", "", 0, ""),
    ("a signed bare fraction", "-.5e1", "", 0, ""),
    ("a point at the end", "5.", "", 0, ""),
    ("a point alone", ".", "", 0, ""),
    ("a point and an exponent", ".e1", "", 0, ""),
    ("an exponent without digits", "1e", "", 0, ""),
    ("an exponent with a sign only", "1e+", "", 0, ""),
    ("an exponent after a point", "5.e1", "", 0, ""),
    ("a capital exponent", "1E2", "", 0, ""),
    ("trailing text", "12.5kg", "", 0, ""),
    ("a second exponent", "1e2e3", "", 0, ""),
    ("inf", "inf", "", 0, ""),
    ("negative INF", "-INF", "", 0, ""),
    ("infinity", "infinity", "", 0, ""),
    ("nan", "nan", "", 0, ""),
    ("NaN with a payload", "NaN(123)", "", 0, ""),
    ("hexadecimal", "0x10", "", 0, ""),
    ("hexadecimal float", "0x1p3", "", 0, ""),
    ("negative hexadecimal", "-0x10", "", 0, ""),
    ("float overflow", "1e39", "", 0, ""),
    ("negative float overflow", "-1e39", "", 0, ""),
    ("double overflow", "1e309", "", 0, ""),
    ("a huge exponent", "1e99999999999999999999", "", 0, ""),
    ("FLT_MAX", "3.4028234663852886e38", "", 0, ""),
    ("FLT_MAX as usually written", "3.4028235e38", "", 0, ""),
    ("the double below halfway to 2^128", exact(FLOAT_MAX_HALF - Decimal(2) ** 75), "", 0, ""),
    ("a hair below halfway to 2^128: that double, then up", exact(FLOAT_MAX_HALF - Decimal(2) ** 60), "", 0, ""),
    ("halfway to 2^128", exact(FLOAT_MAX_HALF), "", 0, ""),
    ("the smallest subnormal float", "1.401298464324817e-45", "", 0, ""),
    ("a subnormal float", "1e-40", "", 0, ""),
    ("negative subnormal float", "-1e-40", "", 0, ""),
    ("below half the smallest subnormal", "7e-46", "", 0, ""),
    ("negative underflow", "-1e-46", "", 0, ""),
    ("double underflow", "1e-400", "", 0, ""),
    ("the smallest subnormal double", "4.9406564584124654e-324", "", 0, ""),
    ("a tiny exponent", "1e-99999999999999999999", "", 0, ""),
    ("16777217, halfway between floats", "16777217", "", 0, ""),
    ("16777219, halfway, rounds up to even", "16777219", "", 0, ""),
    ("float halfway: the double is exact, ties to even",
     exact(FLOAT_HALF_ABOVE_ONE), "", 0, ""),
    ("float halfway plus a tail: still the same double, so 1",
     "1.000000059604644775390626", "", 0, ""),
    ("float halfway, a long tail of zeros and a 1", exact(FLOAT_HALF_ABOVE_ONE), "0", 2020, "1"),
    ("just below float halfway, a long tail of nines", "1.000000059604644775390624", "9", 2021, ""),
    ("double halfway above float halfway: ties to the float halfway",
     exact(DOUBLE_HALF_ABOVE_IT), "", 0, ""),
    ("double halfway, a tail above: the next double, then up",
     exact(DOUBLE_HALF_ABOVE_IT), "0", 1900, "1"),
    ("double halfway, a tail below", exact(DOUBLE_HALF_ABOVE_IT)[:-1] + "4", "9", 1900, ""),
    ("double halfway exactly, then zeros beyond 800 digits: ties to even",
     exact(DOUBLE_HALF_ABOVE_IT), "0", 1900, ""),
    ("20 nines: the first 19 digits plus one carry", "99999999999999999999", "", 0, ""),
    ("2047 digits", "", "7", 2047, ""),
    ("2047 bytes: a 1 and zeros with an exponent", "1", "0", 2040, "e-2040"),
    ("2047 bytes: a fraction of 2045 digits", "0.", "3", 2045, ""),
    ("2047 bytes: leading zeros", "", "0", 2043, "1.25"),
    ("2047 bytes: a small fraction of many digits", "0." + "0" * 30 + "1", "2", 2014, ""),
    ("2047 bytes: a tail of zeros", "1.5", "0", 2044, ""),
    ("2047 bytes of spaces, then a number", "", " ", 2044, "9.5"),
    ("2047 bytes: a d exponent after 2040 zeros", "1", "0", 2040, "d-2040"),
    ("2047 bytes: an exponent of many leading zeros", "5e", "0", 2044, "1"),
    ("d as the exponent letter", "2d4", "", 0, ""),
    ("D as the exponent letter, with a sign", "1D-2", "", 0, ""),
    ("a d exponent after spaces, then text", " 240d3n", "", 0, ""),
    ("a D exponent after a bare fraction", ".4D3", "", 0, ""),
    ("a d exponent with a plus", "-2.5d+2", "", 0, ""),
    ("a d without digits", "1d", "", 0, ""),
    ("a d with a sign only", "1d+", "", 0, ""),
    ("a d with a sign, then text", "1d+x", "", 0, ""),
    ("a d alone", "d5", "", 0, ""),
    ("a point and a d", ".d1", "", 0, ""),
    ("a d exponent, then an e", "1d2e3", "", 0, ""),
    ("an e exponent, then a d", "1e2d3", "", 0, ""),
    ("a d beyond the float range", "1d39", "", 0, ""),
    ("37 leading zeros, then 1e+5", "", "0", 37, "1e+5"),
    ("36 leading zeros, then 1d+5", "", "0", 36, "1d+5"),
    ("38 digits, then e+4", ".2708576291007684446661271557101876687e+4", "", 0, ""),
    ("38 digits, then e+99", ".7356536899012569493200000000000000000e+99", "", 0, ""),
]


def c_string(text):
    out = []
    for ch in text:
        code = ord(ch)
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif 32 <= code < 127:
            out.append(ch)
        else:
            out.append('\\x%02x""' % code)
    return '"' + "".join(out) + '"'


def main():
    print("// Written by tests/sequencer/hard_readings.py; the expected bits are computed there.")
    print("// {what it shows, prefix, fill, count, suffix, expected float bits}")
    for what, prefix, fill, count, suffix in CASES:
        text = prefix + fill * count + suffix
        assert len(text) <= 2047, what
        assert "," not in text, what
        bits = atof_then_float_bits(text)
        print("{%s, %s, '%s', %d, %s, 0x%08Xu}," % (
            c_string(what), c_string(prefix), fill or "\\0", count, c_string(suffix), bits))


main()
