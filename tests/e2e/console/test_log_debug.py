#!/usr/bin/env python3
"""SET LOG, SET NOLOG, SHOW LOG, SET DEBUG, SET NODEBUG and SHOW DEBUG as a
user sees them: the messages, the dated headers in the files, streams shared
between the log and the debug output, the memory ring and its dump, and the
refusals."""
import os
import re
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, home_env, programs  # noqa: E402

DATE = r"\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4}"


def run(binary, tmp, lines, quiet=False, prefix=()):
    path = os.path.join(tmp, "case.sim")
    with open(path, "w") as f:
        f.write("\n".join(lines + ["exit"]) + "\n")
    args = [*prefix, binary] + (["-Q"] if quiet else []) + [path]
    proc = subprocess.run(args, cwd=tmp, env=home_env(tmp), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=60)
    return proc.stdout.decode(errors="replace")


def read(tmp, name):
    with open(os.path.join(tmp, name), errors="replace") as f:
        return f.read()


def refusals(zar):
    # command, the message it gives (the line after the echoed command)
    cases = [
        ("set log LOG", "Invalid argument"),
        ("set log", "Too few arguments"),
        ("set log a.log b.log", "Too many arguments"),
        ("set log .", "File open error"),
        ("set nolog x", "Too many arguments"),
        ("show log x", "Too many arguments"),
        ("set debug", "Too few arguments"),
        ("set debug LOG", "Invalid argument"),
        ("set debug DEBUG", "Invalid argument"),
        ("set debug -b 0 stdout", "Invalid debug memory buffersize 0 MB"),
        ("set debug -b 1025 stdout", "Invalid debug memory buffersize 1025 MB"),
        ("set debug stdout stderr", "Too many arguments"),
        ("set debug .", "File open error"),
        ("set nodebug x", "Too many arguments"),
        ("show debug x", "Too many arguments"),
    ]
    for command, message in cases:
        with tempfile.TemporaryDirectory(prefix="zar-log-") as tmp:
            out = run(zar, tmp, [command, "show log", "show debug"])
            lines = out.splitlines()
            at = [i for i, l in enumerate(lines) if l.endswith("> " + command)]
            check(command, at and at[0] + 1 < len(lines) and lines[at[0] + 1] == message, out)
            check(command + ": nothing left open",
                  "Logging disabled" in lines and "Debug output disabled" in lines, out)


def log_file(zar):
    with tempfile.TemporaryDirectory(prefix="zar-log-") as tmp:
        out = run(zar, tmp, ["set log a.log", "show log", "echo one", "set nolog", "show log",
                             "echo two"])
        for want in ['Logging to file "a.log"', 'Logging enabled to "a.log"', "Log file closed",
                     "Logging disabled"]:
            check("log console " + want, want in out.splitlines(), out)
        text = read(tmp, "a.log")
        check("log file", re.fullmatch(
            'Logging to file "a.log"\nLogging to file "a.log" at ' + DATE + "\n"
            'Logging enabled to "a.log"\none\nLog file closed\n', text) is not None, text)
        # Appended by default, truncated with -N.
        run(zar, tmp, ["set log a.log", "echo three", "set nolog"])
        check("log appends", read(tmp, "a.log").startswith(text) and "three" in read(tmp, "a.log"))
        run(zar, tmp, ["set log -n a.log", "echo four", "set nolog"])
        text = read(tmp, "a.log")
        check("log -n truncates", text.startswith('Logging to file "a.log"\n') and "one" not in text
              and "four" in text, text)
        # Exit closes the log.
        out = run(zar, tmp, ["set log -n b.log", "echo five"])
        check("exit closes log", read(tmp, "b.log").endswith("five\nGoodbye\nLog file closed\n"),
              read(tmp, "b.log"))


def shared_streams(zar):
    with tempfile.TemporaryDirectory(prefix="zar-log-") as tmp:
        # The debug output shares the log: the file stays open until both let go.
        run(zar, tmp, ["set log a.log", "set debug LOG", "show debug", "set nolog",
                       "echo after", "set nodebug", "echo gone"])
        text = read(tmp, "a.log")
        check("debug LOG header", re.search('Debug output to "a.log" at ' + DATE + "\nZAR820 ", text)
              is not None, text)
        check("debug LOG show", 'Debug output enabled to "a.log"\n' in text, text)
        check("debug LOG outlives the log", "Log file closed\nafter\n" in text and "gone" not in text,
              text)
        # The same file named two ways is one stream: each line once, in order.
        os.mkdir(os.path.join(tmp, "d"))
        run(zar, tmp, ["set log -n d/b.log", "echo A", "set debug ./d/../d/b.log", "echo B",
                       "set nodebug", "echo C", "set nolog"])
        text = read(tmp, "d/b.log")
        order = [l for l in text.splitlines() if l in ("A", "B", "C")]
        check("one record by path", order == ["A", "B", "C"], text)
        check("one record by path: header", text.index("A\n") < text.index('Debug output to "d/b.log" at')
              < text.index("B\n"), text)


def debug_messages(zar):
    with tempfile.TemporaryDirectory(prefix="zar-log-") as tmp:
        out = run(zar, tmp, ["set debug -r -p -f -e stdout", "show debug", "set nodebug",
                             "set debug -a -n d.txt", "show debug"])
        lines = out.splitlines()
        want = ['Debug output to "STDOUT"',
                "   Debug messages contain current PC value",
                "   Debug messages display time of day as hh:mm:ss.msec relative to the start of debugging",
                "   Debug messages will not be filtered to summarize duplicate lines",
                "   Debug messages containing blob data in EBCDIC will display in readable form"]
        i = lines.index(want[0]) if want[0] in lines else -1
        check("set debug messages", lines[i:i + 5] == want, out)
        check("set debug header", re.fullmatch('Debug output to "STDOUT" at ' + DATE, lines[i + 5]) is not None,
              out)
        show = ['Debug output enabled to "STDOUT"', want[1], want[2],
                "   Debug messages are not being filtered to summarize duplicate lines", want[4]]
        j = lines.index(show[0]) if show[0] in lines else -1
        check("show debug switches", lines[j:j + 5] == show, out)
        check("nodebug", "Debug output disabled" in lines, out)
        check("show debug file", 'Debug output enabled to "d.txt"' in lines
              and "   Debug messages display time of day as seconds.msec" in lines, out)
        check("debug file header", read(tmp, "d.txt").startswith('Debug output to "d.txt" at '))


def ring(zar):
    with tempfile.TemporaryDirectory(prefix="zar-log-") as tmp:
        out = run(zar, tmp, ["set debug -b 2 ring.txt", "show debug", "set cpu debug", "show debug",
                             "set nodebug"])
        check("ring message", "   Debug messages will be written to a 2 MB circular memory buffer\n" in out,
              out)
        text = read(tmp, "ring.txt")
        header, _, dump = text.partition("Circular Buffer Contents follow here:\n\n")
        check("ring header first", header.startswith('Debug output to "ring.txt" at ') and
              header.rstrip("\n").endswith("git commit time: " + header.rsplit("git commit time: ", 1)[-1].strip()),
              text)
        check("ring dump", dump.startswith('Debug output enabled to "ring.txt"') and "Device: CPU" in dump,
              text)


def ring_memory(zar):
    ldd = subprocess.run(["ldd", zar], capture_output=True, text=True).stdout
    if "libasan" in ldd or "libtsan" in ldd:
        return  # a sanitizer reserves more address space than the limit allows
    with tempfile.TemporaryDirectory(prefix="zar-log-") as tmp:
        out = run(zar, tmp, ["set debug -b 1024 stdout", "show debug", "set debug -b 1 stdout",
                             "show debug"], prefix=["prlimit", "--as=800000000"])
        lines = out.splitlines()
        check("ring SCPE_MEM", "Memory exhausted" in lines, out)
        k = lines.index("Memory exhausted") if "Memory exhausted" in lines else 0
        check("ring failure leaves debug off", lines[k + 1:k + 2] == ["Debug output disabled"], out)
        check("small ring still works", 'Debug output enabled to "STDOUT"' in lines, out)


def main():
    zar, _ = programs()
    refusals(zar)
    log_file(zar)
    shared_streams(zar)
    debug_messages(zar)
    ring(zar)
    ring_memory(zar)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
