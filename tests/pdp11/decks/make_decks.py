#!/usr/bin/env python3
"""Builds the card-reader test decks and the punches a reader must show.

Each card is a list of columns; a column is written as its punched rows
("12-1", "0-8-2", "" for blank). The row-to-bit rule used here is the
controller's CRB1 layout: row 12 bit 11, row 11 bit 10, row 0 bit 9,
rows 1-9 bits 8-0.

  image.crd   card image, H80: card 1, a card flagged to be skipped (third
              header byte with its low six bits set), card 2
  binary.cbn  column binary: card 1, card 2 (first byte rows 4-9, second
              rows 12, 11, 0, 1, 2, 3)
  expected.txt  one line per card the reader presents: 80 hex punches
"""
import os

ROW_BIT = {12: 11, 11: 10, 0: 9, **{r: 9 - r for r in range(1, 10)}}


def punch(rows):
    v = 0
    for r in filter(None, rows.split("-")):
        v |= 1 << ROW_BIT[int(r)]
    return v


def card(pattern):
    cols = [punch(p) for p in pattern]
    return cols + [0] * (80 - len(cols))


CARD1 = card(["12-1", "11-9", "0-2", "12-0-1-8-9", "", "1", "2", "3", "4", "5", "6", "7", "8", "9",
              "12-11-0-1-2-3-4-5-6-7-8-9", "12-8", "11-3"])
SKIPPED = card(["12-11-0-1-6-7-8-9"] * 80)
CARD2 = card(["0-1"] * 10 + ["12-3-8", "11-4-8"] * 35)


def image_card(cols, header=(0x80, 0x80, 0x80)):
    out = bytearray(header)
    for a, b in zip(cols[0::2], cols[1::2]):
        out += bytes([a >> 4, ((a & 0xF) << 4) | (b >> 8), b & 0xFF])
    return out


def binary_card(cols):
    out = bytearray()
    for c in cols:
        out += bytes([c & 0x3F, (c >> 6) & 0x3F])
    return out


here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "image.crd"), "wb") as f:
    f.write(b"H80" + image_card(CARD1) + image_card(SKIPPED, (0x80, 0x80, 0xBF)) + image_card(CARD2))
with open(os.path.join(here, "binary.cbn"), "wb") as f:
    f.write(binary_card(CARD1) + binary_card(CARD2))
with open(os.path.join(here, "expected.txt"), "w") as f:
    for c in (CARD1, CARD2):
        f.write(" ".join("%03x" % v for v in c) + "\n")
