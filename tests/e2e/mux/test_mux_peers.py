#!/usr/bin/env python3
"""The test machine's 4-line MUX against real peers: socat, nc and telnet
on 127.0.0.1. What a caller sees first (the Telnet start sequence, then the
banner), Telnet replies and IAC doubling against a raw line, telnet under a
pseudo-terminal reading its echo, the fifth caller turned away, an outgoing
line redialling a restarted socat listener, two simulators linked both ways,
and ECHOF, SEND and EXPECT on a line named MUX:n."""
import os
import pty
import select
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
from e2elib import Console, check, failures, finish, programs  # noqa: E402

START = bytes.fromhex("fffb22fffb03fffb01fffb00fffd00")
BANNER = b"\n\r\nConnected to the TESTM simulator MUX device, line %d\r\n\n"


def free_port():
    s = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
    s.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
    s.bind(("::", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def recv_until(sock, want, timeout=5.0):
    """Reads from sock until want is in what came (bytes), or the time is up."""
    sock.settimeout(0.1)
    got = b""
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


def dial(port, timeout=5.0):
    end = time.monotonic() + timeout
    while True:
        try:
            return socket.create_connection(("127.0.0.1", port), timeout=2)
        except OSError:
            if time.monotonic() > end:
                raise
            time.sleep(0.05)


def running_mux(testm, attach, mode=0, extra=()):
    """A zar_testm whose MUX is attached and running (memory 0 branches to
    itself, so the run lasts until it is interrupted)."""
    s = Console(testm, args=(), tty=False, prefix="zar-mux-")
    s.read_until("sim> ")
    s.command("deposit 0 2")
    s.command("deposit mux mode %d" % mode)
    s.command("attach mux " + attach)
    for line in extra:
        s.command(line)
    s.line("run 0")
    time.sleep(0.2)
    return s


def stop(s):
    s.proc.send_signal(signal.SIGINT)
    return s.read_until("sim> ")


def first_bytes_and_telnet(testm):
    port = free_port()
    with running_mux(testm, str(port)) as s:
        # socat's hex dump of what the line sends a new caller.
        out = subprocess.run(["timeout", "4", "socat", "-x", "-u", "TCP:127.0.0.1:%d" % port, "-"],
                             capture_output=True).stderr.decode()
        dump = "".join(line.strip() for line in out.splitlines() if not line.startswith(">"))
        check("socat sees the start sequence, then the banner",
              dump.replace(" ", "").startswith((START + BANNER % 0).hex()), out)
        # Telnet replies and IAC doubling.
        c = dial(port)
        recv_until(c, BANNER % 0)
        c.sendall(bytes([255, 251, 24, 255, 251, 24]) + b"ab" + bytes([255, 255]))
        got = recv_until(c, b"ab\xff\xff")
        check("two WILL TERMTYPE get one DONT", got.count(bytes([255, 254, 24])) == 1, got.hex())
        check("0xFF echoes as ff ff on Telnet", got.endswith(b"ab\xff\xff"), got.hex())
        c.close()
        # A fifth caller while four are connected.
        calls = [dial(port) for _ in range(4)]
        for i, k in enumerate(calls):
            recv_until(k, b"line %d" % i)
        fifth = dial(port)
        got = recv_until(fifth, b"busy\r\n")
        check("fifth caller is busy", got == b"All connections busy\r\n", got)
        for k in calls + [fifth]:
            k.close()
        stop(s)


def raw_line_with_nc(testm):
    port = free_port()
    with running_mux(testm, "%d;notelnet" % port):
        proc = subprocess.run(["timeout", "3", "nc", "-q", "1", "127.0.0.1", str(port)],
                              input=b"\xffz", capture_output=True)
        check("raw line: no Telnet, no banner; 0xFF echoes as one ff", proc.stdout == b"\xffz",
              proc.stdout.hex())


def telnet_under_pty(testm):
    port = free_port()
    with running_mux(testm, str(port)):
        pid, fd = pty.fork()
        if pid == 0:
            os.execvp("telnet", ["telnet", "127.0.0.1", str(port)])
        got = b""
        sent = False
        end = time.monotonic() + 8
        while time.monotonic() < end and b"hello-zar" not in got.split(b"line 0", 1)[-1]:
            if not sent and b"line 0" in got:
                os.write(fd, b"hello-zar")
                sent = True
            r, _, _ = select.select([fd], [], [], 0.1)
            if r:
                try:
                    got += os.read(fd, 4096)
                except OSError:
                    break
        os.kill(pid, signal.SIGKILL)
        os.waitpid(pid, 0)
        os.close(fd)
        check("telnet reads its echo", b"hello-zar" in got.split(b"line 0", 1)[-1], got)


def redial_restarted_peer(testm):
    port = free_port()
    with running_mux(testm, "LINE=2,CONNECT=127.0.0.1:%d;notelnet" % port):
        for round_ in range(2):
            peer = subprocess.Popen(["socat", "TCP-LISTEN:%d,reuseaddr" % port, "STDIO"],
                                    stdin=subprocess.PIPE, stdout=subprocess.PIPE)
            word = b"round%d" % round_
            time.sleep(0.3)
            got = b""
            end = time.monotonic() + 8
            peer.stdin.write(word)
            peer.stdin.flush()
            os.set_blocking(peer.stdout.fileno(), False)
            while word not in got and time.monotonic() < end:
                r, _, _ = select.select([peer.stdout], [], [], 0.1)
                if r:
                    data = peer.stdout.read()
                    if data:
                        got += data
            check("peer %d is dialled and gets its echo" % round_, word in got, got)
            peer.kill()
            peer.wait()


def symmetric_link(testm):
    pa, pb = free_port(), free_port()
    a = running_mux(testm, "LINE=0,%d,CONNECT=127.0.0.1:%d" % (pa, pb), mode=1)
    b = Console(testm, args=(), tty=False, prefix="zar-mux-")
    with a, b:
        b.read_until("sim> ")
        b.command("deposit 0 2")
        b.command("attach mux LINE=0,%d,CONNECT=127.0.0.1:%d" % (pb, pa))
        b.command('expect mux:0 "XYZ\\r\\nABC" echo linked; exit')
        b.line("run 0")
        check("B reads A's pattern over the link", b.wait(15), b.text)
        check("B's EXPECT on the line fired", "linked" in b.text, b.text)
        stop(a)


def echof_send_expect(testm):
    port = free_port()
    with running_mux(testm, str(port)) as s:
        stop(s)
        c = dial(port)
        s.line("run")  # the poll takes the call
        recv_until(c, BANNER % 0, 5)
        stop(s)
        s.command('echof mux:0 "hello there"')
        got = recv_until(c, b"there\r\n", 3)
        check("ECHOF MUX:0 reaches the line", got.endswith(b"hello there\r\n"), got)
        s.command('send mux:0 "sent"')
        s.command('expect mux:0 "ent" echo matched')
        s.line("continue")
        got = recv_until(c, b"sent", 5)
        check("SEND input is echoed by the device", got.endswith(b"sent"), got)
        s.read_until("matched", 5)
        check("EXPECT on the line matches its output", "matched" in s.text, s.text)
        s.read_until("sim> ", 2)
        s.command('send mux:4 "x"')
        check("a line that does not exist", "Invalid argument" in s.text or "No such" in s.text, s.text)
        c.close()


def main():
    _, testm = programs()
    first_bytes_and_telnet(testm)
    raw_line_with_nc(testm)
    telnet_under_pty(testm)
    redial_restarted_peer(testm)
    symmetric_link(testm)
    echof_send_expect(testm)
    return finish()


if __name__ == "__main__":
    sys.exit(main())
