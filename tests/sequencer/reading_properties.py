#!/usr/bin/env python3
"""Writes the cases of the reading's property test (to standard output, as
C++ initialisers): random numbers where the exact short path of the reading
is easy to get one step wrong, with the double each reads as, computed here by
exact rational arithmetic (Python's fractions; the conversion of a Fraction
to float is correctly rounded), independently of the reading's code.

The significands lie near 2^53, 2^54 and 2^64 (20-digit ones among them, from
2^64 to 2^64 + 2^53, which wrap to small numbers in 64 bits), exponents near
+-22 and +-23, with leading zeros before and after the point (so that some
texts exceed the short reading's 40 bytes), a point anywhere in the digits,
and each exponent letter (e, E, d, D). The build runs it:
    python3 tests/sequencer/reading_properties.py > reading_properties.inc
"""
import ctypes
import random
import re
import struct
from fractions import Fraction

SEED = 20261218
NUMBER = re.compile(r"^(-?)(0*)([0-9]*)(?:\.([0-9]*))?(?:[eEdD]([+-]?[0-9]+))?$")


def exact_value(text):
    """The exact rational value of a text of the form the cases use."""
    match = NUMBER.match(text)
    sign, _, integer, fraction, exponent = match.groups()
    fraction = fraction or ""
    digits = int((integer or "0") + fraction or "0")
    power = int(exponent or 0) - len(fraction)
    value = Fraction(digits) * Fraction(10) ** power
    return -value if sign else value


def double_bits(value):
    return struct.unpack("<Q", struct.pack("<d", value))[0]


def float_bits(value):
    return struct.unpack("<I", struct.pack("<f", ctypes.c_float(value).value))[0]


def significands(rng):
    """Significands where a limit moved one step shows."""
    two53, two54, two64 = 2**53, 2**54, 2**64
    kinds = [
        lambda: two53 + rng.randint(-4096, 4096),          # around the last exact integer
        lambda: rng.randint(two53 + 1, two54),             # one bit more than a double holds
        lambda: rng.randint(two53 - 2**40, two53),         # the exact ones just below
        lambda: two64 + rng.randint(0, two53),             # 20 digits that wrap to at most 2^53
        lambda: two64 + rng.randint(-2**20, 2**20),        # 19 and 20 digits around 2^64
        lambda: rng.randint(10**18, 10**19 - 1),           # 19 digits
        lambda: rng.randint(1, 2**30),                     # small ones, exact with any power
    ]
    return rng.choice(kinds)()


def text_of(rng, significand):
    digits = str(significand)
    exponent = rng.choice([rng.randint(-24, 24), rng.choice([-23, -22, 22, 23]), rng.randint(-3, 3)])
    point = rng.randint(0, len(digits)) if rng.random() < 0.5 else len(digits)
    integer, fraction = digits[:point], digits[point:]
    # The exponent as written makes the value significand x 10^exponent.
    written = exponent + len(fraction)
    zeros = rng.choice([0, 0, 1, rng.randint(1, 8), rng.randint(20, 60)])
    if not integer and rng.random() < 0.5:
        text = "0." + "0" * zeros + fraction
        written += zeros
    else:
        text = "0" * zeros + integer + ("." + fraction if fraction or rng.random() < 0.2 else "")
    letter = rng.choice("eEdD")
    text += letter + (rng.choice(["", "+"]) if written >= 0 else "") + str(written)
    if rng.random() < 0.25:
        text = "-" + text
    return text


def main():
    rng = random.Random(SEED)
    print("// Made by tests/sequencer/reading_properties.py; do not edit.")
    for _ in range(6000):
        text = text_of(rng, significands(rng))
        value = exact_value(text)
        double = float(value)
        print('{"%s", 0x%016XULL, 0x%08Xu},' % (text, double_bits(double), float_bits(double)))


main()
