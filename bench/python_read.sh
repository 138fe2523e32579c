#!/usr/bin/env bash
# Times varnock.read and varnock.iter_traces (the Python module) beside cat, numpy.fromfile and the program's
# own conversion to /dev/null of the same file: the real node recording of the shared samples (one SmartSolo
# record, copied to 1 GiB) and synthetic 8058 of 1 GiB; then read and iter_traces of a file object alone and
# beside one busy Python thread; and varnock.read beside ObsPy's reader of a Fairfield file, the one input
# here that ObsPy reads. The times in Python are taken inside the interpreter, after its import.
# numpy.fromfile of the input (its bytes into new NumPy memory) is the floor of any read into new arrays,
# which the program's run, reusing one buffer, does not pay. Each case runs VARNOCK_BENCH_RUNS times, the
# cases of a run one after another; the tables show medians, and the ratios are medians of the ratios within
# each run (paired runs: the machine may be shared and noisy). Since a fresh interpreter's first gigabytes of
# new memory may cost the kernel seconds to set up, each input is also timed in one interpreter after rounds
# not counted: numpy.fromfile, read, read without header rows and read without samples, paired round by
# round. Builds what it needs (Release) in a build directory of its own and removes its inputs at the end.
#
# Environment (all optional):
#   VARNOCK_BENCH_GIB=1          size of each input in GiB (decimals allowed)
#   VARNOCK_BENCH_RUNS=5         timed runs of every case
#   VARNOCK_BENCH_WARMUPS=3      rounds not counted before those in one interpreter
#   VARNOCK_BENCH_BUILD=<source>/build-bench           build directory
#   VARNOCK_BENCH_SAMPLES=<source>/../shared/samples   where the recorders' samples are
#   VARNOCK_OBSPY_DIR=<source>/../shared/obspy         ObsPy's pure-Python parts (the ObsPy row is left out
#                                                      without them)
#   TMPDIR=/tmp                  where the scratch directory goes
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VARNOCK_BENCH_BUILD:-$source_dir/build-bench}
gib=${VARNOCK_BENCH_GIB:-1}
runs=${VARNOCK_BENCH_RUNS:-5}
warmups=${VARNOCK_BENCH_WARMUPS:-3}
samples=${VARNOCK_BENCH_SAMPLES:-$source_dir/../shared/samples}
obspy_dir=${VARNOCK_OBSPY_DIR:-$source_dir/../shared/obspy}
node_sample=$samples/453005811.2.2022.05.02.05.00.00.000.Z.segd
fairfield_sample=$samples/1111.0.0.fcnt
python=/usr/bin/python3

fail() {
    echo "python_read.sh: $*" >&2
    exit 1
}

scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnock-python-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT

generator=()
if [[ ! -f $build_dir/CMakeCache.txt ]] && command -v ninja > /dev/null; then generator=(-G Ninja); fi
echo "building in $build_dir ..."
if ! { cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release &&
    cmake --build "$build_dir" --target varnock segdgen varnock_python varnock_python_sources; } \
    > "$scratch/build.log" 2>&1; then
    cat "$scratch/build.log" >&2
    fail "build failed"
fi
varnock=$build_dir/varnock
export PYTHONPATH=$build_dir/python

now_us() {
    local t=$EPOCHREALTIME
    echo $((10#${t/./}))
}

median() {
    printf '%s\n' "$@" | sort -n |
        awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# Wall time in microseconds of a whole command.
time_command() {
    local start end
    start=$(now_us)
    "$@"
    end=$(now_us)
    echo $((end - start))
}

# Microseconds of one read of $1 by the Python function named $2, inside the interpreter; "busy " before
# the name runs it beside a Python thread that lets go of the interpreter only at its switch interval.
time_in_python() {
    "$python" - "$1" "$2" "$obspy_dir" << 'PYTHON'
import sys, threading, time, warnings
path, reader, obspy_dir = sys.argv[1:]
sys.path.insert(0, obspy_dir)
import numpy as np
import varnock
warnings.simplefilter("ignore")
busy = reader.startswith("busy ")
reader = reader.removeprefix("busy ")
reads = {
    "read": lambda: varnock.read(path),
    "bare": lambda: varnock.read(path, headers=False),
    "iter": lambda: sum(1 for _ in varnock.iter_traces(path)),
    "fromfile": lambda: np.fromfile(path, dtype=np.uint8),
    "file read": lambda: varnock.read(open(path, "rb")),
    "file iter": lambda: sum(1 for _ in varnock.iter_traces(open(path, "rb"))),
}
if reader == "obspy":
    from obspy.io.rg16.core import _read_rg16
    reads["obspy"] = lambda: _read_rg16(path)
running = True
def spin():
    count = 0
    while running:
        count += 1
if busy:
    threading.Thread(target=spin, daemon=True).start()
start = time.perf_counter()
result = reads[reader]()
print(round((time.perf_counter() - start) * 1e6))
running = False
PYTHON
}

# One line of $2: numpy.fromfile, read, read without header rows and read without samples of $1, all in one
# interpreter, after $warmups rounds that are not counted (its first gigabytes of new memory are the
# kernel's to set up), then $runs rounds of the four one after another; medians, and ratios to fromfile
# within each round.
steady_in_python() {
    "$python" - "$1" "$2" "$warmups" "$runs" << 'PYTHON'
import statistics, sys, time, warnings
path, label, warmups, runs = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
import numpy as np
import varnock
warnings.simplefilter("ignore")
reads = {"fromfile": lambda: np.fromfile(path, dtype=np.uint8), "read": lambda: varnock.read(path),
         "bare": lambda: varnock.read(path, headers=False), "rows": lambda: varnock.read(path, samples=False)}
times = {name: [] for name in reads}
for k in range(warmups + runs):
    for name, read in reads.items():
        start = time.perf_counter()
        result = read()
        elapsed = time.perf_counter() - start
        del result
        if k >= warmups:
            times[name].append(elapsed)
seconds = " | ".join(f"{statistics.median(times[name]):.3f}" for name in reads)
ratios = " | ".join(f"{statistics.median(t / f for t, f in zip(times[name], times['fromfile'])):.2f}"
                    for name in list(reads)[1:])
print(f"| {label} | {seconds} | {ratios} |")
PYTHON
}

case_cat() { cat "$input" > /dev/null; }
case_program() { "$varnock" tape="$input" use_stdio=1 > /dev/null 2> /dev/null; }

# One row: the input, its MB, cat, the program, numpy.fromfile, read, read without headers, iter_traces, and
# read / fromfile, read without headers / fromfile, iter_traces / program.
row() {
    printf '| %-40s | %5s | %6s | %7s | %8s | %6s | %12s | %11s | %13s | %13s | %12s |\n' "$@"
}

seconds() { awk -v us="$1" 'BEGIN {printf "%.3f", us / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

# The median of the ratios of two lists of times (the arrays named $1 and $2), run by run.
paired() {
    local -n first=$1 second=$2
    local ratios=() k
    for k in "${!first[@]}"; do ratios+=("$(ratio "${first[k]}" "${second[k]}")"); done
    median "${ratios[@]}"
}

measure() {
    local label=$1 t_cat=() t_program=() t_fromfile=() t_read=() t_bare=() t_iter=()
    input=$2
    local bytes
    bytes=$(stat -c %s "$input")
    case_cat  # the file into the page cache
    for ((k = 0; k < runs; ++k)); do
        t_cat+=("$(time_command case_cat)")
        t_program+=("$(time_command case_program)")
        t_fromfile+=("$(time_in_python "$input" fromfile)")
        t_read+=("$(time_in_python "$input" read)")
        t_bare+=("$(time_in_python "$input" bare)")
        t_iter+=("$(time_in_python "$input" iter)")
    done
    row "$label" "$((bytes / 1000000))" "$(seconds "$(median "${t_cat[@]}")")" \
        "$(seconds "$(median "${t_program[@]}")")" "$(seconds "$(median "${t_fromfile[@]}")")" \
        "$(seconds "$(median "${t_read[@]}")")" "$(seconds "$(median "${t_bare[@]}")")" \
        "$(seconds "$(median "${t_iter[@]}")")" "$(paired t_read t_fromfile)" "$(paired t_bare t_fromfile)" \
        "$(paired t_iter t_program)"
}

# A file object of $1, read alone and beside a busy thread, by read and by iter_traces.
measure_busy() {
    local t_read=() t_read_busy=() t_iter=() t_iter_busy=()
    for ((k = 0; k < runs; ++k)); do
        t_read+=("$(time_in_python "$1" "file read")")
        t_read_busy+=("$(time_in_python "$1" "busy file read")")
        t_iter+=("$(time_in_python "$1" "file iter")")
        t_iter_busy+=("$(time_in_python "$1" "busy file iter")")
    done
    echo "A file object of the real node input (open(path, \"rb\")), alone and beside a busy Python thread:" \
        "read $(seconds "$(median "${t_read[@]}")") s and $(seconds "$(median "${t_read_busy[@]}")") s" \
        "($(paired t_read_busy t_read)x), iter_traces $(seconds "$(median "${t_iter[@]}")") s and" \
        "$(seconds "$(median "${t_iter_busy[@]}")") s ($(paired t_iter_busy t_iter)x)"
}

copies_for() {
    awk -v gib="$gib" -v piece="$1" 'BEGIN {n = gib * 1073741824 / piece; print (n == int(n)) ? n : int(n) + 1}'
}

echo
echo "$(nproc) cores, load average $(cut -d ' ' -f 1 /proc/loadavg) at the start; median of $runs runs, seconds"
echo
row "input" "MB" "cat" "varnock" "fromfile" "read" "read, bare" "iter_traces" "read/fromfile" "bare/fromfile" \
    "iter/varnock"
row "---" "---:" "---:" "---:" "---:" "---:" "---:" "---:" "---:" "---:" "---:"

busy_line=""
steady_lines=()
if [[ -f $node_sample ]]; then
    copies=$(awk -v gib="$gib" -v piece="$(stat -c %s "$node_sample")" 'BEGIN {print int(gib * 1073741824 / piece)}')
    for ((k = 0; k < copies; ++k)); do cat "$node_sample"; done > "$scratch/node.segd"
    measure "real node recording (SmartSolo) x $copies" "$scratch/node.segd"
    busy_line=$(measure_busy "$scratch/node.segd")
    steady_lines+=("$(steady_in_python "$scratch/node.segd" "real node recording (SmartSolo) x $copies")")
    rm "$scratch/node.segd"
else
    echo "(no $node_sample: the real node rows are left out)"
fi

# 4 channel sets of 240 traces of 4001 samples at 1 ms, as bench/throughput.sh has 8058.
shot_bytes=$("$build_dir/segdgen" format=8058 sets=4 traces=240 samples=4001 interval=16 | wc -c)
shots=$(copies_for "$shot_bytes")
"$build_dir/segdgen" format=8058 sets=4 traces=240 samples=4001 interval=16 shots="$shots" > "$scratch/8058.segd"
measure "synthetic 8058, $shots shots of 960 traces" "$scratch/8058.segd"
steady_lines+=("$(steady_in_python "$scratch/8058.segd" "synthetic 8058, $shots shots of 960 traces")")
rm "$scratch/8058.segd"
echo "(read, bare: read(path, headers=False))"

echo
echo "In one interpreter, after $warmups rounds not counted; median of $runs rounds, seconds, and ratios to fromfile:"
echo
echo "| input | fromfile | read | read, bare | read, rows | read/fromfile | bare/fromfile | rows/fromfile |"
echo "| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |"
printf '%s\n' "${steady_lines[@]}"
echo "(read, rows: read(path, samples=False))"

if [[ -n $busy_line ]]; then
    echo
    echo "$busy_line"
fi

if [[ -f $fairfield_sample && -f $obspy_dir/obspy/__init__.py ]]; then
    t_read=() t_obspy=()
    for ((k = 0; k < runs; ++k)); do
        t_read+=("$(time_in_python "$fairfield_sample" read)")
        t_obspy+=("$(time_in_python "$fairfield_sample" obspy)")
    done
    echo
    echo "Fairfield file $(basename "$fairfield_sample") ($(($(stat -c %s "$fairfield_sample") / 1000)) kB):" \
        "varnock.read $(seconds "$(median "${t_read[@]}")") s, ObsPy's rg16 reader" \
        "$(seconds "$(median "${t_obspy[@]}")") s ($(paired t_obspy t_read)x)"
fi
