#!/usr/bin/env python3
"""Run one end-to-end case: a command file driven through the real program.

A case is a command file NAME.sim. Lines of the form "; e2e: KEY=VALUE" (a
comment to the simulator) configure the run:

  program=zar820|testm   which binary runs it (default zar820)
  args=...               command line, shell-split; {case} is the case file
                         (default: "{case}")
  exit=N                 expected exit status (default 0)
  stdin=FILE             standard input, a file beside the case (default empty)
  env=NAME=VALUE         environment variable ({tmp} and {case_dir} expand)
  copy=FILE              copy a fixture from beside the case into the run dir
  copy=FILE>NAME         the same, under another name (fixtures that are
                         command files must not end in .sim beside the case)
  stderr=any             do not check standard error

The run happens in a fresh temporary directory that is also HOME, unless the
case sets HOME itself. Standard output must equal NAME.out, and standard
error NAME.err (empty when there is no such file). In the expected texts {tmp}
stands for the run directory and {case_dir} for the directory of the case; a
line "re:PATTERN" matches a regular expression. With --update the expected
files are rewritten from the actual output.
"""
import argparse
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile


def directives(path):
    out = []
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            m = re.match(r"\s*;\s*e2e:\s*(\w+)(?:=(.*))?$", line.rstrip("\n"))
            if m:
                out.append((m.group(1), (m.group(2) or "").strip()))
    return out


def expand(text, tmp, case_dir):
    return text.replace("{tmp}", tmp).replace("{case_dir}", case_dir)


def generalize(text, tmp, case_dir):
    return text.replace(tmp, "{tmp}").replace(case_dir, "{case_dir}")


def matches(expected, actual, tmp, case_dir):
    exp_lines = expand(expected, tmp, case_dir).split("\n")
    act_lines = actual.split("\n")
    if len(exp_lines) != len(act_lines):
        return False
    for e, a in zip(exp_lines, act_lines):
        if e.startswith("re:"):
            if not re.fullmatch(e[3:], a):
                return False
        elif e != a:
            return False
    return True


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--zar820", required=True)
    ap.add_argument("--testm", required=True)
    ap.add_argument("--update", action="store_true")
    ap.add_argument("case")
    opts = ap.parse_args()

    case = os.path.abspath(opts.case)
    case_dir = os.path.dirname(case)
    base = os.path.splitext(case)[0]
    opts.zar820 = os.path.abspath(opts.zar820)
    opts.testm = os.path.abspath(opts.testm)
    program = opts.zar820
    args = ["{case}"]
    exit_code = 0
    stdin_path = None
    env = dict(os.environ)
    check_stderr = True
    tmp = tempfile.mkdtemp(prefix="zar-e2e-")
    env["HOME"] = tmp
    try:
        for key, value in directives(case):
            value = expand(value, tmp, case_dir)
            if key == "program":
                program = opts.testm if value == "testm" else opts.zar820
            elif key == "args":
                args = shlex.split(value)
            elif key == "exit":
                exit_code = int(value)
            elif key == "stdin":
                stdin_path = os.path.join(case_dir, value)
            elif key == "env":
                name, _, val = value.partition("=")
                env[name] = val
            elif key == "copy":
                src, _, dest = value.partition(">")
                shutil.copy(os.path.join(case_dir, src.strip()),
                            os.path.join(tmp, dest.strip()) if dest else tmp)
            elif key == "stderr" and value == "any":
                check_stderr = False
            else:
                print(f"unknown directive {key}", file=sys.stderr)
                return 2
        argv = [program] + [a.replace("{case}", case) for a in args]
        stdin = open(stdin_path, "rb") if stdin_path else subprocess.DEVNULL
        proc = subprocess.run(argv, cwd=tmp, env=env, stdin=stdin, capture_output=True,
                              timeout=100)
        out = proc.stdout.decode("utf-8", "replace")
        err = proc.stderr.decode("utf-8", "replace")
        ok = True
        if opts.update:
            with open(base + ".out", "w", newline="") as f:
                f.write(generalize(out, tmp, case_dir))
            if err:
                with open(base + ".err", "w", newline="") as f:
                    f.write(generalize(err, tmp, case_dir))
            elif os.path.exists(base + ".err"):
                os.remove(base + ".err")
        exp_out = open(base + ".out", newline="").read() if os.path.exists(base + ".out") else ""
        exp_err = open(base + ".err", newline="").read() if os.path.exists(base + ".err") else ""
        if not matches(exp_out, out, tmp, case_dir):
            print("--- standard output differs; expected:\n" + expand(exp_out, tmp, case_dir))
            print("--- actual:\n" + out)
            ok = False
        if check_stderr and not matches(exp_err, err, tmp, case_dir):
            print("--- standard error differs; expected:\n" + expand(exp_err, tmp, case_dir))
            print("--- actual:\n" + err)
            ok = False
        if proc.returncode != exit_code:
            print(f"--- exit status {proc.returncode}, expected {exit_code}")
            ok = False
        return 0 if ok else 1
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
