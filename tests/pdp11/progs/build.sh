#!/usr/bin/env bash
# Rebuilds the Unibus device test programs: NAME.s -> NAME.bin, flat images
# whose first byte belongs at physical address 0x200 (tcstream.s: 0x30000).
# Needs the cross tools in /opt/vaxtc (or VAXTC). The images are committed
# beside the sources.
set -euo pipefail
cd "$(dirname "$0")"
. ../../vax/progs/flatlib.sh
for src in *.s; do
  case $src in
    tcstream.s) flat_image "$src" -Ttext=0x30000 ;;
    *) flat_image "$src" ;;
  esac
done
