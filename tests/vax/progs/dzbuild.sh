#!/usr/bin/env bash
# Rebuilds the DZ11 programs (dzecho.s, echo by interrupts; dzlpr.s, one LPR
# write; dzbench.s, the output stream of tools/bench):
# NAME.s -> NAME.bin, flat images whose
# first byte belongs at physical address 0x200. Needs the cross tools in
# /opt/vaxtc (or VAXTC). The images are committed beside the sources.
set -euo pipefail
cd "$(dirname "$0")"
. ./flatlib.sh
for src in dzecho.s dzlpr.s dzbench.s; do
  flat_image "$src"
done
