#!/usr/bin/env python3
"""HELP as a user meets it, checked with outside tools: the piped command
list within 79 columns (awk) and sorted (sort -c); every command's built-in
help within 79 columns; the interactive walk in a real terminal (tmux); and
the temporary file of a generated topic (strace: exclusive, 0600, removed).
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import e2elib
from e2elib import check

zar820, testm = e2elib.programs()


def piped(binary, commands, directory, env=None):
    """Runs the commands with the console on pipes; stdout and stderr."""
    p = subprocess.run([binary, "-Q"], input="".join(c + "\n" for c in commands) + "EXIT\n",
                       capture_output=True, text=True, timeout=60, cwd=directory,
                       env=env or e2elib.home_env(directory))
    return p.stdout, p.stderr


def awk_long_lines(text):
    return subprocess.run(["awk", "length>79"], input=text, capture_output=True, text=True).stdout


def command_list_layout(directory):
    out, err = piped(zar820, ["HELP"], directory)
    check("HELP stderr", err == "", err)
    start = out.index("Help is available for the following commands:")
    listing = out[start:].split("\nsim>")[0]
    check("HELP within 79 columns", awk_long_lines(listing) == "", awk_long_lines(listing))
    names_text = listing.split("\n", 2)[2]
    names = names_text.split()
    check("HELP lists commands", {"EXAMINE", "HELP", "SET", "!", "BOOT"} <= set(names), names)
    check("HELP hides commands without help", not {"GET", "QUIT", "BYE"} & set(names), names)
    s = subprocess.run(["sort", "-c"], input="\n".join(names) + "\n", capture_output=True, text=True,
                       env=dict(os.environ, LC_ALL="C"))
    check("HELP sorted (LC_ALL=C sort -c)", s.returncode == 0, s.stderr)
    check("HELP no trailing blanks", not re.search(r" +\n", listing), repr(listing))
    return names


def builtin_text_width(directory, names):
    # Every command's whole help, flat; the CPU's own help routine (printed
    # first for EXAMINE, DEPOSIT and BOOT) is the device's and is left out.
    commands = [f"HELP -F {n} *" for n in names if n not in ("EXAMINE", "DEPOSIT", "IEXAMINE", "IDEPOSIT", "BOOT")]
    out, err = piped(zar820, commands, directory)
    check("built-in help stderr", err == "", err)
    check("built-in help within 79 columns", awk_long_lines(out) == "", awk_long_lines(out))
    for bad in ("Help was unable", "is not available", "No help available"):
        check(f"built-in help: no '{bad}'", bad not in out, out[max(0, out.find(bad) - 200):out.find(bad) + 80])


def tmux_walk(directory):
    if shutil.which("tmux") is None:
        check("tmux installed", False)
        return
    session = f"zarhelp{os.getpid()}"
    sock = os.path.join(directory, "tmux.sock")
    tm = ["tmux", "-S", sock]

    def capture():
        return subprocess.run(tm + ["capture-pane", "-p", "-t", session, "-S", "-200"],
                              capture_output=True, text=True).stdout

    def send(*keys):
        subprocess.run(tm + ["send-keys", "-t", session] + list(keys), check=True)

    def wait_for(pattern, seconds=10):
        end = time.time() + seconds
        while time.time() < end:
            text = capture().rstrip()  # the pane's lines come without trailing blanks
            if re.search(pattern, text):
                return text
            time.sleep(0.05)
        check("tmux: waited for " + pattern, False, capture())
        return capture()

    env = e2elib.home_env(directory)
    subprocess.run(tm + ["new-session", "-d", "-s", session, "-x", "100", "-y", "60",
                         f"cd {directory} && HOME={directory} exec {zar820} -Q"], check=True, env=env)
    try:
        text = wait_for(r"sim>$")
        check("tmux: prompt", text.rstrip().endswith("sim>"), text)
        send("HELP SET", "Enter")
        text = wait_for(r"ZAR820 Commands SET Subtopic\?$")
        check("tmux: header", "ZAR820 help.  Type <CR> to exit, HELP for navigation help" in text, text)
        check("tmux: subtopics offered", "Additional information available:" in text and
              re.search(r"Console +Remote +Working_Directory", text), text)
        send("CONS", "Enter")
        text = wait_for(r"ZAR820 Commands SET Console\?$")
        check("tmux: CONS shows Console", "SET CONSOLE sets options" in text, text)
        send("Enter")
        text = wait_for(r"Console\?\nZAR820 Commands SET Subtopic\?$")
        check("tmux: empty reply goes up", text.rstrip().endswith("ZAR820 Commands SET Subtopic?"), text)
        send("D", "Enter")
        text = wait_for(r"D is ambiguous, please type more of the topic name\nZAR820 Commands SET Subtopic\?$")
        check("tmux: ambiguous word", "D is ambiguous, please type more of the topic name" in text, text)
        send("NOSUCH", "Enter")
        text = wait_for(r"Help for NOSUCH is not available\n")
        check("tmux: unknown word", "Help for NOSUCH is not available" in text, text)
        # A clean pane, so that what "?" shows is not the first display.
        subprocess.run(tm + ["send-keys", "-R", "-t", session], check=True)
        subprocess.run(tm + ["clear-history", "-t", session], check=True)
        send("?", "Enter")
        text = wait_for(r"\nSET\n    SET changes settings[\s\S]*Subtopic\?$")
        check("tmux: ? shows the topic again", re.search(r"\nSET\n    SET changes settings", text), text)
        send("ENV", "Enter")
        text = wait_for(r"Environment\?$")
        check("tmux: the -A note", "takes variables by name" in text, text)
        send("Enter")
        wait_for(r"SET Subtopic\?$")
        send("*", "Enter")
        text = wait_for(r"1\.1\.14\.16 Device and Unit[\s\S]*Subtopic\?$")
        check("tmux: * prints the topic flat", "1.1.14.1 Console" in text and "1.1.14.16 Device and Unit" in text, text)
        send("HELP", "Enter")
        text = wait_for(r"To exit help at any time, type EXIT\.\nZAR820 Commands SET Subtopic\?$")
        check("tmux: HELP navigation", "This help command provides hierarchical help." in text, text)
        send("Enter")
        text = wait_for(r"ZAR820 Commands Subtopic\?$")
        check("tmux: up to Commands", text.rstrip().endswith("ZAR820 Commands Subtopic?"), text)
        send("Enter")
        text = wait_for(r"ZAR820 Subtopic\?$")
        send("Enter")
        text = wait_for(r"ZAR820 Subtopic\?\nsim>$")
        check("tmux: empty replies back to sim>", text.rstrip().endswith("sim>"), text)
        # EXIT leaves from deep inside; the simulator stays.
        send("HELP RESTORE", "Enter")
        wait_for(r"RESTORE Subtopic\?$")
        send("EXIT", "Enter")
        text = wait_for(r"RESTORE Subtopic\? EXIT\nsim>$")
        check("tmux: EXIT leaves help", text.rstrip().endswith("sim>"), text)
        send("EXIT", "Enter")
    finally:
        subprocess.run(tm + ["kill-server"], capture_output=True)


def strace_generated_topic(directory):
    if shutil.which("strace") is None:
        check("strace installed", False)
        return
    tmp = os.path.join(directory, "tmp")
    os.mkdir(tmp)
    log = os.path.join(directory, "strace.log")
    env = e2elib.home_env(directory, TMPDIR=tmp)
    p = subprocess.run(["strace", "-f", "-e", "trace=openat,open,unlink,unlinkat", "-o", log, testm, "-Q"],
                       input="HELP -F TT\nEXIT\n", capture_output=True, text=True, timeout=60, cwd=directory,
                       env=env)
    check("strace: help printed", "The TT device implements these registers:" in p.stdout, p.stdout)
    trace = open(log).read()
    opens = re.findall(r'open(?:at)?\((?:AT_FDCWD, )?"(' + re.escape(tmp) + r'/zelk[^"]{6})", ([^,)]*), (0\d+)\)',
                       trace)
    check("strace: temporary files made", len(opens) == 3, trace)
    for path, flags, mode in opens:
        check("strace: O_EXCL", "O_EXCL" in flags and "O_CREAT" in flags, flags)
        check("strace: mode 0600", mode == "0600", mode)
        check("strace: unlinked", re.search(r'unlink(?:at)?\((?:AT_FDCWD, )?"' + re.escape(path) + r'"', trace),
              path)
    check("strace: nothing left", os.listdir(tmp) == [], os.listdir(tmp))


def main():
    with tempfile.TemporaryDirectory() as d:
        names = command_list_layout(d)
        builtin_text_width(d, names)
    with tempfile.TemporaryDirectory() as d:
        tmux_walk(d)
    with tempfile.TemporaryDirectory() as d:
        strace_generated_topic(d)
    return e2elib.finish()


if __name__ == "__main__":
    sys.exit(main())
