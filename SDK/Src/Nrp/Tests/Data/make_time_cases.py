#!/usr/bin/env python3
"""Writes TimeCases.inc: reference times for the date and time conversion tests, computed with
Python's datetime (proleptic Gregorian, UTC) and integer arithmetic only.

Run from this folder: python3 make_time_cases.py > TimeCases.inc
"""
import datetime
import random

EPOCH_1601 = datetime.datetime(1601, 1, 1)
EPOCH_1970 = datetime.datetime(1970, 1, 1)
EPOCH_2000 = datetime.datetime(2000, 1, 1)
UNITS = 10_000_000  # 100-ns units per second


def units_since(epoch, when):
    delta = when - epoch
    return (delta.days * 86400 + delta.seconds) * UNITS + delta.microseconds * 10


def fraction_text(fraction, digits):
    if fraction == 0:
        return ""
    return "." + str(fraction).rjust(digits, "0").rstrip("0")


def seconds_text(when):
    return when.strftime("%Y-%m-%dT%H:%M:%S").rjust(19, "0")


def weekday(when):
    return (when.weekday() + 1) % 7  # 0 Sunday .. 6 Saturday


def file_time_row(when, extra_units):
    """A file time with its text, calendar fields and week day; extra_units below 10 add the
    digit that datetime's microseconds cannot hold."""
    ft = units_since(EPOCH_1601, when) + extra_units
    whole = EPOCH_1601 + datetime.timedelta(seconds=ft // UNITS)
    text = seconds_text(whole) + fraction_text(ft % UNITS, 7)
    ms = (ft % UNITS) // 10_000
    return (f"    {{{ft}ull, \"{text}\", {{{whole.year}, {whole.month}, {weekday(whole)}, {whole.day}, "
            f"{whole.hour}, {whole.minute}, {whole.second}, {ms}}}}},")


def ns_row(ns):
    seconds, fraction = divmod(ns, 1_000_000_000)  # floored: the fraction is never negative
    whole = EPOCH_2000 + datetime.timedelta(seconds=seconds)
    value = "INT64_MIN" if ns == -2**63 else f"{ns}ll"
    return f"    {{{value}, \"{seconds_text(whole)}{fraction_text(fraction, 9)}\"}},"


def unix_row(seconds):
    when = EPOCH_1970 + datetime.timedelta(seconds=seconds)
    return f"    {{{seconds}u, \"{seconds_text(when)}\"}},"


fixed = [
    datetime.datetime(1601, 1, 1),
    datetime.datetime(1601, 12, 31, 23, 59, 59),
    datetime.datetime(1604, 2, 29, 12, 0, 0),
    datetime.datetime(1700, 2, 28, 23, 59, 59),
    datetime.datetime(1700, 3, 1),
    datetime.datetime(1899, 12, 31, 23, 59, 59),
    datetime.datetime(1900, 2, 28, 23, 59, 59),
    datetime.datetime(1900, 3, 1),
    datetime.datetime(1969, 12, 31, 23, 59, 59),
    datetime.datetime(1970, 1, 1),
    datetime.datetime(1999, 12, 31, 23, 59, 59),
    datetime.datetime(2000, 1, 1),
    datetime.datetime(2000, 2, 29, 6, 30, 15),
    datetime.datetime(2000, 12, 31, 23, 59, 59),
    datetime.datetime(2001, 1, 1),
    datetime.datetime(2024, 2, 29, 23, 59, 59),
    datetime.datetime(2024, 5, 1, 12, 30, 0),
    datetime.datetime(2038, 1, 19, 3, 14, 8),
    datetime.datetime(2100, 2, 28, 23, 59, 59),
    datetime.datetime(2100, 3, 1),
    datetime.datetime(2106, 2, 7, 6, 28, 15),
    datetime.datetime(2400, 2, 29),
    datetime.datetime(2400, 12, 31, 23, 59, 59),
    datetime.datetime(9999, 12, 31, 23, 59, 59),
]
rng = random.Random(20)
print("// Written by make_time_cases.py (Python's datetime); do not edit.")
print("// File times: value, ISO text, calendar (year, month, day of week, day, hour, minute, second, ms).")
print("const FileTimeCase kFileTimeCases[] = {")
for when in fixed:
    print(file_time_row(when, 0))
print(file_time_row(EPOCH_2000, 1))
print(file_time_row(datetime.datetime(1999, 12, 31, 23, 59, 59, 999999), 9))
print(file_time_row(datetime.datetime(2000, 1, 1, 0, 0, 0, 500000), 0))
print(file_time_row(datetime.datetime(2023, 7, 4, 8, 9, 10, 123456), 7))
for _ in range(40):
    when = datetime.datetime(1601, 1, 1) + datetime.timedelta(
        seconds=rng.randrange(0, (datetime.datetime(9999, 12, 31) - EPOCH_1601).days * 86400),
        microseconds=rng.randrange(0, 1_000_000))
    print(file_time_row(when, rng.randrange(0, 10)))
print("};")
print()
print("// Nanoseconds since 2000: value, ISO text (a time before 2000 counts back from the second below).")
print("const Ns2000Case kNs2000Cases[] = {")
for ns in [0, 1, 1_500_000_000, 123_456_789, 999_999_999, 86_400_000_000_000, -1, -500_000_000,
           -1_000_000_000, -946_684_800_000_000_000, 9_223_372_036_854_775_807,
           -9_223_372_036_854_775_808]:
    print(ns_row(ns))
for _ in range(20):
    print(ns_row(rng.randrange(-3_000_000_000_000_000_000, 3_000_000_000_000_000_000)))
print("};")
print()
print("// Unix times: value, ISO text.")
print("const UnixTimeCase kUnixTimeCases[] = {")
for seconds in [0, 1, 59, 86399, 86400, 951782400, 946684799, 946684800, 1714566600, 2147483647, 2147483648,
                4294967295]:
    print(unix_row(seconds))
print("};")
