#!/usr/bin/env bash
# Builds the benchmark for both targets and runs it: win32 under Wine, Linux
# -m32 without sanitizers; then the player's row against sox.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh
for preset in win32 linux32-release; do
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" --target bench >/dev/null
done
# A missed goal (exit 3) still shows the other target's rows.
status=0
scripts/wine-run build/win32/lumo_bench.exe || status=$?
echo
build/linux32-release/lumo_bench || status=$?

# The player: 60 s of 48 kHz stereo through the gain example at block size
# 64 (one object per channel) into 16-bit as sox writes it, the whole command timed, best of 3, as a
# multiple of real time; and sox's own gain of the same file.
cmake --build --preset win32 --target lumo_host gain >/dev/null
work=build/win32/bench_player
mkdir -p "$work"
sox -n -r 48000 -c 2 -b 16 "$work/in.wav" synth 60 sine 440 sine 660 vol 0.9
best() {  # best wall-clock seconds of 3 runs of the command
    local best_s=""
    for _ in 1 2 3; do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null
        end=$(date +%s.%N)
        best_s=$(echo "$start $end ${best_s:-1e9}" | awk '{d = $2 - $1; print (d < $3) ? d : $3}')
    done
    echo "$best_s"
}
ours=$(best scripts/wine-run build/win32/lumo_host.exe process build/win32/gain.sem --input "$work/in.wav" \
       --output "$work/ours.wav" --set Gain=0.5 --per-channel --block-size 64 --bit-depth 16 --overwrite --quiet)
theirs=$(best sox -D "$work/in.wav" "$work/sox.wav" vol 0.5)
echo
echo "player: 60 s of 48 kHz stereo (16-bit) through examples/gain at block size 64, the whole command"
awk -v ours="$ours" -v theirs="$theirs" 'BEGIN {
    speed = 60 / ours
    printf "%-34s %8.3f s %9.0fx real time  goal >= 200x %s\n", "lumo_host process (under Wine)", ours, speed,
           (speed >= 200 ? "met" : "MISSED")
    printf "%-34s %8.3f s %9.0fx real time\n", "sox -D vol 0.5", theirs, 60 / theirs
    exit (speed >= 200 ? 0 : 3)
}' || status=$?
exit "$status"
