#!/bin/bash
# Usage: link_loader.sh MAP LINK-COMMAND...
#
# Runs the link. The linker judges the layout but cannot print a number, so this takes its first
# refusal and fills in each {symbol} from the link map.
set -euo pipefail
map=$1
shift

if output=$("$@" -Wl,-Map="$map" 2>&1); then
    exit 0
fi
refusal=$(grep -m1 -oP '^\S*ld: \Kerror: .*' <<<"$output") || refusal=$output
while [[ $refusal =~ \{([A-Z_]+)\} ]]; do
    symbol=${BASH_REMATCH[1]}
    value=$(awk -v symbol="$symbol" '$2 == symbol { print $1; exit }' "$map")
    refusal=${refusal//"{$symbol}"/$((value))}
done
echo "$refusal" >&2
exit 1
