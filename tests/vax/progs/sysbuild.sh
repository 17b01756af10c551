#!/usr/bin/env bash
# Rebuilds the board's test programs: sysNAME.s -> sysNAME.bin, flat images
# whose first byte belongs at physical address 0x200. Needs the cross tools
# in /opt/vaxtc (or VAXTC). The images are committed beside the sources.
set -euo pipefail
cd "$(dirname "$0")"
. ./flatlib.sh
for src in sys*.s; do
  flat_image "$src"
done
