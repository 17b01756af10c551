#!/usr/bin/env bash
# Rebuilds the compiled-C differential suite: each NAME.c becomes NAME.bin,
# a flat VAX image whose first byte belongs at 0x200 (built freestanding
# with the VAX cross compiler, the start-up and runtime of ../crt and the
# compiler's support library), and NAME.expected, the output of the same
# program built natively for 32-bit x86 (int, long and pointers of the
# VAX's sizes) against the host's C library. The images and the expected
# outputs are committed, so the tests need neither compiler.
# Needs the cross tools in /opt/vaxtc (or VAXTC) and gcc -m32 (Debian
# package gcc-multilib).
set -euo pipefail
cd "$(dirname "$0")"
tc=${VAXTC:-/opt/vaxtc}
ld_script=$tc/share/vaxtc/vax-flat.ld
[ -f "$ld_script" ] || ld_script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../../../../shared/tools/vax-flat.ld
cflags=(-O2 -Wall -Wextra -I../crt)
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$tc/bin/vax-netbsdelf-as" -o "$tmp/start.o" ../crt/start.s
"$tc/bin/vax-netbsdelf-gcc" "${cflags[@]}" -ffreestanding -fno-pic -c ../crt/rt.c -o "$tmp/rt.o"
libgcc=$("$tc/bin/vax-netbsdelf-gcc" -print-libgcc-file-name)
for src in *.c; do
  name=${src%.c}
  "$tc/bin/vax-netbsdelf-gcc" "${cflags[@]}" -ffreestanding -fno-pic -c "$src" -o "$tmp/$name.o"
  "$tc/bin/vax-netbsdelf-ld" -T "$ld_script" -o "$tmp/$name.elf" "$tmp/start.o" "$tmp/$name.o" "$tmp/rt.o" "$libgcc"
  "$tc/bin/vax-netbsdelf-objcopy" -O binary "$tmp/$name.elf" "$name.bin"
  chmod -x "$name.bin"
  gcc -m32 "${cflags[@]}" -o "$tmp/$name.native" "$src"
  "$tmp/$name.native" > "$name.expected"
done
