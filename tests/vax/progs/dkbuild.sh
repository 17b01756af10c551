#!/usr/bin/env bash
# Rebuilds the programs of the small disk controllers (dkall.s, the
# workout of HK, RL, RK and RY in the end-to-end case; hkbench.s, the RK07
# whole-pack read of tools/bench): NAME.s -> NAME.bin, flat images whose
# first byte belongs at physical address 0x200. Needs the cross tools in
# /opt/vaxtc (or VAXTC). The images are committed beside the sources.
set -euo pipefail
cd "$(dirname "$0")"
. ./flatlib.sh
for src in dkall.s hkbench.s; do
  flat_image "$src"
done
