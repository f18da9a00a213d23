#!/bin/bash
# Usage: summary.sh BUILD
#
# Describes the image in BUILD. Expects CROSS_COMPILE, KERNEL and RAM_MIB in the environment.
set -euo pipefail
build=$1

symbol() {
    "${CROSS_COMPILE}nm" --radix=d "$build/loader.elf" | awk -v name="$1" '$3 == name { print $1 + 0 }'
}

kernel_bytes=$(($(od --address-radix=n --format=u4 --endian=little -j5 -N4 "$build/payload.lzma")))
kernel_name=${KERNEL:-the demo kernel; pack your own with KERNEL=path/to/raw-kernel}

echo "$build/kernel_loader.elf is ready"
printf '  %-11s%9d bytes  %s\n' \
    kernel "$kernel_bytes" "$kernel_name" \
    payload "$(wc -c <"$build/payload.lzma")" "LZMA" \
    loader "$(symbol LOADER_BYTES)" "code and strings" \
    "RAM needed" "$(symbol RAM_BYTES_NEEDED)" "$(symbol RAM_MIB_NEEDED) of $RAM_MIB MiB"
