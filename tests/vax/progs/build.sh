#!/usr/bin/env bash
# Rebuilds the processor test programs (the integer workout and the
# benchmark loop mix and idle guest): NAME.s -> NAME.bin, a flat image whose first byte
# belongs at physical address 0x200. The other programs here have their own
# scripts (fpbuild.sh, mmbuild.sh, sysbuild.sh, ttybuild.sh, csuite/build.sh).
# Needs the cross tools in /opt/vaxtc (or VAXTC). The images are committed
# beside the sources.
set -euo pipefail
cd "$(dirname "$0")"
. ./flatlib.sh
for src in intmix.s bench.s idleclock.s; do
  flat_image "$src"
done
