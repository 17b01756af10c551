#!/usr/bin/env python3
"""The prompt on a terminal: end of input (Ctrl-D) does not end the program
but starts a new line; the interrupt key at the prompt runs the prompt
level's ON CONTROL_C actions; EXIT n gives the exit status.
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
        deadline = time.monotonic() + timeout
        while text not in self.seen:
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
        check("ON accepted", con.expect("sim> "), repr(con.seen))
        con.seen = ""
        con.interrupt()
        time.sleep(0.3)
        con.send("ECHO typed after the interrupt\n")
        check("trap runs after the next command",
              con.expect("typed after the interrupt") and con.expect("caught at the prompt"),
              repr(con.seen))
        con.send("EXIT 6\n")
        rc = con.finish()
        check("EXIT status on a terminal", rc == 6, repr(rc))
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
