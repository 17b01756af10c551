#!/usr/bin/env python3
"""The built-in date and time variables agree with date(1) at the same
moment: both run under faketime with the clock frozen at dates that matter
(ISO weeks at year ends and starts, a leap day, the century turn, an
afternoon hour for the AM/PM form) and in two time zones."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import home_env, programs  # noqa: E402

# Each variable and the date(1) format that gives the same text.
VARIABLES = [
    ("DATE", "%Y-%m-%d"), ("TIME", "%H:%M:%S"), ("DATETIME", "%Y-%m-%dT%H:%M:%S"),
    ("LDATE", "%x"), ("LTIME", "%I:%M:%S %p"), ("CTIME", "%a %b %e %H:%M:%S %Y"),
    ("UTIME", "%s"), ("DATE_YYYY", "%Y"), ("DATE_YY", "%y"), ("DATE_YC", "%C"),
    ("DATE_MM", "%m"), ("DATE_MMM", "%b"), ("DATE_MONTH", "%B"), ("DATE_DD", "%d"),
    ("DATE_D", "%u"), ("DATE_WW", "%V"), ("DATE_WYYYY", "%G"), ("DATE_JJJ", "%j"),
    ("TIME_HH", "%H"), ("TIME_MM", "%M"), ("TIME_SS", "%S"), ("TIME_MSEC", "000"),
]

MOMENTS = [
    ("UTC", "2019-12-31 08:15:42"),   # Tuesday: week 01 of the next year
    ("UTC", "2021-12-31 23:59:59"),   # Friday: week 52
    ("UTC", "2004-12-31 12:00:00"),   # Friday of a leap year: week 53
    ("UTC", "2021-01-01 00:00:00"),   # Friday: week 53 of the previous year
    ("UTC", "2024-02-29 13:07:05"),   # leap day, afternoon
    ("UTC", "2000-01-01 00:00:01"),   # Saturday, leap century year
    ("UTC", "1999-06-15 21:30:00"),
    ("America/New_York", "2021-01-03 23:30:00"),  # Sunday, still week 53 there
]


def run(argv, env, **kw):
    return subprocess.run(argv, env=env, capture_output=True, timeout=60, **kw)


def main():
    _, testm = programs()
    if shutil.which("faketime") is None:
        print("faketime is not installed (tools/packages lists it)")
        print("0 passed, 1 failed")
        return 1
    # A sanitizer build needs its runtime first among the preloaded
    # libraries, ahead of the one faketime adds.
    preload = ""
    linked = run(["ldd", testm], dict(os.environ)).stdout.decode()
    for line in linked.split("\n"):
        if "libasan" in line and "=>" in line:
            preload = line.split("=>")[1].split()[0]
    failures = []
    with tempfile.TemporaryDirectory(prefix="zar-dates-") as tmp:
        script = os.path.join(tmp, "dates.sim")
        line = "|".join(f"%{name}%" for name, _ in VARIABLES)
        with open(script, "w") as f:
            f.write(f"ECHO {line}|%DATE_19XX_YY%|%DATE_19XX_YYYY%\nEXIT\n")
        for tz, moment in MOMENTS:
            # The wall clock stands still; the monotonic clock runs on, for
            # the timer calibration at start-up.
            env = home_env(tmp, TZ=tz, LC_ALL="C", FAKETIME_DONT_FAKE_MONOTONIC="1")
            sim_env = dict(env, LD_PRELOAD=preload) if preload else env
            sim = run(["faketime", "-f", moment, testm, "-Q", script], sim_env,
                      cwd=tmp, stdin=subprocess.DEVNULL)
            got = sim.stdout.decode().split("\n")[0].split("|")
            fmt = "|".join(f for _, f in VARIABLES)
            want = run(["faketime", "-f", moment, "date", "+" + fmt], env).stdout.decode().strip().split("|")
            if len(got) != len(VARIABLES) + 2:
                failures.append(f"{tz} {moment}: output {sim.stdout!r}")
                continue
            for (name, _), g, w in zip(VARIABLES, got, want):
                if g != w:
                    failures.append(f"{tz} {moment}: {name} is {g!r}, date says {w!r}")
            # The 19XX year has this year's calendar: the same weekday on
            # January 1 and the same leap rule.
            year = int(want[VARIABLES.index(("DATE_YYYY", "%Y"))])
            yy, yyyy = got[-2], got[-1]
            calendar = lambda y: run(["date", "-u", "-d", f"{y}-01-01", "+%u"], env).stdout.strip()
            leap = lambda y: (y % 4 == 0 and y % 100 != 0) or y % 400 == 0
            if yyyy != str(1900 + int(yy)) or not 1970 <= int(yyyy) <= 1999:
                failures.append(f"{tz} {moment}: DATE_19XX {yy} {yyyy}")
            elif calendar(int(yyyy)) != calendar(year) or leap(int(yyyy)) != leap(year):
                failures.append(f"{tz} {moment}: {yyyy} has another calendar than {year}")
    if failures:
        print("\n".join(failures))
        print("0 passed, 1 failed")
        return 1
    print("1 passed, 0 failed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
