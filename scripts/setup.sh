#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build and test both targets,
# and prepares the project's own Wine prefix (not with --no-wine-prefix, for a
# build that runs nothing). Quiet and quick when all is there.
set -euo pipefail

packages=(g++-mingw-w64-i686-posix wine wine32:i386 g++-multilib cmake ninja-build googletest
          libfast-float-dev libcli11-dev nlohmann-json3-dev python3 python3-jsonschema clang-14 libclang-rt-14-dev
          sox time)

as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "setup: installing ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    if ! dpkg --print-foreign-architectures | grep -qx i386; then
        as_root dpkg --add-architecture i386
    fi
    as_root apt-get update -qq >/dev/null
    as_root apt-get install -y -qq --no-install-recommends "${packages[@]}" >/dev/null
fi

if [ "${1:-}" = "--no-wine-prefix" ]; then
    exit 0
fi
exec "$(dirname "$0")/wine-prefix.sh"
