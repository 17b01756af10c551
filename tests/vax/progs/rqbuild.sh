#!/usr/bin/env bash
# Rebuilds the MSCP disk programs (rqdisk.s, the workout of the end-to-end
# case; rqbench.s, the read benchmark of tools/bench; rqvhd.s, the
# workout of the VHD case): NAME.s -> NAME.bin,
# flat images whose first byte belongs at physical address 0x200. Needs the
# cross tools in /opt/vaxtc (or VAXTC). The images are committed beside the sources.
set -euo pipefail
cd "$(dirname "$0")"
. ./flatlib.sh
for src in rqdisk.s rqbench.s rqvhd.s; do
  flat_image "$src"
done
