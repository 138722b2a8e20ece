#!/usr/bin/env bash
# Runs the fuzz target of the list split and the reading for SECONDS (30 by
# default) from the seed corpus in fuzz/corpus; inputs that find new
# coverage are kept in build/fuzz-corpus (never in the repository), so a
# later run goes on from them. Build it first:
#     cmake --preset linux32 && cmake --build --preset linux32 --target fuzz
# Usage: fuzz/run.sh [SECONDS [BINARY]]
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
seconds="${1:-30}"
binary="${2:-$root/build/linux32/fuzz/fuzz_list}"
work="$root/build/fuzz-corpus"
mkdir -p "$work"
# A finding is written as crash-* into build/, with the input that shows it.
exec "$binary" -max_total_time="$seconds" -max_len=2600 -dict="$root/fuzz/list.dict" -print_final_stats=1 \
    -artifact_prefix="$root/build/" "$work" "$root/fuzz/corpus"
