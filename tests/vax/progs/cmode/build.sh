#!/usr/bin/env bash
# Rebuilds the compatibility-mode test programs: cases.s -> cases.bin, a
# flat image whose first byte belongs at PDP-11 address 0xA000; cases.sym,
# its labels (nm); cases.dis, the assembler's own disassembly of the image
# (objdump), against which the breakpoint stop lines are checked. Needs the
# PDP-11 cross tools in /opt/vaxtc (or VAXTC). The results are committed
# beside the source.
set -euo pipefail
cd "$(dirname "$0")"
tc=${VAXTC:-/opt/vaxtc}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$tc/bin/pdp11-aout-as" -o "$tmp/cases.o" cases.s
"$tc/bin/pdp11-aout-ld" -Ttext=0xA000 -e start -o "$tmp/cases.out" "$tmp/cases.o"
"$tc/bin/pdp11-aout-objcopy" -O binary "$tmp/cases.out" cases.bin
"$tc/bin/pdp11-aout-nm" -n "$tmp/cases.out" | awk '($2 == "t" || $2 == "T") && $3 !~ /\.o$/' > cases.sym
"$tc/bin/pdp11-aout-objdump" -b binary -m pdp11 --adjust-vma=0xA000 -D cases.bin |
  sed -n '/^ *[0-9a-f]*:/p' > cases.dis
