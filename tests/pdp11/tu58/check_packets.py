#!/usr/bin/env python3
"""Checks the bytes a TU58 sent, as a program kept them, packet by packet.

  check_packets.py FILE

Prints one line per packet: "CONTINUE", "DATA n" or "END code=0xCC unit=u
bytes=n"; a data or end packet whose checksum is wrong prints "BAD
CHECKSUM" and the script exits 1. The checksum is the 16-bit sum of the
packet taken as little-endian words, each carry added back in.
"""
import sys


def checksum(data):
    s = 0
    for i in range(0, len(data), 2):
        s += data[i] | (data[i + 1] << 8 if i + 1 < len(data) else 0)
        s = (s & 0xFFFF) + (s >> 16)
    return s


def main():
    data = open(sys.argv[1], "rb").read()
    i, ok = 0, True
    while i < len(data):
        flag = data[i]
        if flag == 0x10:
            print("CONTINUE")
            i += 1
            continue
        n = data[i + 1]
        body, cks = data[i:i + 2 + n], data[i + 2 + n:i + 4 + n]
        good = len(cks) == 2 and checksum(body) == cks[0] | (cks[1] << 8)
        if flag == 1:
            print("DATA %d" % n)
        elif flag == 2 and body[2] == 0x40:
            print("END code=0x%02X unit=%d bytes=%d" % (body[3], body[4], body[8] | (body[9] << 8)))
        else:
            print("PACKET flag=%d" % flag)
        if not good:
            print("BAD CHECKSUM")
            ok = False
        i += 4 + n
    sys.exit(0 if ok else 1)


main()
