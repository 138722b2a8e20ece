#!/usr/bin/env bash
# Builds the benchmark for both targets and runs it: win32 under Wine, Linux
# -m32 without sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
for preset in win32 linux32-release; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target bench >/dev/null
done
# A missed goal (exit 3) still shows the other target's rows.
status=0
scripts/wine-run build/win32/bench.exe || status=$?
echo
build/linux32-release/bench || status=$?
exit "$status"
