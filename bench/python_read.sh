#!/usr/bin/env bash
# Times varnock.read and varnock.iter_traces (the Python module) beside cat and beside the program's own
# conversion to /dev/null of the same file: the real node recording of the shared samples (one SmartSolo
# record, copied to 1 GiB) and synthetic 8058 of 1 GiB; and varnock.read beside ObsPy's reader of a
# Fairfield file, the one input here that ObsPy reads. The times in Python are taken inside the interpreter,
# after its import. "new memory" is the time the interpreter takes to get as much new memory as read returns
# (an anonymous map written once every page): a floor of any read into new arrays that the program's run,
# which reuses one buffer, does not pay. Each case runs VARNOCK_BENCH_RUNS times; the table shows medians. Builds what it needs (Release) in a
# build directory of its own and removes its inputs at the end.
#
# Environment (all optional):
#   VARNOCK_BENCH_GIB=1          size of each input in GiB (decimals allowed)
#   VARNOCK_BENCH_RUNS=5         timed runs of every case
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

# Microseconds of one read of $1 by the Python function given as $2, inside the interpreter.
time_in_python() {
    "$python" - "$1" "$2" "$obspy_dir" << 'EOF'
import sys, time, warnings
path, reader, obspy_dir = sys.argv[1:]
sys.path.insert(0, obspy_dir)
import varnock
warnings.simplefilter("ignore")
import numpy as np
if reader == "obspy":
    from obspy.io.rg16.core import _read_rg16
    read = lambda: _read_rg16(path)
elif reader == "iter":
    read = lambda: sum(1 for _ in varnock.iter_traces(path))
elif reader == "memory":  # as many bytes as read returns, in new memory: each page written once
    import mmap
    size = sum(4 * int(shot.headers["num_samples"].sum(dtype=np.int64)) + shot.headers.nbytes
               for shot in varnock.read(path))
    size = (size + mmap.PAGESIZE - 1) // mmap.PAGESIZE * mmap.PAGESIZE
    def read():
        memory = mmap.mmap(-1, size)
        memory[::mmap.PAGESIZE] = bytes(size // mmap.PAGESIZE)
        memory.close()
else:
    read = lambda: varnock.read(path)
start = time.perf_counter()
result = read()
print(round((time.perf_counter() - start) * 1e6))
EOF
}

case_cat() { cat "$input" > /dev/null; }
case_program() { "$varnock" tape="$input" use_stdio=1 > /dev/null 2> /dev/null; }

# One row: the input, its MB, cat, the program, new memory, read, iter_traces, read / program.
row() {
    printf '| %-40s | %5s | %6s | %7s | %10s | %6s | %11s | %12s |\n' "$@"
}

seconds() { awk -v us="$1" 'BEGIN {printf "%.3f", us / 1e6}'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.2f", a / b}'; }

measure() {
    local label=$1 t_cat=() t_program=() t_memory=() t_read=() t_iter=()
    input=$2
    local bytes
    bytes=$(stat -c %s "$input")
    case_cat  # the file into the page cache
    for ((k = 0; k < runs; ++k)); do
        t_cat+=("$(time_command case_cat)")
        t_program+=("$(time_command case_program)")
        t_memory+=("$(time_in_python "$input" memory)")
        t_read+=("$(time_in_python "$input" varnock)")
        t_iter+=("$(time_in_python "$input" iter)")
    done
    local m_cat m_program m_read
    m_cat=$(median "${t_cat[@]}")
    m_program=$(median "${t_program[@]}")
    m_read=$(median "${t_read[@]}")
    row "$label" "$((bytes / 1000000))" "$(seconds "$m_cat")" "$(seconds "$m_program")" \
        "$(seconds "$(median "${t_memory[@]}")")" "$(seconds "$m_read")" "$(seconds "$(median "${t_iter[@]}")")" \
        "$(ratio "$m_read" "$m_program")"
}

copies_for() {
    awk -v gib="$gib" -v piece="$1" 'BEGIN {n = gib * 1073741824 / piece; print (n == int(n)) ? n : int(n) + 1}'
}

echo
echo "$(nproc) cores, load average $(cut -d ' ' -f 1 /proc/loadavg) at the start; median of $runs runs, seconds"
echo
row "input" "MB" "cat" "varnock" "new memory" "read" "iter_traces" "read/varnock"
row "---" "---:" "---:" "---:" "---:" "---:" "---:" "---:"

if [[ -f $node_sample ]]; then
    copies=$(awk -v gib="$gib" -v piece="$(stat -c %s "$node_sample")" 'BEGIN {print int(gib * 1073741824 / piece)}')
    for ((k = 0; k < copies; ++k)); do cat "$node_sample"; done > "$scratch/node.segd"
    measure "real node recording (SmartSolo) x $copies" "$scratch/node.segd"
    rm "$scratch/node.segd"
else
    echo "(no $node_sample: the real node row is left out)"
fi

# 4 channel sets of 240 traces of 4001 samples at 1 ms, as bench/throughput.sh has 8058.
shot_bytes=$("$build_dir/segdgen" format=8058 sets=4 traces=240 samples=4001 interval=16 | wc -c)
shots=$(copies_for "$shot_bytes")
"$build_dir/segdgen" format=8058 sets=4 traces=240 samples=4001 interval=16 shots="$shots" > "$scratch/8058.segd"
measure "synthetic 8058, $shots shots of 960 traces" "$scratch/8058.segd"
rm "$scratch/8058.segd"

if [[ -f $fairfield_sample && -f $obspy_dir/obspy/__init__.py ]]; then
    t_read=() t_obspy=()
    for ((k = 0; k < runs; ++k)); do
        t_read+=("$(time_in_python "$fairfield_sample" varnock)")
        t_obspy+=("$(time_in_python "$fairfield_sample" obspy)")
    done
    m_read=$(median "${t_read[@]}")
    m_obspy=$(median "${t_obspy[@]}")
    echo
    echo "Fairfield file $(basename "$fairfield_sample") ($(($(stat -c %s "$fairfield_sample") / 1000)) kB):" \
        "varnock.read $(seconds "$m_read") s, ObsPy's rg16 reader $(seconds "$m_obspy") s" \
        "($(ratio "$m_obspy" "$m_read")x)"
fi
