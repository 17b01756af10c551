#!/usr/bin/env python3
"""Start-up as a user meets it: the order of the start-up files, the
environment variables published at start-up, the command line and its
switches, and the exit status.

Each check runs the real program in a fresh directory with its own HOME.
The program is reached through a symbolic link in that directory, so the
start-up file named after the program can be placed beside it.
"""
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import check, finish, home_env, programs  # noqa: E402


class Run:
    def __init__(self, binary):
        self.dir = tempfile.TemporaryDirectory(prefix="zar-startup-")
        self.root = self.dir.name
        self.home = os.path.join(self.root, "home")
        self.cwd = os.path.join(self.root, "cwd")
        self.bin = os.path.join(self.root, "bin")
        for d in (self.home, self.cwd, self.bin):
            os.mkdir(d)
        self.program = os.path.join(self.bin, "zar820")
        os.symlink(binary, self.program)

    def write(self, path, text):
        with open(path, "w") as f:
            f.write(text)
        return path

    def run(self, args, stdin="", env_extra=None, drop=()):
        env = {k: v for k, v in os.environ.items() if k not in drop and not k.startswith("SIM_")}
        env["HOME"] = self.home
        for k in drop:
            env.pop(k, None)
        env.update(env_extra or {})
        proc = subprocess.run([self.program] + args, cwd=self.cwd, env=env,
                              input=stdin.encode(), capture_output=True, timeout=60)
        return proc.returncode, proc.stdout.decode(), proc.stderr.decode()


def startup_file_order(binary):
    # The home file runs, and then the current directory's does not.
    r = Run(binary)
    r.write(os.path.join(r.home, "zelk.ini"), "ECHO home ini\n")
    r.write(os.path.join(r.cwd, "zelk.ini"), "ECHO cwd ini\n")
    r.write(r.program + ".ini", "ECHO program ini\n")
    rc, out, err = r.run(["-Q"])
    check("home ini first", out == "home ini\nprogram ini\nsim> ", repr(out))
    check("home ini status", rc == 0 and err == "", f"{rc} {err!r}")

    # Without a home file the current directory's runs.
    os.remove(os.path.join(r.home, "zelk.ini"))
    rc, out, err = r.run(["-Q"])
    check("cwd ini when home has none", out == "cwd ini\nprogram ini\nsim> ", repr(out))

    # Without any home directory neither runs.
    rc, out, err = r.run(["-Q"], drop=("HOME", "HOMEDRIVE", "HOMEPATH"))
    check("no home, no zelk.ini", out == "program ini\nsim> ", repr(out))

    # HOMEDRIVE and HOMEPATH stand in for HOME.
    r.write(os.path.join(r.home, "zelk.ini"), "ECHO home ini\n")
    rc, out, err = r.run(["-Q"], drop=("HOME",), env_extra={"HOMEDRIVE": "", "HOMEPATH": r.home})
    check("HOMEPATH home", out == "home ini\nprogram ini\nsim> ", repr(out))

    # A command file on the command line replaces the program-named file.
    cmd = r.write(os.path.join(r.cwd, "cmd.sim"), "ECHO command file %1\n")
    rc, out, err = r.run(["-Q", cmd, "arg1"])
    check("command file replaces program ini", out == "home ini\ncommand file arg1\nsim> ", repr(out))

    # The program-named file is looked for in the current directory when it
    # is not beside the program.
    os.remove(r.program + ".ini")
    r.write(os.path.join(r.cwd, "zar820.ini"), "ECHO local program ini\n")
    rc, out, err = r.run(["-Q"])
    check("program ini in cwd", out == "home ini\nlocal program ini\nsim> ", repr(out))

    # EXIT in a start-up file ends the program before the prompt.
    r.write(os.path.join(r.home, "zelk.ini"), "EXIT 5\n")
    rc, out, err = r.run(["-Q"])
    check("EXIT in start-up file", rc == 5 and out == "", f"{rc} {out!r}")


def environment_variables(binary):
    r = Run(binary)
    script = r.write(os.path.join(r.cwd, "env.sim"),
                     "!echo name=$SIM_NAME bin=$SIM_BIN_NAME\n"
                     "!echo path=$SIM_BIN_PATH\n"
                     "!echo regex=$SIM_REGEX_TYPE major=$SIM_MAJOR minor=$SIM_MINOR patch=$SIM_PATCH\n"
                     "EXIT 0\n")
    rc, out, err = r.run(["-Q", script])
    expected = (f"name=ZAR820 bin=zar820\npath={r.program}\n"
                "regex=PCREPOSIX major=4 minor=0 patch=0\n")
    check("environment variables", out == expected and rc == 0, repr(out))

    # A program named with a ".EXE" extension (any case) loses it, and its
    # start-up file is named without it.
    exe = os.path.join(r.bin, "zar820.Exe")
    os.symlink(binary, exe)
    r.write(os.path.join(r.bin, "zar820.ini"), "!echo bin=$SIM_BIN_NAME path=$SIM_BIN_PATH\nEXIT 0\n")
    proc = subprocess.run([exe, "-Q"], cwd=r.cwd, env=home_env(r.home),
                          capture_output=True, timeout=60)
    out = proc.stdout.decode()
    check(".EXE removed", out == f"bin=zar820 path={os.path.join(r.bin, 'zar820')}\n", repr(out))


def command_line(binary):
    r = Run(binary)
    # Arguments with blanks reach the file quoted; later switch-like
    # arguments belong to the command.
    spaced = os.path.join(r.cwd, "dir with blank")
    os.mkdir(spaced)
    script = r.write(os.path.join(spaced, "args.sim"),
                     "ECHO 1=[%1] 2=[%2] 3=[%3]\nEXIT 0\n")
    rc, out, err = r.run(["-Q", script, "a b", "-x", "c"])
    check("quoted arguments", out == "1=[a b] 2=[-x] 3=[c]\n" and rc == 0, f"{rc} {out!r} {err!r}")

    # A missing command file is reported and the prompt follows.
    rc, out, err = r.run(["-Q", "nosuchfile", "x"], stdin="ECHO prompt\n")
    check("missing command file", err == "Can't open file nosuchfile\n" and
          out == "sim> prompt\nsim> " and rc == 0, f"{rc} {out!r} {err!r}")

    # The banner is printed unless -Q; -q works too.
    rc, out, err = r.run([], stdin="EXIT\n")
    lines = out.split("\n")
    check("banner", lines[0] == "" and lines[1].startswith("ZAR820 simulator V4.0-0 Current")
          and out.endswith("sim> Goodbye\n"), repr(out))
    rc, out, err = r.run(["-q"], stdin="EXIT\n")
    check("lower-case -q", out == "sim> Goodbye\n", repr(out))

    # Bad switches and an over-long command end the program with a message
    # and a failure status, before anything else runs.
    r.write(os.path.join(r.home, "zelk.ini"), "ECHO home ini\n")
    for bad in (["-1"], ["-Q", "-@", "file"], ["-Q!"], ["-5", "file"]):
        rc, out, err = r.run(bad)
        check(f"invalid switch {bad}", rc != 0 and out == "" and
              err == f"Invalid switch {[a for a in bad if a != '-Q'][0]}\n", f"{rc} {out!r} {err!r}")
    for args in (["x" * 2560], ["a"] * 1279 + ["bc"], ["-Q", "file", "y" * 3000]):
        rc, out, err = r.run(args)
        check(f"argument string too long ({len(' '.join(args))})",
              rc != 0 and out == "" and err == "Argument string too long\n", f"{rc} {out[:40]!r} {err!r}")
    # Exactly 2559 characters is still accepted.
    rc, out, err = r.run(["-Q", "n" * 2559])
    check("2559 characters", rc == 0 and err == "Can't open file " + "n" * 2559 + "\n", f"{rc} {err[:60]!r}")


def main():
    binary, _ = programs()
    startup_file_order(binary)
    environment_variables(binary)
    command_line(binary)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
