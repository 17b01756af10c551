#!/usr/bin/env bash
# Rebuilds the floating-point test programs: fpcalc.c for the VAX with
# D-float doubles (fpcalc_d.bin) and G-float doubles (fpcalc_g.bin), flat
# images for 0x200, and natively (fpcalc_native.txt, the host's results).
# fpcalc.sym records where each image keeps fp_results and fp_count.
# Needs the cross tools in /opt/vaxtc/bin and a host C compiler.
set -euo pipefail
cd "$(dirname "$0")"
B=${VAXTC:-/opt/vaxtc}/bin
LD_SCRIPT=${VAXTC:-/opt/vaxtc}/share/vaxtc/vax-flat.ld
[ -f "$LD_SCRIPT" ] || LD_SCRIPT=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../../../shared/tools/vax-flat.ld
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$B/vax-netbsdelf-as" -o "$tmp/fpstart.o" fpstart.s
: > fpcalc.sym
for v in d g; do
    flags=""
    [ $v = g ] && flags=-mg
    "$B/vax-netbsdelf-gcc" -O2 $flags -ffreestanding -fno-pic -c fpcalc.c -o "$tmp/fpcalc_$v.o"
    "$B/vax-netbsdelf-ld" -T "$LD_SCRIPT" -o "$tmp/fpcalc_$v.elf" "$tmp/fpstart.o" "$tmp/fpcalc_$v.o"
    if "$B/vax-netbsdelf-objdump" -d "$tmp/fpcalc_$v.elf" | grep -qE '\s(calls|callg|ret|jsb|movc[35])\s'; then
        echo "fpcalc_$v: the code must not call procedures" >&2
        exit 1
    fi
    "$B/vax-netbsdelf-objcopy" -O binary "$tmp/fpcalc_$v.elf" "fpcalc_$v.bin"
    "$B/vax-netbsdelf-nm" "$tmp/fpcalc_$v.elf" | awk -v v=$v '$3 == "fp_results" || $3 == "fp_count" { print v, $3, $1 }' >> fpcalc.sym
done
cc -O2 -ffp-contract=off -DNATIVE -o "$tmp/fpcalc" fpcalc.c -lm
"$tmp/fpcalc" > fpcalc_native.txt
