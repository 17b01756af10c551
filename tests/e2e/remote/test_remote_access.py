#!/usr/bin/env python3
"""Who may use the remote console: a password from the environment or a
file, asked once before the banner and never echoed (a wrong one closes the
connection and nothing typed after it runs), an ALLOW list turning away a
caller from another address, and a listener on a non-loopback address
refused without either."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, programs, run_file  # noqa: E402
from remlib import command, session, settle, start_sim  # noqa: E402

SECRET = "s3cret-Pw"


def password_cases(zar820):
    pwfile = tempfile.NamedTemporaryFile("w", suffix=".pw", delete=False)
    pwfile.write(SECRET + "\n")
    pwfile.close()
    cases = [
        ("environment", ["set debug debug.log", "set remote telnet=%P", "set rem-con debug"],
         {"ZAR820_REMOTE_PASSWORD": SECRET}),
        ("file", [f"set remote passwordfile={pwfile.name}", "set remote telnet=%P"], {}),
    ]
    for name, settings, env in cases:
        sim, port = start_sim(zar820, settings, env=env)
        try:
            bad = session(port, ready="Password: ")
            check(f"{name}: password asked before the banner",
                  "Password: " in bad.text and "Remote Console" not in bad.text, bad.text)
            bad.output = b""
            bad.line("BadGuess42")
            bad.line("examine @leak.txt r1")
            check(f"{name}: wrong password closes", bad.read_until("Connection closed", 10), bad.text)
            check(f"{name}: no banner after a wrong password", "Remote Console" not in bad.text, bad.text)
            check(f"{name}: nothing after it ran", "R1:" not in bad.text and
                  "Remote Console Command" not in settle(sim, 0.5), sim.text)
            bad.close()
            good = session(port, ready="Password: ")
            good.output = b""
            good.line(SECRET)
            check(f"{name}: right password gives the banner", good.read_until("Simulator Running...", 10), good.text)
            check(f"{name}: password not echoed", SECRET not in good.text, good.text)
            check(f"{name}: commands run", command(good, "examine r1", "R1:"), good.text)
            good.output = b""
            good.line("show remote")
            good.read_until("Remote Console Connections:", 10)
            settle(good, 0.3)
            check(f"{name}: password not shown", SECRET not in good.text, good.text)
            good.close()
            if name == "environment":
                sim.line("")  # nothing; the debug file is read as it stands
                settle(sim, 0.5)
                with open(os.path.join(sim.home, "debug.log"), errors="replace") as f:
                    trace = f.read()
                check("traced", "REM-CON" in trace and "Received" in trace, trace[-500:])
                check("password not traced", SECRET not in trace and "BadGuess42" not in trace, trace[-2000:])
        finally:
            sim.close()
    os.unlink(pwfile.name)


def allow_case(zar820):
    sim, port = start_sim(zar820, ["set remote allow=192.0.2.7;2001:db8::7", "set remote telnet=%P"])
    try:
        t = session(port, ready=None)
        check("allow: caller turned away", t.read_until("Access denied", 10) and
              t.read_until("Connection closed", 10), t.text)
        check("allow: no banner", "Remote Console" not in t.text, t.text)
        t.close()
    finally:
        sim.close()
    sim, port = start_sim(zar820, ["set remote allow=127.0.0.1", "set remote telnet=%P"])
    try:
        t = session(port)
        check("allow: listed caller admitted", "Simulator Running..." in t.text, t.text)
        t.close()
    finally:
        sim.close()


def refusal_case(zar820):
    """Nothing listens: the command is refused before any socket opens."""
    d = tempfile.mkdtemp(prefix="zar-rem-")
    path = os.path.join(d, "refuse.sim")
    with open(path, "w") as f:
        f.write("set remote telnet=192.0.2.1:2323\nshow remote\nset remote allow=nonsense\nexit\n")
    env_saved = os.environ.pop("ZAR820_REMOTE_PASSWORD", None)
    proc = run_file(zar820, d, path)
    if env_saved is not None:
        os.environ["ZAR820_REMOTE_PASSWORD"] = env_saved
    out = proc.stdout.decode()
    check("non-loopback refused naming both", "SET REMOTE PASSWORDFILE=" in out and "ZAR820_REMOTE_PASSWORD" in out
          and "SET REMOTE ALLOW=" in out, out)
    check("nothing listening", "Remote Console Command input is disabled" in out, out)
    check("bad allow address", "Not an address: nonsense" in out, out)


def main():
    zar820, _ = programs()
    password_cases(zar820)
    allow_case(zar820)
    refusal_case(zar820)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
