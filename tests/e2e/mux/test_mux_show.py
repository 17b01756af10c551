#!/usr/bin/env python3
"""The test machine's MUX seen through SHOW and its modifiers, against real
peers on 127.0.0.1: CONNECTIONS names the sockets `ss -tn` lists, STATISTICS
counts the bytes the peer got, DISCONNECT makes a real telnet say
"Operator disconnected line" and "Connection closed by foreign host.", and
line logs switched on and off by LOG=n=file and NOLOG=n hold exactly what
the line sent (also two lines sharing one file)."""
import os
import pty
import re
import select
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import Console, check, finish, programs  # noqa: E402


def free_port():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def running_mux(testm, attach, extra=()):
    """A zar_testm whose MUX echoes, attached and running (memory 0 branches
    to itself, so the run lasts until it is interrupted)."""
    s = Console(testm, args=(), tty=False, prefix="zar-mux-show-")
    s.read_until("sim> ")
    s.command("deposit 0 2")
    s.command("deposit mux mode 0")
    s.command("attach mux " + attach)
    for line in extra:
        s.command(line)
    s.line("run 0")
    time.sleep(0.2)
    return s


def stop(s):
    s.proc.send_signal(signal.SIGINT)
    s.read_until("sim> ")


def resume(s):
    s.line("continue")
    time.sleep(0.2)


def dial(port):
    c = socket.create_connection(("127.0.0.1", port), timeout=5)
    c.settimeout(0.1)
    return c


def exchange(c, data, timeout=5.0):
    """Sends data and reads its echo back."""
    c.sendall(data)
    got = b""
    end = time.monotonic() + timeout
    while len(got) < len(data) and time.monotonic() < end:
        try:
            more = c.recv(65536)
        except socket.timeout:
            continue
        if not more:
            break
        got += more
    return got


def connections_and_statistics(testm):
    port = free_port()
    with running_mux(testm, "127.0.0.1:%d;notelnet" % port) as s:
        c = dial(port)
        data = b"statistics-count-" * 10
        got = exchange(c, data)
        check("the raw line echoes", got == data, got)
        stop(s)
        s.command("show mux connections")
        shown = s.text
        local, peer = c.getpeername(), c.getsockname()
        want = "Connection [%s]:%d->[%s]:%d" % (local[0], local[1], peer[0], peer[1])
        check("CONNECTIONS names the call's sockets", want in shown, shown)
        ss = subprocess.run(["ss", "-tnH", "state", "established", "sport", "=", ":%d" % port],
                            capture_output=True, text=True).stdout
        check("ss lists the same pair", "%s:%d" % (peer[0], peer[1]) in ss
              and "%s:%d" % (local[0], local[1]) in ss, ss)
        s.command("show mux statistics")
        m = re.search(r"output \(on\) queued/total = (\d+)/(\d+)", s.text)
        check("STATISTICS counts the bytes the peer got", m is not None and int(m.group(2)) == len(got)
              and m.group(1) == "0", s.text)
        s.command("show multiplexer")
        check("SHOW MULTIPLEXER describes the call",
              "Multiplexer device: MUX, lines=4, Telnet=disabled" in s.text
              and "1 current connection, sessions=1" in s.text and want in s.text, s.text)
        c.close()


def disconnect_with_telnet(testm):
    port = free_port()
    with running_mux(testm, "127.0.0.1:%d" % port) as s:
        pid, fd = pty.fork()
        if pid == 0:
            os.execvp("telnet", ["telnet", "127.0.0.1", str(port)])
        got = b""

        def read_until(text, timeout):
            nonlocal got
            end = time.monotonic() + timeout
            while text not in got and time.monotonic() < end:
                r, _, _ = select.select([fd], [], [], 0.1)
                if r:
                    try:
                        data = os.read(fd, 4096)
                    except OSError:
                        break
                    if not data:
                        break
                    got += data
            return text in got

        read_until(b"line 0", 8)
        stop(s)
        s.command("set mux disconnect=0")
        read_until(b"Connection closed by foreign host.", 8)
        check("telnet is told", b"Operator disconnected line" in got, got)
        check("telnet sees the close", b"Connection closed by foreign host." in got, got)
        done, _ = os.waitpid(pid, os.WNOHANG)
        if done == 0:
            os.kill(pid, signal.SIGKILL)
            os.waitpid(pid, 0)
        os.close(fd)
        s.command("show mux connections")
        check("the line is free again", "all disconnected" in s.text, s.text)


def line_logs(testm):
    port = free_port()
    home = None
    with running_mux(testm, "127.0.0.1:%d;notelnet" % port) as s:
        home = s.home
        c0, c1 = dial(port), None
        exchange(c0, b"zero")
        c1 = dial(port)
        exchange(c1, b"one")  # line 1 now
        stop(s)
        log = os.path.join(home, "line1.log")
        s.command("set mux log=1=%s" % log)
        s.command("show mux")
        check("the attach string names the log", "Line=1,Log=%s" % log in s.text, s.text)
        resume(s)
        sent = b"".join(b"record %04d of the log\r\n" % i for i in range(300))
        got = exchange(c1, sent)
        stop(s)
        s.command("set mux nolog=1")
        resume(s)
        exchange(c1, b"after the log is off")
        stop(s)
        with open(log, "rb") as f:
            logged = f.read()
        check("the log holds exactly what the line sent while it was on", logged == got == sent,
              "%d logged, %d sent" % (len(logged), len(got)))
        # Two lines into one file: each line's output is in it, whole.
        both = os.path.join(home, "both.log")
        s.command("set mux log=0=%s" % both)
        s.command("set mux log=1=%s" % both)
        resume(s)
        lower = b"abcdefghijklmnopqrstuvwxyz" * 40
        digits = b"0123456789" * 100
        for i in range(0, 1000, 100):
            exchange(c0, lower[i:i + 100])
            exchange(c1, digits[i:i + 100])
        stop(s)
        s.command("set mux nolog=0")
        s.command("set mux nolog=1")
        with open(both, "rb") as f:
            shared = f.read()
        check("line 0's output is whole", bytes(b for b in shared if b >= ord("a")) == lower[:1000], shared)
        check("line 1's output is whole", bytes(b for b in shared if b < ord("a")) == digits[:1000], shared)
        c0.close()
        c1.close()


def main():
    _, testm = programs()
    connections_and_statistics(testm)
    disconnect_with_telnet(testm)
    line_logs(testm)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
