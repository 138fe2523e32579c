#!/usr/bin/env bash
# The cost of sps=: the real node recording of the shared samples concatenated to about 1 GB (286 records of
# 600 traces), converted to SEG-Y with and without an SPS set of 100,000 receiver stations (one of them the
# node's), paired by farm-bench --vs; then the SPS set read alone (an empty input), for its time and memory.
# Builds varnock (Release) in a build directory of its own and removes its scratch files at the end.
#
# Environment (all optional):
#   VARNOCK_BENCH_RUNS=11                          pairs of timed runs
#   VARNOCK_BENCH_COPIES=286                       copies of the node recording
#   VARNOCK_BENCH_BUILD=<source>/build-bench       build directory
#   VARNOCK_BENCH_SAMPLES=<source>/../shared/samples
#   TMPDIR=/tmp
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VARNOCK_BENCH_BUILD:-$source_dir/build-bench}
runs=${VARNOCK_BENCH_RUNS:-11}
copies=${VARNOCK_BENCH_COPIES:-286}
samples_dir=${VARNOCK_BENCH_SAMPLES:-$source_dir/../shared/samples}
node=$samples_dir/453005811.2.2022.05.02.05.00.00.000.Z.segd
[[ -r $node ]] || { echo "sps.sh: $node is absent" >&2; exit 1; }
command -v farm-bench > /dev/null || { echo "sps.sh: farm-bench is not on the PATH" >&2; exit 1; }

scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnock-sps-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
generator=()
if [[ ! -f $build_dir/CMakeCache.txt ]] && command -v ninja > /dev/null; then generator=(-G Ninja); fi
{ cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$build_dir" --target varnock; } > "$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; exit 1; }
varnock=$build_dir/varnock

input=$scratch/node.segd
for ((k = 0; k < copies; ++k)); do cat "$node"; done > "$input"
# 100 lines of 1,000 stations, SPS 2.1, 10 m apart; the node's station (line 1, point 4) among them.
sps=$scratch/receivers.r01
python3 - "$sps" <<'PYTHON'
import sys
with open(sys.argv[1], "w") as out:
    out.write("H00 SPS format version num.     SPS 2.1;\r\n")
    for line in range(1, 101):
        for point in range(1, 1001):
            out.write(f"R{line:10.2f}{point:10.2f}  1G1   5 0.0 300" + " " * 8
                      + f"{500000 + 10 * point:9.1f}{4000000 + 10 * line:10.1f}{100 + line / 10:6.1f}123101530\r\n")
PYTHON
echo "input: $(stat -c %s "$input") bytes, $copies records; SPS: $(stat -c %s "$sps") bytes, 100000 receivers"
"$varnock" tape="$input" use_stdio=1 segy=1 sps="$sps" verbose=1 2>&1 > /dev/null | grep "sps: .* traces:" || true

echo "== conversion to SEG-Y with sps= (A) beside it without (B)"
farm-bench -n "$runs" --timeout 1200 \
    --vs "sh -c \"exec '$varnock' tape='$input' use_stdio=1 segy=1 > /dev/null 2> /dev/null\"" \
    -- sh -c "exec '$varnock' tape='$input' use_stdio=1 segy=1 sps='$sps' > /dev/null 2> /dev/null"
echo "== the SPS set read alone (empty input) beside a run without it"
farm-bench -n "$runs" --vs "sh -c \"exec '$varnock' tape=/dev/null use_stdio=1 segy=1 > /dev/null 2> /dev/null\"" \
    -- sh -c "exec '$varnock' tape=/dev/null use_stdio=1 segy=1 sps='$sps' > /dev/null 2> /dev/null"
