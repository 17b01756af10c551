#!/usr/bin/env python3
"""The console terminal over Telnet and a serial port, with real peers.

progs/ttyecho.s greets with "hello", echoes every key and halts on "q".
With SET CONSOLE TELNET=127.0.0.1:P, RUN waits for a caller; a real telnet
under a pseudo-terminal gets the banner and the greeting, its keys come
back, "q" halts the machine; SHOW TELNET names the sockets `ss` lists. With
no caller RUN gives up after 30 seconds and three waiting messages. A
buffered console runs at once and the caller gets what was written before
it came; ;NOTELNET gives nc the bare bytes. A listener on every address
prints the notice (in a network namespace of its own). SET CONSOLE
SERIAL= on one end of a socat pty pair configures the port as `stty` shows
it, and the program's output and keys travel over the other end.
"""
import os
import pty
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import VAX_PROGS, Console, check, finish, programs  # noqa: E402

PROGRAM = os.path.join(VAX_PROGS, "ttyecho.bin")
START = bytes.fromhex("fffb22fffb03fffb01fffb00fffd00")


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def session(binary, setup):
    """zar820 on pipes (not quiet, so the waiting messages show), the
    program loaded, the setup commands given."""
    s = Console(binary, args=(), tty=False, files=[PROGRAM], prefix="zar-contel-")
    s.read_until("sim> ")
    for line in setup:
        s.command(line)
    s.command("load -o ttyecho.bin 200")
    return s


def read_fd_until(fd, want, got=b"", timeout=8.0):
    end = time.monotonic() + timeout
    while want not in got and time.monotonic() < end:
        r, _, _ = select.select([fd], [], [], 0.1)
        if r:
            try:
                data = os.read(fd, 4096)
            except OSError:
                break
            if not data:
                break
            got += data
    return got


def recv_until(sock, want, got=b"", timeout=8.0):
    sock.settimeout(0.1)
    end = time.monotonic() + timeout
    while want not in got and time.monotonic() < end:
        try:
            data = sock.recv(4096)
        except socket.timeout:
            continue
        except OSError:
            break
        if not data:
            break
        got += data
    return got


def telnet_session(zar):
    port = free_port()
    with session(zar, ["set console telnet=127.0.0.1:%d" % port]) as s:
        check("a loopback listener has no notice", "Notice" not in s.text, s.text)
        s.line("run 200")
        check("RUN waits for a caller", s.read_until("Waiting for console Telnet connection", 5), s.text)
        pid, fd = pty.fork()
        if pid == 0:
            os.execvp("telnet", ["telnet", "127.0.0.1", str(port)])
        got = read_fd_until(fd, b"hello")
        check("telnet gets the banner", b"Connected to the ZAR820 simulator CON-TELNET device" in got, got)
        check("then the greeting", got.endswith(b"hello\r\n") or b"hello" in got, got)
        check("the run starts", s.read_until("Running", 5), s.text)
        os.write(fd, b"xyz")
        got = read_fd_until(fd, b"xyz", got)
        check("keys typed into telnet come back", b"hello\r\nxyz" in got.replace(b"\r\r", b"\r"), got)
        # SHOW TELNET while the caller is on: stop with Ctrl-E from telnet
        # would end telnet's session; interrupt the simulator instead.
        s.proc.send_signal(signal.SIGINT)
        s.read_until("sim> ")
        s.command("show telnet")
        shown = s.text
        ss = subprocess.run(["ss", "-tnH", "state", "established", "sport", "=", ":%d" % port],
                            capture_output=True, text=True).stdout.split()
        check("SHOW TELNET: listening, and the caller", "Listening on port 127.0.0.1:%d, connection from 127.0.0.1"
              % port in shown, shown)
        check("SHOW TELNET names the sockets ss lists", len(ss) >= 2 and
              "Connection [127.0.0.1]:%d->[127.0.0.1]:%s" % (port, ss[-1].rsplit(":", 1)[1]) in shown,
              (shown, ss))
        s.line("continue")
        time.sleep(0.3)
        os.write(fd, b"q")
        check("q halts the machine", s.read_until("HALT instruction", 8), s.text)
        s.command("set console notelnet")
        got = read_fd_until(fd, b"closed by foreign host", got)
        check("NOTELNET hangs up", b"Connection closed by foreign host." in got, got)
        s.command("show telnet")
        check("the console is the window again", "Connected to console window" in s.text, s.text)
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)


def no_caller_times_out(zar):
    port = free_port()
    with session(zar, ["set console telnet=127.0.0.1:%d" % port]) as s:
        start = time.monotonic()
        s.line("run 200")
        ok = s.read_until("Console Telnet connection timed out", 45)
        took = time.monotonic() - start
        check("no caller: timed out", ok, s.text)
        check("three waiting messages", s.text.count("Waiting for console Telnet connection") == 3, s.text)
        check("after about 30 seconds", 28 <= took <= 40, took)


def wru_stops_the_wait(zar):
    port = free_port()
    with Console(zar, args=(), tty=True, files=[PROGRAM], prefix="zar-contel-wru-") as s:
        s.read_until("sim> ")
        s.command("set console telnet=127.0.0.1:%d" % port)
        s.command("load -o ttyecho.bin 200")
        s.line("run 200")
        check("RUN waits on the terminal too", s.read_until("Waiting for console Telnet connection", 5), s.text)
        start = time.monotonic()
        s.send("\x05")  # the console's interrupt character, Ctrl-E
        check("WRU typed on the host keyboard stops the wait", s.read_until("Simulation stopped", 5), s.text)
        check("at once", time.monotonic() - start < 3, time.monotonic() - start)
        check("back at the prompt", s.read_until("sim> ", 3), s.text)


def buffered_console(zar):
    port = free_port()
    with session(zar, ["set console telnet=127.0.0.1:%d" % port, "set console telnet=buffered"]) as s:
        s.command("show console buffered")
        check("SHOW CONSOLE BUFFERED", "Buffer Size = 32768" in s.text, s.text)
        s.line("run 200")
        check("a buffered console runs at once", s.read_until("Running with Buffered Console", 5), s.text)
        time.sleep(0.5)  # the greeting goes into the buffer
        c = socket.create_connection(("127.0.0.1", port), timeout=5)
        got = recv_until(c, b"hello")
        banner = got.find(b"CON-TELNET device")
        check("what was written before the caller came follows the banner",
              banner >= 0 and got.find(b"hello", banner) > banner, got)
        c.sendall(b"q")
        check("q halts", s.read_until("HALT instruction", 8), s.text)
        c.close()


def raw_console(zar):
    port = free_port()
    with session(zar, ["set console telnet=127.0.0.1:%d;notelnet" % port]) as s:
        s.line("run 200")
        s.read_until("Waiting for console Telnet connection", 5)
        nc = subprocess.Popen(["nc", "127.0.0.1", str(port)], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
        os.set_blocking(nc.stdout.fileno(), False)
        got = read_fd_until(nc.stdout.fileno(), b"hello\r\n")
        nc.stdin.write(b"ab")
        nc.stdin.flush()
        got = read_fd_until(nc.stdout.fileno(), b"ab", got)
        check(";NOTELNET: the bare greeting and echo, no IAC", got == b"hello\r\nab", got)
        nc.stdin.write(b"q")
        nc.stdin.flush()
        check("q halts", s.read_until("HALT instruction", 8), s.text)
        nc.kill()
        nc.wait()


def bad_items(zar):
    port = free_port()
    tmp = tempfile.mkdtemp(prefix="zar-contel-bad-")
    with session(zar, ["set console telnet=127.0.0.1:%d" % port]) as s:
        s.command("set console telnet=log=%s" % tmp)
        check("a log that is a directory is refused", "Can't open log file: %s" % tmp in s.text, s.text)
        s.command("set console telnet=buffered=0")
        check("a bad buffer size is refused", "Invalid Buffered Specifier: 0" in s.text, s.text)
        s.command("show telnet")
        check("the listener stays after refused options", "Listening on port 127.0.0.1:%d" % port in s.text,
              s.text)
        # A port text that does not open: the old listener is closed first,
        # and the console is the window again, not attached to a dead port.
        s.command("set console telnet=bogus=1")
        check("a bad port is refused", "Invalid Port Specifier: BOGUS=1" in s.text, s.text)
        s.command("show con-telnet")
        check("CON-TELNET is not attached after it", "not attached" in s.text, s.text)
        s.command("show telnet")
        check("and the window has the console", "Connected to console window" in s.text, s.text)
    shutil.rmtree(tmp, ignore_errors=True)


def wildcard_notice(zar):
    # In a network namespace of its own nothing outside can reach the port.
    home = tempfile.mkdtemp(prefix="zar-contel-ns-")
    script = os.path.join(home, "n.sim")
    with open(script, "w") as f:
        f.write("set console telnet=2323\nshow telnet\nset console notelnet\n"
                "set console telnet=[::1]:2323\nset console notelnet\nexit\n")
    proc = subprocess.run(["unshare", "-rn", "sh", "-c", "ip link set lo up; exec \"$0\" \"$1\"", zar, script],
                          cwd=home, env=dict(os.environ, HOME=home), stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=30)
    out = proc.stdout.decode()
    check("a wildcard console listener prints the notice",
          "Listening on port 2323\nNotice: port 2323 accepts connections from other hosts; "
          "give 127.0.0.1:2323 for this host only\n" in out, out + proc.stderr.decode())
    check("::1 is loopback too", out.count("Notice:") == 1, out)
    shutil.rmtree(home, ignore_errors=True)


def pty_keeps_size(path):
    subprocess.run(["stty", "-F", path, "cs7", "parenb"], capture_output=True)
    kept = " cs7" in subprocess.run(["stty", "-F", path, "-a"], capture_output=True, text=True).stdout
    subprocess.run(["stty", "-F", path, "cs8", "-parenb"], capture_output=True)
    return kept


def serial_console(zar):
    tmp = tempfile.mkdtemp(prefix="zar-contel-pty-")
    a, b = os.path.join(tmp, "vsA"), os.path.join(tmp, "vsB")
    socat = subprocess.Popen(["socat", "pty,raw,echo=0,link=%s" % a, "pty,raw,echo=0,link=%s" % b],
                             stderr=subprocess.DEVNULL)
    try:
        end = time.monotonic() + 5
        while not (os.path.exists(a) and os.path.exists(b)) and time.monotonic() < end:
            time.sleep(0.05)
        keeps_size = pty_keeps_size(b)
        fd = os.open(b, os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
        with session(zar, ["set console serial=%s;19200-7E1" % a]) as s:
            stty = subprocess.run(["stty", "-F", a, "-a"], capture_output=True, text=True).stdout
            words = stty.replace(";", " ").split()
            check("stty: 19200", "19200" in words, stty)
            # Linux ptys hold every character as 8 bits without parity,
            # whatever is asked; size and parity are checked where the pty
            # keeps them.
            flags = ["-parodd", "-hupcl"] + (["cs7", "parenb"] if keeps_size else [])
            for flag in flags:
                check("stty: " + flag, flag in words, stty)
            s.command("show serial")
            check("SHOW SERIAL lists the port's configuration", "Config: 19200-7E1" in s.text, s.text)
            s.command("show telnet")
            check("SHOW TELNET: the serial port", s.text.startswith("Connected to Connected to serial port")
                  or "Connected to serial port %s" % a in s.text, s.text)
            s.line("run 200")
            got = read_fd_until(fd, b"hello\r\n")
            check("output arrives on the other end", b"hello\r\n" in got, got)
            os.write(fd, b"k")
            got = read_fd_until(fd, b"k", got)
            check("keys reach the program and echo", got.endswith(b"hello\r\nk"), got)
            os.write(fd, b"q")
            check("q halts", s.read_until("HALT instruction", 8), s.text)
            s.command("set console noserial")
            s.command("show telnet")
            check("NOSERIAL gives the window back", "Connected to console window" in s.text, s.text)
        os.close(fd)
    finally:
        socat.kill()
        socat.wait()
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    zar, _ = programs()
    telnet_session(zar)
    wru_stops_the_wait(zar)
    buffered_console(zar)
    raw_console(zar)
    bad_items(zar)
    wildcard_notice(zar)
    serial_console(zar)
    no_caller_times_out(zar)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
