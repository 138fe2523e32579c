#!/usr/bin/env bash
# Times varnock-shots beside varnock-survey on one synthetic survey of continuous recordings: receivers of three
# channels each (Revision 3, extended recording mode, format 8058), a few files of one long trace per channel
# each, one after another in time; the shots spread evenly over the recording. Both tools run with the same
# --jobs on a warm page cache, in pairs (survey, then shots), each from an empty output folder; the ratio of
# each pair is printed, and the median of the ratios. The scratch tree is removed at the end.
#
# Environment (all optional):
#   VARNOCK_SHOTS_RECEIVERS=50 VARNOCK_SHOTS_FILES=4 VARNOCK_SHOTS_SAMPLES=425000
#                                      receivers, files per receiver, samples per trace at 2 ms (about 1 GB)
#   VARNOCK_SHOTS_WINDOWS=500 VARNOCK_SHOTS_LENGTH=4000   shots, and the milliseconds of each window
#   VARNOCK_SHOTS_JOBS=4 VARNOCK_SHOTS_PAIRS=3
#   VARNOCK_SHOTS_BUILD=<source>/build  a build with varnock, segdgen, varnock-survey and varnock-shots in it
#   TMPDIR=/tmp                         where the scratch directory goes
set -euo pipefail
exec 3>&2

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VARNOCK_SHOTS_BUILD:-$source_dir/build}
receivers=${VARNOCK_SHOTS_RECEIVERS:-50}
files=${VARNOCK_SHOTS_FILES:-4}
samples=${VARNOCK_SHOTS_SAMPLES:-425000}
windows=${VARNOCK_SHOTS_WINDOWS:-500}
length=${VARNOCK_SHOTS_LENGTH:-4000}
jobs=${VARNOCK_SHOTS_JOBS:-4}
pairs=${VARNOCK_SHOTS_PAIRS:-3}
interval_us=2000
start_us=1723402800000000  # 2024-08-11T19:00:00Z

for tool in varnock segdgen varnock-survey varnock-shots; do
    [[ -x $build_dir/$tool ]] || { echo "shots.sh: no $tool in $build_dir (make build first)" >&2; exit 1; }
done
scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnock-shots-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

file_us=$((samples * interval_us))
for ((r = 1; r <= receivers; r++)); do
    mkdir -p "$scratch/tree/node$r"
    for ((f = 0; f < files; f++)); do
        "$build_dir/segdgen" revision=3.0 extended=1 format=8058 sets=3 traces=1 samples="$samples" \
            interval_us=$interval_us start_us=$((start_us + f * file_us)) receiver_line=1 receiver_point="$r" \
            seed=$((r * files + f)) > "$scratch/tree/node$r/file$f.segd"
    done
done
# Shots evenly over the recording, each window inside it.
span_us=$((files * file_us - length * 1000))
{
    echo "field_record,time"
    for ((k = 0; k < windows; k++)); do
        t=$((start_us + k * span_us / windows))
        printf '%d,%s.%06dZ\n' "$((k + 1))" "$(date -u -d "@$((t / 1000000))" +%Y-%m-%dT%H:%M:%S)" $((t % 1000000))
    done
} > "$scratch/shots.csv"
bytes=$(du -sb "$scratch/tree" | cut -f1)

# The seconds of a run (bash's time), its messages dropped; a failure is told on the script's own standard error.
seconds_of() {
    local TIMEFORMAT=%3R
    { time "$@" 2> /dev/null || { echo "shots.sh: a timed run failed: $*" >&3; exit 1; }; } 2>&1
}
ratio_of() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

find "$scratch/tree" -type f -exec cat {} + > /dev/null  # the page cache warmed
printf '%d receivers x %d files, %d MB; %d windows of %d ms; --jobs %d\n' "$receivers" "$files" \
    "$((bytes / 1000000))" "$windows" "$length" "$jobs"
printf '%6s %12s %12s %8s\n' pair survey_s shots_s ratio
ratios=()
for ((pair = 1; pair <= pairs; pair++)); do
    rm -rf "$scratch/survey" "$scratch/shots"
    survey=$(seconds_of "$build_dir/varnock-survey" --out "$scratch/survey" --jobs "$jobs" "$scratch/tree")
    rm -rf "$scratch/survey"
    shots=$(seconds_of "$build_dir/varnock-shots" --shots "$scratch/shots.csv" --length "$length" \
        --out "$scratch/shots" --jobs "$jobs" "$scratch/tree")
    ratio=$(ratio_of "$shots" "$survey")
    ratios+=("$ratio")
    printf '%6d %12.2f %12.2f %8.2f\n' "$pair" "$survey" "$shots" "$ratio"
done
median=$(printf '%s\n' "${ratios[@]}" | sort -g | awk '{a[NR] = $1} END {print a[int((NR + 1) / 2)]}')
printf 'median ratio: %s\n' "$median"
printf 'gathers: %d MB\n' "$(($(du -sb "$scratch/shots" | cut -f1) / 1000000))"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
