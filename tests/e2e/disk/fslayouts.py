"""Disk images with the published on-disk layouts of the file systems the
disk library recognises, built field by field from their layouts (offsets
in bytes, integers little-endian):

- ODS-2 (Files-11 structure level 2): the home block (HM2$) in block 1,
  the index file header of BITMAP.SYS (FH2$) right after the index file
  bitmap, whose first retrieval pointer leads to the storage control block
  (SCB$) with the volume size.
- ODS-1 (Files-11 structure level 1): the home block (H.) in block 1, the
  BITMAP.SYS header after the index bitmap, its map area (M.) retrieval
  pointer leading to the storage bitmap's control block.
- Ultrix: the disk label in block 31 with its magic number and eight
  partitions (size, offset).
"""
import struct

BLOCK = 512


def checksum(block, words):
    """The Files-11 checksum: 16-bit wrap-around sum of the first words."""
    return sum(struct.unpack_from(f"<{words}H", block, 0)) & 0xFFFF


def _seal_home(home):
    struct.pack_into("<H", home, 58, checksum(home, 29))    # checksum 1
    struct.pack_into("<H", home, 510, checksum(home, 255))  # checksum 2


def _seal(block):
    struct.pack_into("<H", block, 510, checksum(block, 255))


def ods2(volume_sectors, image_blocks=64, level=2, name=b"ZELKVOL2", fmt=b"DECFILE11B"):
    img = bytearray(image_blocks * BLOCK)
    home = bytearray(BLOCK)
    ibmaplbn, ibmapsize, cluster = 20, 2, 3
    struct.pack_into("<III", home, 0, 1, 2, 30)          # HOMELBN, ALHOMELBN, ALTIDXLBN
    home[12], home[13] = 1, level                         # STRUCLEV: minor, level
    struct.pack_into("<HHHHH", home, 14, cluster, 2, 3, 4, 5)  # CLUSTER, HOMEVBN, ALHOMEVBN, ALTIDXVBN, IBMAPVBN
    struct.pack_into("<II", home, 24, ibmaplbn, 1000)     # IBMAPLBN, MAXFILES
    struct.pack_into("<HH", home, 32, ibmapsize, 9)       # IBMAPSIZE, RESFILES
    home[472:484] = name.ljust(12)                        # VOLNAME
    home[496:508] = fmt.ljust(12)                         # FORMAT
    _seal_home(home)
    img[BLOCK:2 * BLOCK] = home
    # BITMAP.SYS header (file 2): map area at word 40; one format 1
    # retrieval pointer (count 0, LBN 40) to the storage control block.
    header = bytearray(BLOCK)
    header[0], header[1] = 20, 40                         # IDOFFSET, MPOFFSET (words)
    scb_lbn = 40
    struct.pack_into("<HH", header, 80, 0x4000 | ((scb_lbn >> 16) & 0x3F) << 8, scb_lbn & 0xFFFF)
    _seal(header)
    hdr_block = ibmaplbn + ibmapsize + 1
    img[hdr_block * BLOCK:(hdr_block + 1) * BLOCK] = header
    scb = bytearray(BLOCK)
    scb[0], scb[1] = 1, level                             # STRUCLEV
    struct.pack_into("<HI", scb, 2, cluster, volume_sectors)  # CLUSTER, VOLSIZE
    _seal(scb)
    img[scb_lbn * BLOCK:(scb_lbn + 1) * BLOCK] = scb
    return bytes(img)


def ods1(volume_sectors, image_blocks=64, name=b"ZELKVOL1", fmt=b"DECFILE11A"):
    img = bytearray(image_blocks * BLOCK)
    home = bytearray(BLOCK)
    ibsz, iblb = 1, 10
    struct.pack_into("<H", home, 0, ibsz)                 # H.IBSZ
    struct.pack_into("<HH", home, 2, iblb >> 16, iblb & 0xFFFF)  # H.IBLB, high word first
    struct.pack_into("<HHHH", home, 6, 100, 1, 0, 0x0101)  # H.FMAX, H.SBCL, H.DVTY, H.VLEV
    home[14:26] = name.ljust(12)                          # H.VNAM
    _seal_home(home)
    img[BLOCK:2 * BLOCK] = home
    # BITMAP.SYS header: map area at word 23; retrieval pointer at map
    # byte 10: LBN high byte, count, LBN low word.
    header = bytearray(BLOCK)
    header[0], header[1] = 23, 23
    map_at = 46
    bitmap_lbn = 30
    header[map_at + 10] = bitmap_lbn >> 16
    header[map_at + 11] = 0
    struct.pack_into("<H", header, map_at + 12, bitmap_lbn & 0xFFFF)
    _seal(header)
    hdr_block = ibsz + 1 + iblb
    img[hdr_block * BLOCK:(hdr_block + 1) * BLOCK] = header
    # Storage bitmap control block: byte 3 the number of bitmap blocks n,
    # then n (free count, first free) pairs, then the volume size (high
    # word, low word).
    sbm = bytearray(BLOCK)
    n = 1
    sbm[3] = n
    struct.pack_into("<HH", sbm, 4 + 4 * n, volume_sectors >> 16, volume_sectors & 0xFFFF)
    sbm[496:508] = fmt.ljust(12)
    img[bitmap_lbn * BLOCK:(bitmap_lbn + 1) * BLOCK] = sbm
    return bytes(img)


def ultrix(partitions, image_blocks=64):
    """partitions: up to eight (size, offset) pairs in sectors."""
    img = bytearray(image_blocks * BLOCK)
    label = 31 * BLOCK
    struct.pack_into("<II", img, label + 440, 0x32957, 1)  # magic, valid
    for i, (size, offset) in enumerate(partitions):
        struct.pack_into("<II", img, label + 448 + 8 * i, size, offset)
    return bytes(img)
