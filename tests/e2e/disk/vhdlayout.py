"""The VHD layout as the published format describes it, for checking the
files the simulator writes (qemu-img check does not support vpc) and for
building test files it did not write: a footer (also copied at offset 0 on
dynamic and differencing disks), a dynamic header, the BAT and the blocks,
each a sector bitmap followed by its data. All fields big-endian."""
import os
import struct
import uuid

FIXED, DYNAMIC, DIFFERENCING = 2, 3, 4


def checksum(data, field):
    return ~sum(data[:field] + data[field + 4:]) & 0xFFFFFFFF


def seal(data, field):
    data = bytearray(data)
    data[field:field + 4] = struct.pack(">I", checksum(bytes(data), field))
    return bytes(data)


def bitmap_bytes(block):
    return ((block // 512 + 7) // 8 + 511) // 512 * 512


def check(path):
    """Raises AssertionError naming the first fault; returns a dict of the
    layout: type, size, block, bat (list), geometry, drive_type."""
    data = open(path, "rb").read()
    size = len(data)
    assert size >= 512, "shorter than a footer"
    footer = data[-512:]
    assert footer[:8] == b"conectix", "footer cookie"
    assert struct.unpack(">I", footer[64:68])[0] == checksum(footer, 64), "footer checksum"
    kind = struct.unpack(">I", footer[60:64])[0]
    current = struct.unpack(">Q", footer[48:56])[0]
    info = {"type": kind, "size": current, "geometry": struct.unpack(">HBB", footer[56:60]),
            "drive_type": footer[96:112].rstrip(b"\0"), "uuid": footer[68:84], "bat": []}
    if kind == FIXED:
        assert size == current + 512, "fixed: data then footer"
        return info
    assert kind in (DYNAMIC, DIFFERENCING), f"disk type {kind}"
    assert data[:512] == footer, "footer copy at 0"
    offset = struct.unpack(">Q", footer[16:24])[0]
    header = data[offset:offset + 1024]
    assert header[:8] == b"cxsparse", "dynamic header cookie"
    assert struct.unpack(">I", header[36:40])[0] == checksum(header, 36), "dynamic header checksum"
    table, = struct.unpack(">Q", header[16:24])
    entries, block = struct.unpack(">II", header[28:36])
    assert entries == (current + block - 1) // block, "table entries"
    table_end = table + (entries * 4 + 511) // 512 * 512
    assert table_end <= size - 512, "BAT inside the file"
    used = [(0, 512), (offset, offset + 1024), (table, table_end)]
    if kind == DIFFERENCING:
        for i in range(8):
            code, space, length, _, where = struct.unpack(">4sIII Q", header[576 + 24 * i:600 + 24 * i])
            if code != b"\0\0\0\0":
                assert where + space <= size - 512, "locator inside the file"
                used.append((where, where + space))
    bat = list(struct.unpack(f">{entries}I", data[table:table + entries * 4]))
    bm = bitmap_bytes(block)
    for n, entry in enumerate(bat):
        if entry == 0xFFFFFFFF:
            continue
        start = entry * 512
        end = start + bm + block
        assert end <= size - 512, f"block {n} inside the file"
        used.append((start, end))
    used.sort()
    for (a, b), (c, d) in zip(used, used[1:]):
        assert b <= c, f"overlap: {a}-{b} and {c}-{d}"
    info.update(block=block, bat=bat, header=header)
    return info


def allocated(path):
    """Block numbers with a BAT entry."""
    return [n for n, e in enumerate(check(path)["bat"]) if e != 0xFFFFFFFF]


def differencing_child(path, parent, blocks, block=2097152):
    """A differencing disk over the VHD parent, built here: blocks maps a
    block number to (bitmap bytes, data bytes of the whole block)."""
    p = check(parent)
    pdata = open(parent, "rb").read()
    pfooter = pdata[-512:]
    size = p["size"]
    entries = (size + block - 1) // block
    absolute = os.path.abspath(parent).replace("/", "\\")
    footer = bytearray(pfooter)
    footer[16:24] = struct.pack(">Q", 512)
    footer[60:64] = struct.pack(">I", DIFFERENCING)
    footer[68:84] = uuid.uuid4().bytes
    footer[84] = 0
    footer = seal(footer, 64)
    header = bytearray(1024)
    header[:8] = b"cxsparse"
    header[8:16] = b"\xff" * 8
    header[16:24] = struct.pack(">Q", 4096)
    header[24:28] = struct.pack(">I", 0x10000)
    header[28:36] = struct.pack(">II", entries, block)
    header[40:56] = pfooter[68:84]
    header[56:60] = struct.pack(">I", int(os.stat(parent).st_mtime) - 946684800)
    name = absolute.encode("utf-16-be")
    header[64:64 + len(name)] = name
    loc = absolute.encode("utf-16-le")
    header[576:600] = struct.pack(">4sIII Q", b"W2ku", 512, len(loc), 0, 1536)
    header = seal(header, 36)
    table_bytes = (entries * 4 + 511) // 512 * 512
    out = bytearray(footer) + header + bytearray(4096 - 1536)
    out[1536:1536 + len(loc)] = loc
    bat = [0xFFFFFFFF] * entries
    body = bytearray()
    at = 4096 + table_bytes
    for n in sorted(blocks):
        bitmap, content = blocks[n]
        bat[n] = (at + len(body)) // 512
        body += bitmap.ljust(bitmap_bytes(block), b"\0") + content
    table = struct.pack(f">{entries}I", *bat).ljust(table_bytes, b"\xff")
    with open(path, "wb") as f:
        f.write(bytes(out) + table + bytes(body) + footer)
