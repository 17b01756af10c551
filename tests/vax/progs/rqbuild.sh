#!/usr/bin/env bash
# Rebuilds the MSCP disk workout: rqdisk.s -> rqdisk.bin, a flat image whose
# first byte belongs at physical address 0x200. Needs the cross tools in
# /opt/vaxtc (or VAXTC). The image is committed beside the source.
set -euo pipefail
cd "$(dirname "$0")"
. ./flatlib.sh
flat_image rqdisk.s
