#!/usr/bin/env python3
"""ATTACH of files the user may not write or read, run as an unprivileged
user (nobody, through setpriv, when the tests run as root; the user itself
otherwise):

- a file the user can read but not write: a unit that allows read-only use
  attaches it read only with "RQB: unit is read only"; a unit that does not
  gives "Read only operation not allowed";
- a file the user can neither read nor write: "File open error";
- in every case the file keeps its contents and no unit stays attached to a
  file it could not open."""
import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import failures, finish, home_env, programs  # noqa: E402

COMMANDS = """\
attach rqb2 ro.img
show rqb2
detach rqb2
attach rq0 ro.img
show rq0
attach rqb2 secret.img
show rqb2
attach rqb0 ro.img
detach rqb0
exit
"""

EXPECTED = [
    "RQB: unit is read only",
    "RQB2\tattached to ro.img, read only",
    "Read only operation not allowed",
    "RQ0\tnot attached",
    "File open error",
    "RQB2\tnot attached",
    "RQB: unit is read only",
    "RQB: buffering file in memory",
]


def main():
    _, testm = programs()

    as_root = os.geteuid() == 0
    with tempfile.TemporaryDirectory(prefix="zar-readonly-") as tmp:
        os.chmod(tmp, 0o755)
        program = os.path.join(tmp, "zar_testm")
        shutil.copy(testm, program)
        os.chmod(program, 0o755)
        files = {"ro.img": (b"read only data", 0o444), "secret.img": (b"secret", 0o000)}
        for name, (data, mode) in files.items():
            path = os.path.join(tmp, name)
            with open(path, "wb") as f:
                f.write(data)
            os.chmod(path, mode)
        argv = [program]
        if as_root:
            argv = ["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"] + argv
        proc = subprocess.run(argv, input=COMMANDS.encode(), capture_output=True, timeout=60,
                              cwd=tmp, env=home_env(tmp))
        out = proc.stdout.decode(errors="replace").replace("sim> ", "")
        lines = [l for l in out.split("\n") if l and not l.startswith("TESTM simulator")]
        if lines[:len(EXPECTED)] != EXPECTED:
            failures.append("output:\n%s\nexpected:\n%s" % ("\n".join(lines), "\n".join(EXPECTED)))
        for name, (data, mode) in files.items():
            path = os.path.join(tmp, name)
            os.chmod(path, 0o600)
            with open(path, "rb") as f:
                if f.read() != data:
                    failures.append("%s changed" % name)
        if proc.returncode != 0:
            failures.append("exit status %d: %s" % (proc.returncode, proc.stderr.decode()))
    return finish()


if __name__ == "__main__":
    sys.exit(main())
