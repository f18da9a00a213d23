#!/bin/bash
# Usage: set_up.sh GOAL...
#
# Makes sure that what packages.txt lists for these goals is there: installs what is missing on
# Debian and the systems derived from it, and names it and fails on any other. Expects CXX and
# CROSS_COMPILE in the environment.
set -euo pipefail
goals=$(printf '%s\n' "$@")

# Some systems derived from Ubuntu name only that.
is_like_debian() {
    grep -qsE '^ID(_LIKE)?=.*\b(debian|ubuntu)\b' /etc/os-release
}

has_package() {
    [[ $(dpkg-query --show --showformat='${db:Status-Status}' "$1" 2>/dev/null) == installed ]]
}

has_tool() {
    case $1 in
    \<*) $CXX -E -x c++ - <<<"#include $1" ;;
    *) command -v "${1%% *}" ;;
    esac &>/dev/null
}

missing=()
while read -r package tool needed_by; do
    [[ -n $package && $package != \#* ]] || continue
    grep -qwF "$goals" <<<"$needed_by" || continue
    tool=${tool/'$CXX'/$CXX}
    tool=${tool/'${CROSS_COMPILE}'/$CROSS_COMPILE}
    if is_like_debian; then
        has_package "$package" || missing+=("$package")
    else
        has_tool "$tool" || missing+=("$tool (Debian's $package)")
    fi
done <"$(dirname "$0")/../packages.txt"

((${#missing[@]} > 0)) || exit 0

if ! is_like_debian; then
    echo "error: packages are installed for you only on Debian and its kin. Please install:" >&2
    printf '  %s\n' "${missing[@]}" >&2
    exit 1
fi

echo "Installing the missing packages, which can take some minutes: ${missing[*]}"
apt_get=(env DEBIAN_FRONTEND=noninteractive apt-get -qq)
if ((EUID != 0)); then
    if ! has_tool sudo; then
        echo "error: there is no sudo. As root, run: apt-get install ${missing[*]}" >&2
        exit 1
    fi
    apt_get=(sudo "${apt_get[@]}")
fi
"${apt_get[@]}" update
"${apt_get[@]}" install --yes --no-install-recommends "${missing[@]}" >/dev/null
