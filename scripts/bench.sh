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
scripts/wine-run build/win32/bench.exe
echo
build/linux32-release/bench
