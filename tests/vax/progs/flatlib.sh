# Sourced by the rebuild scripts of the assembly programs here (run from
# this directory): the cross tools in /opt/vaxtc (or VAXTC), their flat
# linker script, a scratch directory removed on exit, and
#   flat_image NAME.s [linker options...]
# which assembles NAME.s into NAME.bin, a flat image whose first byte
# belongs at physical address 0x200 unless the options link it elsewhere.
tc=${VAXTC:-/opt/vaxtc}
ld_script=$tc/share/vaxtc/vax-flat.ld
[ -f "$ld_script" ] || ld_script=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/../../../../shared/tools/vax-flat.ld
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

flat_image() {
  local src=$1 name=${1%.s}
  shift
  "$tc/bin/vax-netbsdelf-as" -o "$tmp/$name.o" "$src"
  "$tc/bin/vax-netbsdelf-ld" "$@" -T "$ld_script" -o "$tmp/$name.elf" "$tmp/$name.o"
  "$tc/bin/vax-netbsdelf-objcopy" -O binary "$tmp/$name.elf" "$name.bin"
}
