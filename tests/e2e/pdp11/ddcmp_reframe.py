#!/usr/bin/python3
"""Re-frames the DDCMP messages of a capture of two simulators' line
(tshark's pcap on the loopback) and checks them, independently of the
simulator's code: every header and data CRC (CRC-16/ARC by crcmod), and
the order STRT, STACK, data, with each data message acknowledged by the
other side (an ACK or a later message's RESP). Usage:
  ddcmp_reframe.py capture.pcap port_a port_b
Prints one line per message and "ok" last; exits 1 on the first fault."""
import subprocess
import sys

import crcmod.predefined

crc16 = crcmod.predefined.mkCrcFun("crc-16")
NAMES = {1: "ACK", 2: "NAK", 3: "REP", 6: "STRT", 7: "STACK"}


def segments(pcap, ports):
    """(time, connection, side, payload) of every segment or datagram
    between the two simulators; the side is the port of the simulator that
    sent it (a call it made leaves from another port, to the other's), the
    connection tshark's TCP stream number (all datagrams count as one)."""
    out = subprocess.run(["tshark", "-r", pcap, "-T", "fields", "-E", "separator=|", "-e", "frame.time_relative",
                          "-e", "tcp.stream", "-e", "tcp.srcport", "-e", "tcp.dstport", "-e", "udp.srcport",
                          "-e", "udp.dstport", "-e", "tcp.payload", "-e", "udp.payload"],
                         capture_output=True, text=True, check=True).stdout
    a, b = ports
    for line in out.splitlines():
        t, stream, tsrc, tdst, usrc, udst, tpay, upay = (line.split("|") + [""] * 8)[:8]
        src, dst = int(tsrc or usrc or 0), int(tdst or udst or 0)
        payload = bytes.fromhex((tpay or upay).replace(":", ""))
        if not payload:
            continue
        if src in ports:
            side = src
        elif dst in ports:
            side = b if dst == a else a
        else:
            continue
        yield float(t), stream or "udp", side, payload


def messages(stream):
    """Splits one direction's bytes into messages; SYN and fill bytes between them are skipped."""
    i = 0
    while i < len(stream):
        b = stream[i]
        if b in (0x96, 0xFF, 0x00):
            i += 1
            continue
        if b not in (0x05, 0x81, 0x90):
            raise ValueError(f"byte {b:02x} at {i} starts no message")
        header = stream[i:i + 8]
        if len(header) < 8:
            raise ValueError(f"cut header at {i}")
        if crc16(header) != 0:
            raise ValueError(f"header CRC at {i}: {header.hex()}")
        if b == 0x05:
            yield i, header, None
            i += 8
            continue
        count = header[1] | ((header[2] & 0x3F) << 8)
        data = stream[i + 8:i + 8 + count + 2]
        if len(data) < count + 2:
            raise ValueError(f"cut data at {i}")
        if crc16(data) != 0:
            raise ValueError(f"data CRC at {i}")
        yield i, header, data[:count]
        i += 8 + count + 2


def main():
    pcap, port_a, port_b = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    # Each connection's bytes per direction in order, and when each came.
    streams, times = {}, {}
    for t, conn, src, payload in segments(pcap, (port_a, port_b)):
        key = (conn, src)
        streams.setdefault(key, bytearray())
        times.setdefault(key, []).append((len(streams[key]), t))
        streams[key] += payload
    events = []  # (time, side, kind, number, resp, data)
    for (conn, side), stream in sorted(streams.items()):
        # A call refused while the line was connected another way gets the
        # multiplexer's text, not DDCMP.
        if stream[0] not in (0x05, 0x81, 0x90, 0x96, 0xFF):
            print(f"connection {conn} from {side}: {bytes(stream)!r}")
            continue
        marks = times[(conn, side)]
        for offset, header, data in messages(bytes(stream)):
            t = max(tm for start, tm in marks if start <= offset)
            if header[0] == 0x05:
                kind = NAMES.get(header[1], f"control {header[1]}")
                resp = header[3] if header[1] in (1, 2) else None
                events.append((t, side, kind, header[4], resp, None))
            else:
                events.append((t, side, "DATA", header[4], header[3], data))
    events.sort(key=lambda e: e[0])
    for t, side, kind, num, resp, data in events:
        print(f"{t:.6f} {side} {kind} num={num} resp={resp}" + (f" {data!r}" if data is not None else ""))

    def fail(text):
        print("FAIL", text)
        sys.exit(1)

    for side in (port_a, port_b):
        own = [e for e in events if e[1] == side]
        if not own or own[0][2] != "STRT":
            fail(f"port {side} does not open with STRT")
        if not any(e[2] == "DATA" for e in own):
            fail(f"port {side} sent no data")
        # A side's data goes only after it has run the start-up.
        first = next(i for i, e in enumerate(own) if e[2] == "DATA")
        if not any(e[2] in ("STACK", "ACK") for e in own[:first]) and \
                not any(e[1] != side and e[2] == "STACK" for e in events if e[0] <= own[first][0]):
            fail(f"port {side} sent data before the start-up")
    first_data = min(i for i, e in enumerate(events) if e[2] == "DATA")
    if not any(e[2] == "STACK" for e in events[:first_data]):
        fail("no STACK before the first data message")
    for i, (t, side, kind, num, resp, data) in enumerate(events):
        if kind != "DATA":
            continue
        # Acknowledged by the other side: an ACK or a data message whose
        # RESP reaches this number (8-bit numbers, so modulo 256).
        if not any(e[1] != side and e[2] in ("ACK", "DATA") and e[4] is not None and (e[4] - num) % 256 < 128
                   for e in events[i + 1:]):
            fail(f"data {num} from port {side} never acknowledged")
    print("ok")


if __name__ == "__main__":
    main()
