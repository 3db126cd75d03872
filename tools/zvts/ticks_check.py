#!/usr/bin/env python3
"""zvts prints time stamps right over the whole 64-bit tick range.

  ticks_check.py ZVTS

A Ts file is made with `zvts create`; its creation time (header bytes 40 to
47, ticks: 100-nanosecond units since 0001-01-01 00:00) is set to each value
of a table and to random ones, and `zvts info` must print the date and time
that Python's own calendar gives. Python's datetime stops at the year 9999,
so a value is split into whole 400-year Gregorian cycles (146097 days each,
the calendar repeats after one) and the rest, which datetime converts.
"""
import datetime
import os
import random
import re
import struct
import subprocess
import sys
import tempfile

TICKS_PER_DAY = 864_000_000_000
DAYS_PER_CYCLE = 146_097


def expected(ticks):
    days, in_day = divmod(ticks, TICKS_PER_DAY)
    cycles, days = divmod(days, DAYS_PER_CYCLE)
    when = datetime.datetime(1, 1, 1) + datetime.timedelta(days=days, microseconds=in_day // 10)
    year = when.year + 400 * cycles
    return f"{year:04d}-{when.month:02d}-{when.day:02d} {when:%H:%M:%S}.{when.microsecond // 1000:03d}"


def ticks_of(year, month, day):
    cycles, year = divmod(year - 1, 400)
    days = (datetime.date(year + 1, month, day) - datetime.date(1, 1, 1)).days + cycles * DAYS_PER_CYCLE
    return days * TICKS_PER_DAY


def main(argv):
    zvts = argv[1]
    values = [1, TICKS_PER_DAY - 1, TICKS_PER_DAY, 2**63 - 1, 2**63, 2**64 - 2, 2**64 - 1]
    for year, month, day in [(9999, 12, 31), (10000, 1, 1), (32767, 12, 31), (32768, 1, 1), (32768, 2, 29),
                             (65535, 12, 31), (2000, 2, 29), (2100, 3, 1), (58456, 5, 28)]:
        first = ticks_of(year, month, day)
        values += [t for t in (first, first + TICKS_PER_DAY - 10_000) if t < 2**64]
    rng = random.Random(20270103)
    values += [rng.randrange(1, 2**64) for _ in range(200)]
    wrong = []
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "ticks.log")
        subprocess.run([zvts, "create", path], check=True, capture_output=True)
        for ticks in values:
            with open(path, "r+b") as f:
                f.seek(40)
                f.write(struct.pack("<Q", ticks))
            out = subprocess.run([zvts, "info", path], check=True, capture_output=True, text=True).stdout
            printed = re.search(r"^  created +(.*)$", out, re.M).group(1)
            if printed != expected(ticks):
                wrong.append(f"{ticks}: zvts prints {printed}, the calendar gives {expected(ticks)}")
    for line in wrong:
        print(line)
    print(f"{len(values) - len(wrong)} of {len(values)} time stamps printed as the calendar gives them")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
