#!/usr/bin/env bash
# Rebuilds the boot programs of the built-in bootstrap's end-to-end cases:
# bootblk.s -> bootblk.bin, 8 KB linked at 0, the first 16 blocks of a raw
# disk image; boottape.s -> boottape.bin, 1 KB linked at 0, the first file
# of the tapes mktape.py writes. Needs the cross tools in /opt/vaxtc (or VAXTC). The images
# are committed beside the sources.
set -euo pipefail
cd "$(dirname "$0")"
. ./flatlib.sh
flat_image bootblk.s -Ttext=0
flat_image boottape.s -Ttext=0
