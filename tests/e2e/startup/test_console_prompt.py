#!/usr/bin/env python3
"""The prompt on a terminal: end of input (Ctrl-D) does not end the program
but starts a new line; the interrupt key at the prompt runs the prompt
level's ON CONTROL_C actions at once, or gives a fresh prompt; EXIT n gives
the exit status. With commands from a pipe the interrupt at the prompt ends
the program.
"""
import argparse
import os
import pty
import select
import signal
import subprocess
import sys
import tempfile
import time

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


class Console:
    def __init__(self, binary, home):
        self.master, slave = pty.openpty()
        self.proc = subprocess.Popen([binary, "-Q"], stdin=slave, stdout=slave, stderr=slave,
                                     cwd=home, env=dict(os.environ, HOME=home),
                                     start_new_session=True)
        os.close(slave)
        self.seen = ""

    def expect(self, text, timeout=20):
        return self.wait_for(lambda seen: text in seen, timeout)

    def wait_for(self, done, timeout=20):
        deadline = time.monotonic() + timeout
        while not done(self.seen):
            left = deadline - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.master], [], [], left)
            if ready:
                try:
                    data = os.read(self.master, 4096)
                except OSError:
                    return False
                if not data:
                    return False
                self.seen += data.decode("utf-8", "replace")
        return True

    # Runs an ECHO and waits for its output (the tag's second line, after
    # the terminal's echo of the typed line) and the prompt after it: the
    # program then waits at the prompt.
    def at_prompt(self, tag):
        self.seen = ""
        self.send(f"ECHO {tag}\n")
        line = f"{tag}\r\n"
        return self.wait_for(lambda seen: seen.count(line) >= 2 and
                             seen.rsplit(line, 1)[1] == "sim> ")

    def send(self, text):
        os.write(self.master, text.encode())

    def interrupt(self):
        os.killpg(self.proc.pid, signal.SIGINT)

    def finish(self):
        try:
            return self.proc.wait(timeout=20)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            return None
        finally:
            os.close(self.master)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zar820", required=True)
    ap.add_argument("--testm", required=True)
    binary = os.path.abspath(ap.parse_args().zar820)
    with tempfile.TemporaryDirectory(prefix="zar-console-") as home:
        con = Console(binary, home)
        check("first prompt", con.expect("sim> "), repr(con.seen))
        # Ctrl-D at the start of a line: end of input on a terminal only
        # gives a new line and a new prompt.
        con.seen = ""
        con.send("\x04")
        check("end of input on a terminal", con.expect("\nsim> "), repr(con.seen))
        con.send("ON CONTROL_C ECHO caught at the prompt\n")
        check("ON accepted", con.at_prompt("trap set"), repr(con.seen))
        con.seen = ""
        con.interrupt()
        # The waiting read gives way at once: the trap runs and the prompt
        # comes back without a key being pressed.
        check("trap runs at once", con.expect("caught at the prompt\r\nsim> ", timeout=5),
              repr(con.seen))
        check("commands go on after the trap", con.at_prompt("typed after the interrupt"),
              repr(con.seen))
        # Without a trap the interrupt only brings a fresh prompt.
        con.send("ON CONTROL_C\n")
        check("trap cleared", con.at_prompt("trap gone"), repr(con.seen))
        con.seen = ""
        con.interrupt()
        check("a fresh prompt at once", con.expect("\nsim> ", timeout=5), repr(con.seen))
        check("nothing else runs", "caught" not in con.seen, repr(con.seen))
        con.send("EXIT 6\n")
        rc = con.finish()
        check("EXIT status on a terminal", rc == 6, repr(rc))
    # Commands from a pipe that stays open: the interrupt at the prompt ends
    # the program normally, without waiting for a line.
    with tempfile.TemporaryDirectory(prefix="zar-console-") as home:
        proc = subprocess.Popen([binary, "-Q"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=home, env=dict(os.environ, HOME=home))
        proc.stdin.write(b"ECHO ready\n")
        proc.stdin.flush()
        time.sleep(0.5)
        proc.send_signal(signal.SIGINT)
        try:
            rc = proc.wait(timeout=5)
        except subprocess.TimeoutExpired:
            proc.kill()
            rc = proc.wait()
            failures.append("interrupt at a piped prompt: still waiting for input")
        out = proc.stdout.read()
        proc.stdin.close()
        proc.stdout.close()
        proc.stderr.close()
        check("interrupt at a piped prompt exits with 0", rc == 0, repr(rc))
        check("the piped command ran first", out == b"sim> ready\nsim> ", repr(out))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
