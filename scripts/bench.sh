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

# The player against sox on the same job: one hour of 48 kHz stereo, 16-bit
# (691 MB), through the gain example at 0.5 (one object per channel) into
# 16-bit, at block sizes 64 and 4096, beside `sox -D in out vol 0.5`; each
# command whole (Wine's start, the reading and the writing), the best of 3,
# with its largest resident memory; then 60 s of the same, whose memory the
# hour's must not pass by more than 1 MiB: memory that does not grow with
# the file. The goal: lumo_host takes at most sox's time at both sizes.
cmake --build --preset win32 --target lumo_host gain >/dev/null
work=build/win32/bench_player
mkdir -p "$work"
make_input() {  # seconds, file: made once, kept for the next run
    [ -f "$2" ] || sox -D -n -r 48000 -c 2 -b 16 "$2" synth "$1" sine 440 sine 660 vol 0.9
}
make_input 3600 "$work/hour.wav"
make_input 60 "$work/minute.wav"
best() {  # the best wall-clock seconds of 3 runs of the command, and its largest resident memory in KiB
    local best_s="" most_kb=0 start end kb
    for _ in 1 2 3; do
        start=$(date +%s.%N)
        /usr/bin/time -f "%M" -o "$work/memory.txt" "$@" >/dev/null
        end=$(date +%s.%N)
        kb=$(cat "$work/memory.txt")
        best_s=$(echo "$start $end ${best_s:-1e9}" | awk '{d = $2 - $1; print (d < $3) ? d : $3}')
        most_kb=$((kb > most_kb ? kb : most_kb))
    done
    echo "$best_s $most_kb"
}
ours() {  # input, output, block size
    best scripts/wine-run build/win32/lumo_host.exe process build/win32/gain.sem --input "$1" --output "$2" \
         --set Gain=0.5 --per-channel --block-size "$3" --bit-depth 16 --overwrite --quiet
}
read -r sox_s sox_kb < <(best sox -D "$work/hour.wav" "$work/sox.wav" vol 0.5)
read -r ours64_s ours64_kb < <(ours "$work/hour.wav" "$work/ours64.wav" 64)
read -r ours4096_s ours4096_kb < <(ours "$work/hour.wav" "$work/ours4096.wav" 4096)
read -r minute_s minute_kb < <(ours "$work/minute.wav" "$work/minute-out.wav" 64)
same=yes
cmp -s "$work/sox.wav" "$work/ours64.wav" && cmp -s "$work/sox.wav" "$work/ours4096.wav" || same=NO
rm -f "$work/sox.wav" "$work/ours64.wav" "$work/ours4096.wav" "$work/minute-out.wav" "$work/memory.txt"
echo
echo "player: 1 hour of 48 kHz stereo (16-bit, 691 MB) through examples/gain at 0.5 into 16-bit, the whole command,"
echo "best of 3, against sox on the same file in the same run (the same bytes as sox's: $same)"
awk -v sox_s="$sox_s" -v sox_kb="$sox_kb" -v o64="$ours64_s" -v m64="$ours64_kb" -v o4k="$ours4096_s" \
    -v m4k="$ours4096_kb" -v min_s="$minute_s" -v min_kb="$minute_kb" -v same="$same" 'BEGIN {
    printf "%-48s %8s %13s %12s  %s\n", "", "seconds", "x real time", "memory", "goal"
    printf "%-48s %8.3f %12.0fx %9.1f MiB\n", "sox -D vol 0.5", sox_s, 3600 / sox_s, sox_kb / 1024
    ok64 = o64 <= sox_s; ok4k = o4k <= sox_s
    printf "%-48s %8.3f %12.0fx %9.1f MiB  <= sox %s\n", "lumo_host process, block size 64 (under Wine)", o64,
           3600 / o64, m64 / 1024, ok64 ? "met" : "MISSED"
    printf "%-48s %8.3f %12.0fx %9.1f MiB  <= sox %s\n", "lumo_host process, block size 4096 (under Wine)", o4k,
           3600 / o4k, m4k / 1024, ok4k ? "met" : "MISSED"
    flat = m64 <= min_kb + 1024 && m4k <= min_kb + 1024
    printf "%-48s %8.3f %12.0fx %9.1f MiB  the hour within 1 MiB %s\n", "lumo_host process, 60 s, block size 64",
           min_s, 60 / min_s, min_kb / 1024, flat ? "met" : "MISSED"
    exit (ok64 && ok4k && flat && same == "yes") ? 0 : 3
}' || status=$?
exit "$status"
