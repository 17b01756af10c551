#!/usr/bin/env bash
# Rebuilds vhecho.s (the DH11 lines 0-2: programmed and DMA output, the
# action FIFO, FORCE_XOFF while input streams) and vhlpr.s (one LPR write)
# into NAME.bin, flat images
# whose first byte belongs at physical address 0x200. Needs the cross
# tools in /opt/vaxtc (or VAXTC). The images are committed beside the sources.
set -euo pipefail
cd "$(dirname "$0")"
. ./flatlib.sh
for src in vhecho.s vhlpr.s; do
  flat_image "$src"
done
