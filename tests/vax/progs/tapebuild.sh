#!/usr/bin/env bash
# Rebuilds the tape controllers' workout (tapes.s: TQ and TS written and
# read back both ways in the end-to-end case): NAME.s -> NAME.bin, a flat
# image whose first byte belongs at physical address 0x200. Needs the
# cross tools in /opt/vaxtc (or VAXTC). The image is committed beside the source.
set -euo pipefail
cd "$(dirname "$0")"
. ./flatlib.sh
for src in tapes.s; do
  flat_image "$src"
done
