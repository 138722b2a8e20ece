#!/usr/bin/env bash
# Builds dist/qk_lumo.sem and plays a list through it in our own host, loaded
# by the Windows loader (under Wine). Arguments: [ARRAY [INDEX...]], by default
# "60,62,64,67" stepped by INDEX 1 to 8.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
cmake --preset win32 >/dev/null
cmake --build --preset win32 --target qk_lumo lumo_host >/dev/null
echo "built dist/qk_lumo.sem ($(stat -c %s dist/qk_lumo.sem) bytes)"
echo
if [ $# -eq 0 ]; then
    set -- "60,62,64,67" 1 2 3 4 5 6 7 8
fi
exec scripts/wine-run build/win32/lumo_host.exe dist/qk_lumo.sem "$@"
