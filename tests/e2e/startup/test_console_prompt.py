#!/usr/bin/env python3
"""The prompt on a terminal: end of input (Ctrl-D) does not end the program
but starts a new line; the interrupt key at the prompt runs the prompt
level's ON CONTROL_C actions at once, or gives a fresh prompt; EXIT n gives
the exit status. With commands from a pipe the interrupt at the prompt ends
the program.
"""
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import Console, check, failures, finish, home_env, programs  # noqa: E402


# Runs an ECHO and waits for its output (the tag's second line, after the
# terminal's echo of the typed line) and the prompt after it: the program
# then waits at the prompt.
def at_prompt(con, tag):
    con.output = b""
    con.send(f"ECHO {tag}\n")
    line = f"{tag}\r\n".encode()
    return con.wait_for(lambda out: out.count(line) >= 2 and out.rsplit(line, 1)[1] == b"sim> ",
                        timeout=20)


def interrupt(con):
    if con.proc.poll() is None:
        os.killpg(con.pid, signal.SIGINT)


def main():
    binary, _ = programs()
    with Console(binary, prefix="zar-console-") as con:
        check("first prompt", con.read_until("sim> ", timeout=20), repr(con.text))
        # Ctrl-D at the start of a line: end of input on a terminal only
        # gives a new line and a new prompt.
        con.output = b""
        con.send("\x04")
        check("end of input on a terminal", con.read_until("\nsim> ", timeout=20), repr(con.text))
        con.send("ON CONTROL_C ECHO caught at the prompt\n")
        check("ON accepted", at_prompt(con, "trap set"), repr(con.text))
        con.output = b""
        interrupt(con)
        # The waiting read gives way at once: the trap runs and the prompt
        # comes back without a key being pressed.
        check("trap runs at once", con.read_until("caught at the prompt\r\nsim> ", timeout=5),
              repr(con.text))
        check("commands go on after the trap", at_prompt(con, "typed after the interrupt"),
              repr(con.text))
        # Without a trap the interrupt only brings a fresh prompt.
        con.send("ON CONTROL_C\n")
        check("trap cleared", at_prompt(con, "trap gone"), repr(con.text))
        con.output = b""
        interrupt(con)
        check("a fresh prompt at once", con.read_until("\nsim> ", timeout=5), repr(con.text))
        check("nothing else runs", "caught" not in con.text, repr(con.text))
        con.send("EXIT 6\n")
        rc = con.returncode if con.wait(timeout=20) else None
        check("EXIT status on a terminal", rc == 6, repr(rc))
    # Commands from a pipe that stays open: the interrupt at the prompt ends
    # the program normally, without waiting for a line.
    with tempfile.TemporaryDirectory(prefix="zar-console-") as home:
        proc = subprocess.Popen([binary, "-Q"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, cwd=home, env=home_env(home))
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
    return finish()


if __name__ == "__main__":
    sys.exit(main())
