#!/usr/bin/env bash
# Builds dist/qk_lumo.sem and plays a list through it in our own host
# (`lumo_host play`), loaded by the Windows loader (under Wine). Arguments:
# [ARRAY [INDEX...]], by default "60,62,64,67" stepped by INDEX 1 to 8.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target qk_lumo lumo_host >/dev/null
echo "built dist/qk_lumo.sem ($(stat -c %s dist/qk_lumo.sem) bytes)"
echo
array=${1:-60,62,64,67}
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || set -- 1 2 3 4 5 6 7 8
sets=()
for index in "$@"; do
    sets+=(--set "INDEX=$index")
done
exec scripts/wine-run build/win32/lumo_host.exe play dist/qk_lumo.sem --initial "ARRAY=$array" "${sets[@]}"
