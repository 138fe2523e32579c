#!/usr/bin/env bash
# Times varnock-survey on one tree of copies of the shipped sample and of the recorders' sample files, with
# GNU parallel on 1, 2, 4, 8 and all cores: files per second and MB/s of input, beside cat of the whole tree.
# Every run starts from an empty output folder, on a warm page cache. The scratch tree is removed at the end.
#
# Environment (all optional):
#   VARNOCK_SURVEY_COPIES=100                       copies of the sample files (100 make about 1.1 GB)
#   VARNOCK_SURVEY_SAMPLES=<source>/../shared/samples  the recorders' files (the shipped sample only without)
#   VARNOCK_SURVEY_BUILD=<source>/build             a build with varnock and varnock-survey in it
#   TMPDIR=/tmp                                     where the scratch directory goes
set -euo pipefail
exec 3>&2

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VARNOCK_SURVEY_BUILD:-$source_dir/build}
samples=${VARNOCK_SURVEY_SAMPLES:-$source_dir/../shared/samples}
copies=${VARNOCK_SURVEY_COPIES:-100}

[[ -x $build_dir/varnock-survey && -x $build_dir/varnock ]] || {
    echo "survey.sh: no varnock-survey and varnock in $build_dir (make build first)" >&2
    exit 1
}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnock-survey-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

sources=("$source_dir/examples/sample.segd")
if [[ -d $samples ]]; then
    for file in "$samples"/*; do
        [[ ${file,,} == *.segd || ${file,,} == *.fcnt ]] && sources+=("$file")
    done
fi
for ((copy = 0; copy < copies; copy++)); do
    node=$scratch/tree/line$((copy % 5))/node$copy
    mkdir -p "$node"
    cp "${sources[@]}" "$node/"
done
files=$(find "$scratch/tree" -type f | wc -l)
bytes=$(du -sb "$scratch/tree" | cut -f1)

# Arithmetic in awk: a quotient of two numbers.
quotient() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }

seconds_of() {
    local start=$EPOCHREALTIME
    # The caller may send the run's messages away: the failure is told on the script's own standard error.
    "$@" || { echo "survey.sh: a timed run failed: $*" >&3; exit 1; }
    local end=$EPOCHREALTIME
    quotient "$((10#${end/./} - 10#${start/./}))" 1000000
}

megabytes=$(quotient "$bytes" 1000000)
cat_seconds=$(seconds_of sh -c 'find "$1" -type f -exec cat {} + > /dev/null' sh "$scratch/tree")
printf '%d files, %.0f MB; cat of the tree: %.2f s (%.0f MB/s)\n' "$files" "$megabytes" "$cat_seconds" \
    "$(quotient "$megabytes" "$cat_seconds")"
printf '%6s %9s %9s %9s\n' jobs seconds files/s MB/s
for jobs in 1 2 4 8 "$(nproc)"; do
    rm -rf "$scratch/out"
    seconds=$(seconds_of "$build_dir/varnock-survey" --out "$scratch/out" --jobs "$jobs" "$scratch/tree" \
        2> /dev/null)
    printf '%6d %9.2f %9.1f %9.1f\n' "$jobs" "$seconds" "$(quotient "$files" "$seconds")" \
        "$(quotient "$megabytes" "$seconds")"
done
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
