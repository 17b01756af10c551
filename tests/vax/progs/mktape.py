#!/usr/bin/env python3
"""Writes a boot tape for the built-in bootstrap's end-to-end cases.

mktape.py FRAMING PROGRAM OUT [--mark-first]
  FRAMING   zelk or aws
  PROGRAM   the boot program (boottape.bin), cut into 512-byte records
  OUT       the tape image
The first file is the program; a second file holds one record of 0xFF
bytes that the bootstrap must not load; two tape marks end the tape. With
--mark-first the tape starts with a tape mark (a tape without a boot file).
"""
import struct
import sys


def main():
    framing, program, out = sys.argv[1:4]
    mark_first = '--mark-first' in sys.argv[4:]
    data = open(program, 'rb').read()
    files = [[data[i:i + 512] for i in range(0, len(data), 512)], [b'\xff' * 512]]
    if mark_first:
        files.insert(0, [])
    tape = bytearray()
    prev = 0
    for records in files + [[]]:
        for r in records:
            if framing == 'zelk':
                tape += struct.pack('<I', len(r)) + r + (b'\0' if len(r) & 1 else b'') + struct.pack('<I', len(r))
            else:
                tape += struct.pack('<HHH', len(r), prev, 0xA0) + r
                prev = len(r)
        if framing == 'zelk':
            tape += struct.pack('<I', 0)
        else:
            tape += struct.pack('<HHH', 0, prev, 0x40)
            prev = 0
    open(out, 'wb').write(tape)


if __name__ == '__main__':
    main()
