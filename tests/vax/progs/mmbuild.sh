#!/usr/bin/env bash
# Rebuilds the memory-management and exception test programs: mm*.s and
# exc*.s (each including mmsetup.inc) -> NAME.bin, flat images whose first
# byte belongs at physical address 0x200; mmstart.s, the start-up that runs
# a program with memory management on, for 0x30000. Needs the cross tools
# in /opt/vaxtc (or VAXTC). The images are committed beside the sources.
set -euo pipefail
shopt -s nullglob
cd "$(dirname "$0")"
tc=${VAXTC:-/opt/vaxtc}
ld_script=$tc/share/vaxtc/vax-flat.ld
[ -f "$ld_script" ] || ld_script=/work/shared/tools/vax-flat.ld
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for src in mm*.s exc*.s; do
  name=${src%.s}
  origin=()
  [ "$name" = mmstart ] && origin=(-Ttext=0x30000)
  "$tc/bin/vax-netbsdelf-as" -o "$tmp/$name.o" "$src"
  "$tc/bin/vax-netbsdelf-ld" "${origin[@]}" -T "$ld_script" -o "$tmp/$name.elf" "$tmp/$name.o"
  "$tc/bin/vax-netbsdelf-objcopy" -O binary "$tmp/$name.elf" "$name.bin"
done
