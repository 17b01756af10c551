#!/usr/bin/env bash
# Rebuilds the console terminal and interval timer test programs:
# ttyNAME.s -> ttyNAME.bin, flat images whose first byte belongs at physical
# address 0x200. Needs the cross tools in /opt/vaxtc (or VAXTC). The images
# are committed beside the sources.
set -euo pipefail
cd "$(dirname "$0")"
tc=${VAXTC:-/opt/vaxtc}
ld_script=$tc/share/vaxtc/vax-flat.ld
[ -f "$ld_script" ] || ld_script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../../../shared/tools/vax-flat.ld
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for src in tty*.s; do
  name=${src%.s}
  "$tc/bin/vax-netbsdelf-as" -o "$tmp/$name.o" "$src"
  "$tc/bin/vax-netbsdelf-ld" -T "$ld_script" -o "$tmp/$name.elf" "$tmp/$name.o"
  "$tc/bin/vax-netbsdelf-objcopy" -O binary "$tmp/$name.elf" "$name.bin"
done
