"""What the end-to-end scripts share: their command line, the list of failed
checks, and the program run as a user runs it, with its console on a
pseudo-terminal or on pipes.

ctest runs each script by its path, from folders below this one; a script
finds this module by putting this folder first on its path:

    sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
    import e2elib
"""
import argparse
import fcntl
import os
import re
import select
import shutil
import subprocess
import tempfile
import termios
import time

HERE = os.path.dirname(os.path.abspath(__file__))
# The VAX test programs and their built images.
VAX_PROGS = os.path.normpath(os.path.join(HERE, "..", "vax", "progs"))

failures = []


def check(name, condition, detail=""):
    """Records a failed check; returns the condition."""
    if not condition:
        failures.append(f"{name}: {detail}")
    return condition


def finish():
    """Prints the failed checks; returns the script's exit status."""
    for f in failures:
        print("FAIL", f)
    return 1 if failures else 0


def programs():
    """The absolute paths of the two programs every script is given:
    (zar820, zar_testm)."""
    ap = argparse.ArgumentParser()
    ap.add_argument("--zar820", required=True)
    ap.add_argument("--testm", required=True)
    opts = ap.parse_args()
    return os.path.abspath(opts.zar820), os.path.abspath(opts.testm)


def home_env(home, **extra):
    """The environment with home as HOME, so no start-up file of the user
    runs."""
    return dict(os.environ, HOME=home, **extra)


def run_file(binary, directory, script, timeout=100):
    """Runs a command file in a directory that is also HOME, with no input;
    the finished process, its output captured."""
    return subprocess.run([binary, "-Q", script], cwd=directory, env=home_env(directory),
                          stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout)


def run_with_report(binary, directory, name, lines, report):
    """Writes the command file name in directory: lines, then the report
    commands behind a marker, then EXIT; runs it and returns what it printed
    before the marker and the report."""
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write("\n".join(lines + ["echo ==report==", *report, "exit"]) + "\n")
    proc = run_file(binary, directory, path, timeout=120)
    out = proc.stdout.decode()
    if "==report==" not in out:
        raise RuntimeError(f"{name}: no report\n{out}\n{proc.stderr.decode()}")
    before, after = out.split("==report==", 1)
    return before, after


class Console:
    """A program run in a fresh directory of its own that is also its HOME,
    with copies of the files it needs. Its console is a pseudo-terminal that
    is its controlling terminal (so the interrupt key reaches it), or with
    tty=False pipes, standard error joining standard output. `output` holds
    what it printed since it was last cleared."""

    def __init__(self, binary, args=("-Q",), tty=True, files=(), prefix="zar-e2e-"):
        self.home = tempfile.mkdtemp(prefix=prefix)
        for path in files:
            shutil.copy(path, self.home)
        self.tty = tty
        self.output = b""
        self.closed = False
        env = home_env(self.home)
        if tty:
            self.fd, self.slave = os.openpty()
            self.before = self.stty()  # the settings the user had
            self.proc = subprocess.Popen([binary, *args], stdin=self.slave, stdout=self.slave,
                                         stderr=self.slave, cwd=self.home, env=env,
                                         start_new_session=True,
                                         preexec_fn=lambda: fcntl.ioctl(0, termios.TIOCSCTTY, 0))
        else:
            self.proc = subprocess.Popen([binary, *args], stdin=subprocess.PIPE,
                                         stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                         cwd=self.home, env=env)
            self.fd = self.proc.stdout.fileno()
        self.pid = self.proc.pid

    def __enter__(self):
        return self

    def __exit__(self, *_):
        self.close()

    @property
    def returncode(self):
        return self.proc.returncode

    @property
    def text(self):
        return self.output.decode("utf-8", "replace")

    def stty(self):
        """The terminal's settings as `stty -g` prints them."""
        return subprocess.run(["stty", "-g"], stdin=self.slave, capture_output=True,
                              text=True, check=True).stdout.strip()

    def wait_for(self, done, timeout=10.0):
        """Reads until done(output) holds; false when the time runs out or
        the output ends first (the program ended or closed it)."""
        end = time.monotonic() + timeout
        while not done(self.output):
            left = end - time.monotonic()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.fd], [], [], min(left, 0.1))
            if not ready:
                if self.proc.poll() is not None:
                    return False  # it has ended, and all it printed is read
                continue
            try:
                data = os.read(self.fd, 4096)
            except OSError:
                return False
            if not data:
                return False
            self.output += data
        return True

    def read_until(self, text, timeout=10.0):
        """Reads until the output holds text; false if it does not come."""
        return self.wait_for(lambda out: text.encode() in out, timeout)

    def search(self, pattern, timeout=10.0):
        """Reads until the regular expression matches the output; returns the
        match, or None."""
        found = None

        def done(out):
            nonlocal found
            found = re.search(pattern, out.decode(errors="replace"))
            return found is not None

        self.wait_for(done, timeout)
        return found

    def send(self, text):
        """Types text as it is."""
        data = text.encode()
        if self.tty:
            os.write(self.fd, data)
        else:
            self.proc.stdin.write(data)
            self.proc.stdin.flush()

    def line(self, text):
        """Clears the output and types a command line, ended by Return on a
        terminal and by a new line on a pipe."""
        self.output = b""
        self.send(text + ("\r" if self.tty else "\n"))

    def command(self, text, expect="sim> "):
        """Types a command line and reads until the expected text."""
        self.line(text)
        return self.read_until(expect)

    def wait(self, timeout=10.0):
        """Waits for the program to end, reading what it prints meanwhile;
        false, and the program killed, when it does not end in time."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if self.proc.poll() is not None:
                return True
            started = time.monotonic()
            self.wait_for(lambda _: False, 0.05)  # keeps the terminal drained
            time.sleep(max(0.0, started + 0.05 - time.monotonic()))
        self.proc.kill()
        self.proc.wait()
        return False

    def close(self):
        if self.closed:
            return
        self.closed = True
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        if self.tty:
            os.close(self.fd)
            os.close(self.slave)
        else:
            for pipe in (self.proc.stdin, self.proc.stdout):
                try:
                    pipe.close()
                except OSError:
                    pass
        shutil.rmtree(self.home, ignore_errors=True)


def start_loopback_capture(directory, capture_filter, name="capture.pcap"):
    """tshark capturing the loopback into directory/name with the capture
    filter, once it has started: ((process, path), "") or (None, the reason
    it cannot run here: it needs root and tshark)."""
    if os.geteuid() != 0 or shutil.which("tshark") is None:
        return None, "capture needs root and tshark"
    pcap = os.path.join(directory, name)
    proc = subprocess.Popen(["tshark", "-q", "-i", "lo", "-f", capture_filter, "-w", pcap],
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    # tshark names the interface once it captures.
    deadline = time.time() + 30
    line = b""
    while time.time() < deadline and b"Capturing on" not in line:
        line = proc.stderr.readline()
        if not line:
            break
    if b"Capturing on" not in line:
        proc.kill()
        return None, "tshark did not start: " + line.decode(errors="replace")
    return (proc, pcap), ""


def stop_capture(capture):
    """Ends a capture of start_loopback_capture once the last packets are in
    its file; returns the file's path."""
    proc, pcap = capture
    time.sleep(1)
    proc.terminate()
    proc.wait(timeout=30)
    return pcap
