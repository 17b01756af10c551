#!/usr/bin/env bash
# Rebuilds the memory-management and exception test programs: mm*.s and
# exc*.s (each including mmsetup.inc) -> NAME.bin, flat images whose first
# byte belongs at physical address 0x200; mmstart.s, the start-up that runs
# a program with memory management on, for 0x30000. Needs the cross tools
# in /opt/vaxtc (or VAXTC). The images are committed beside the sources.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")"
. ./flatlib.sh
for src in mm*.s exc*.s; do
  if [ "$src" = mmstart.s ]; then
    flat_image "$src" -Ttext=0x30000
  else
    flat_image "$src"
  fi
done
