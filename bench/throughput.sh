#!/usr/bin/env bash
# Times whole varnock runs against their floor and beside cat, per sample format: stream mode from a file
# (trace records, and a SEG-Y file with segy=1) and through pipes, and block mode fed by the tape emulation
# (tape_replay); then the same for Revision 3.1 records of the formats that Revision 3 adds, each beside the
# Revision 2 format of its sample width and shape. The floor of a conversion is the larger of cat of its input and cat of a file of its
# output's size (the formats of one byte a sample write four times their input). Then inputs that make
# messages (a line for every trace header extension): the real node recording of the shared samples
# concatenated (skipped when they are absent) and synthetic 8058 with one extension per trace, with standard
# error to /dev/null and to a file. Last, many small files: every recorder file of the shared samples, 100
# passes, one process each, beside cat of the same files. Builds what it needs (Release) in a build
# directory of its own, generates the inputs in a scratch directory, and removes them at the end.
#
# Environment (all optional):
#   VARNOCK_BENCH_GIB=1          size of each input in GiB (decimals allowed, e.g. 0.1 for a quick run)
#   VARNOCK_BENCH_RUNS=5         timed runs of every case; the table shows the median
#   VARNOCK_BENCH_FORMATS="8058 8038 8036 8015 8048 8022 8024 8042 8044"   any of the nine demultiplexed codes
#   VARNOCK_BENCH_REV3_FORMATS="9058 8080"   Revision 3.1 records: any of 8080 9036 9038 9058 9080, or none
#   VARNOCK_BENCH_PASSES=100     passes over the small files
#   VARNOCK_BENCH_BUILD=<source>/build-bench           build directory
#   VARNOCK_BENCH_SAMPLES=<source>/../shared/samples   where the recorders' files are
#   TMPDIR=/tmp                  where the scratch directory goes

# The pipelines start with cat FILE on purpose: that is the case being timed.
# shellcheck disable=SC2002
set -euo pipefail

source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${VARNOCK_BENCH_BUILD:-$source_dir/build-bench}
gib=${VARNOCK_BENCH_GIB:-1}
runs=${VARNOCK_BENCH_RUNS:-5}
formats=${VARNOCK_BENCH_FORMATS:-8058 8038 8036 8015 8048 8022 8024 8042 8044}
rev3_formats=${VARNOCK_BENCH_REV3_FORMATS-9058 8080}
passes=${VARNOCK_BENCH_PASSES:-100}

# Shot geometry of each format: channel sets, traces per set, samples per trace, base scan interval in
# sixteenths of a millisecond; a record of 4 s everywhere, from 360 to 2400 traces a shot.
declare -A geometry=(
    [8015]="2 180 8001 8" [8022]="4 240 8001 8" [8024]="4 240 4001 16" [8036]="8 300 2001 32"
    [8038]="4 240 4001 16" [8042]="4 240 8001 8" [8044]="4 240 4001 16" [8048]="6 200 6001 16"
    [8058]="4 240 4001 16"
)
# Each Revision 3 format takes the shape of the Revision 2 format of its sample width (8080 and 9080, the
# doubles, that of 8058: the same records from twice the input), its interval in microseconds.
declare -A rev2_twin=([8080]=8058 [9036]=8036 [9038]=8038 [9058]=8058 [9080]=8058)
# The aims: every conversion from a file at most 1.3x its floor, the real node recording's with standard
# error to a file at most 1.5x; a small file at most 1.5x cat of it; peak resident memory under 16 MiB.
aim_floor=1.3
aim_floor_log=1.5
aim_small=1.5
aim_rss_kib=$((16 * 1024))

fail() {
    echo "throughput.sh: $*" >&2
    exit 1
}

for format in $formats; do
    [[ -n ${geometry[$format]:-} ]] || fail "format $format is not one of the nine demultiplexed codes"
done
for format in $rev3_formats; do
    [[ -n ${rev2_twin[$format]:-} ]] || fail "format $format is not one of 8080 9036 9038 9058 9080"
done

# ---- Build --------------------------------------------------------------------------------------------

scratch=$(mktemp -d "${TMPDIR:-/tmp}/varnock-bench.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
messages=$scratch/messages  # everything varnock writes on standard error; must stay empty

generator=()
if [[ ! -f $build_dir/CMakeCache.txt ]] && command -v ninja > /dev/null; then generator=(-G Ninja); fi
echo "building in $build_dir ..."
build() {
    cmake -S "$source_dir" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE=Release -DVARNOCK_BENCH=ON &&
        cmake --build "$build_dir" --target varnock segdgen tape_replay
}
if ! build > "$scratch/build.log" 2>&1; then
    cat "$scratch/build.log" >&2
    fail "build failed"
fi
varnock=$build_dir/varnock
segdgen=$build_dir/segdgen
replay=$build_dir/bench/tape_replay

# ---- Measuring ----------------------------------------------------------------------------------------

now_us() {
    local t=$EPOCHREALTIME
    echo $((10#${t/./}))
}

# Runs a case function once and appends its wall time in microseconds to the array named by $1.
time_case() {
    local -n times=$1
    local start end
    start=$(now_us)
    "$2"
    end=$(now_us)
    times+=($((end - start)))
}

median() {
    printf '%s\n' "$@" | sort -n |
        awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'
}

# Peak resident memory in KiB of one varnock run of the words after $1; the bytes it writes are counted
# into the file $1.
rss_of() {
    local rss_file=$scratch/rss out_count=$1
    shift
    if [[ ! -x /usr/bin/time ]]; then
        "$varnock" "$@" 2>> "$messages" | wc -c > "$out_count"
        echo "-"
        return
    fi
    /usr/bin/time -f %M -o "$rss_file" "$varnock" "$@" 2>> "$messages" | wc -c > "$out_count"
    cat "$rss_file"
}

# How many copies of a piece of $1 bytes make the size asked for, rounded up.
copies_for() {
    awk -v gib="$gib" -v piece="$1" 'BEGIN {n = gib * 1073741824 / piece; print (n == int(n)) ? n : int(n) + 1}'
}

case_cat_stream() { cat "$stream" > /dev/null; }
case_cat_output() { cat "$output" > /dev/null; }
case_file() { "$varnock" tape="$stream" use_stdio=1 > /dev/null 2>> "$messages"; }
case_segy() { "$varnock" tape="$stream" use_stdio=1 segy=1 > /dev/null 2>> "$messages"; }
case_pipe() { cat "$stream" | "$varnock" tape=- use_stdio=1 2>> "$messages" | cat > /dev/null; }
case_cat_pipe() { cat "$stream" | cat | cat > /dev/null; }
case_pipe_out() { "$varnock" tape="$stream" use_stdio=1 2>> "$messages" | cat > /dev/null; }
case_cat_cat() { cat "$stream" | cat > /dev/null; }
case_cat_tape() { cat "$tape" > /dev/null; }
case_block() { "$replay" "$tape" "$varnock" tape=- use_stdio=0 2>> "$messages" > "$scratch/replay"; }

# The ratio of the medians of two lists of times, separated by --.
ratio() {
    local first=() second=()
    while [[ $1 != -- ]]; do
        first+=("$1")
        shift
    done
    shift
    second=("$@")
    awk -v a="$(median "${first[@]}")" -v b="$(median "${second[@]}")" 'BEGIN {printf "%.2f", a / b}'
}

mib() { awk -v k="$1" 'BEGIN {if (k == "-") print "-"; else printf "%.1f MiB", k / 1024}'; }

# One row: case label, input bytes, median microseconds, microseconds of cat of the same file, of the
# floor (empty for none), RSS.
row() {
    awk -v label="$1" -v bytes="$2" -v us="$3" -v cat_us="$4" -v floor_us="$5" -v rss="$6" 'BEGIN {
        floor = floor_us == "" ? "" : sprintf("%.2f", us / floor_us)
        printf "  %-50s %9.0f %8.2f %8s  %s\n", label, bytes / us, us / cat_us, floor, rss
    }'
}
header_row() { echo "  case                                                    MB/s    x cat  x floor  peak RSS"; }

# The larger of two numbers.
larger() { awk -v a="$1" -v b="$2" 'BEGIN {print (a > b) ? a : b}'; }

# ---- Runs ---------------------------------------------------------------------------------------------

cpu=$(awk -F': ' '/^model name/ {print $2; exit}' /proc/cpuinfo)
echo
echo "varnock throughput: $(nproc) cores (${cpu:-unknown cpu}), load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "inputs of $gib GiB each, warm page cache, median of $runs runs"
echo "MB/s: 10^6 bytes of input per second; x cat: time over the time of cat of the same file;"
echo "x floor: time over the larger of the times of cat of the input and of cat of a file of the output's size"

# Medians of the runs from a file and in block mode, and shots, by case name, for the Revision 3 comparisons.
declare -A median_file=() median_segy=() median_block=() shots_of=()
summary=()

# Times one format's case: $1 names it, $2 describes its shots, the rest are segdgen's words of a shot but
# for shots=; $sets, $traces and $samples give its shape.
time_format() {
    local format=$1 shape=$2
    shift 2
    local words=("$@")
    stream=$scratch/$format.segd
    tape=$scratch/$format.tape
    one_shot=$scratch/$format.shot

    "$segdgen" "${words[@]}" shots=1 > "$one_shot"
    shots=$(copies_for "$(stat -c %s "$one_shot")")
    ((shots <= 9999)) || fail "$gib GiB of $format takes $shots shots; segdgen writes at most 9999"
    "$segdgen" "${words[@]}" shots="$shots" > "$stream"
    "$segdgen" "${words[@]}" shots="$shots" mode=tape > "$tape"
    stream_bytes=$(stat -c %s "$stream")
    tape_bytes=$(stat -c %s "$tape")

    # Memory and a check of the output, kept as the file of the output's size; these runs also warm the
    # cache for the timed ones.
    : > "$messages"
    output=$scratch/$format.records
    rss_shot=$(rss_of "$scratch/count" tape="$one_shot" use_stdio=1)
    rss_file=$(rss_of "$scratch/count" tape="$stream" use_stdio=1)
    "$varnock" tape="$stream" use_stdio=1 > "$output" 2>> "$messages"
    expected=$((shots * sets * traces * (240 + 4 * samples)))
    written=$(stat -c %s "$output")
    [[ $written == "$expected" ]] || fail "$format: $written bytes of trace records, not $expected"
    # A SEG-Y file: the same traces after 3600 bytes of file headers.
    written=$("$varnock" tape="$stream" use_stdio=1 segy=1 2>> "$messages" | wc -c)
    [[ $written == $((expected + 3600)) ]] || fail "$format: $written bytes of SEG-Y, not $((expected + 3600))"
    rss_pipe=$(cat "$stream" | rss_of "$scratch/count" tape=- use_stdio=1)
    case_cat_tape

    case_cat_output
    t_cat=() t_cat_out=() t_file=() t_segy=() t_pipe=() t_cat_pipe=() t_pipe_out=() t_cat_cat=() t_cat_tape=()
    t_block=() rss_block=0
    for ((run = 0; run < runs; ++run)); do
        time_case t_cat case_cat_stream
        time_case t_cat_out case_cat_output
        time_case t_file case_file
        time_case t_segy case_segy
        time_case t_pipe case_pipe
        time_case t_cat_pipe case_cat_pipe
        time_case t_pipe_out case_pipe_out
        time_case t_cat_cat case_cat_cat
        time_case t_cat_tape case_cat_tape
        time_case t_block case_block
        grep -q ' status=0$' "$scratch/replay" || fail "$format: block mode failed: $(cat "$scratch/replay")"
        rss=$(sed 's/.*max_rss_kib=\([0-9]*\).*/\1/' "$scratch/replay")
        if ((rss > rss_block)); then rss_block=$rss; fi
    done
    [[ ! -s $messages ]] || fail "$format: varnock wrote messages, e.g.: $(head -c 300 "$messages")"

    m_cat=$(median "${t_cat[@]}")
    m_cat_out=$(median "${t_cat_out[@]}")
    m_floor=$(larger "$m_cat" "$m_cat_out")
    m_file=$(median "${t_file[@]}")
    m_segy=$(median "${t_segy[@]}")
    m_cat_tape=$(median "${t_cat_tape[@]}")
    m_block=$(median "${t_block[@]}")
    median_file[$format]=$m_file median_segy[$format]=$m_segy median_block[$format]=$m_block
    shots_of[$format]=$shots
    echo
    echo "$format: $shots $shape of $((sets * traces)) traces x $samples samples;" \
        "$((stream_bytes / 1000000)) MB stream file, $((written / 1000000)) MB of records, $((tape_bytes / 1000000)) MB tape file"
    header_row
    row "cat FILE > /dev/null" "$stream_bytes" "$m_cat" "$m_cat" "$m_floor" ""
    row "cat OUTPUT > /dev/null (a file of the output's size)" "$stream_bytes" "$m_cat_out" "$m_cat" "$m_floor" ""
    row "varnock tape=FILE use_stdio=1 > /dev/null" "$stream_bytes" "$m_file" "$m_cat" "$m_floor" \
        "$(mib "$rss_file") (one shot: $(mib "$rss_shot"))"
    row "varnock tape=FILE use_stdio=1 segy=1 > /dev/null" "$stream_bytes" "$m_segy" "$m_cat" "$m_floor" ""
    row "cat FILE | varnock tape=- use_stdio=1 | cat" "$stream_bytes" "$(median "${t_pipe[@]}")" "$m_cat" "" \
        "$(mib "$rss_pipe"); x cat|cat|cat: $(ratio "${t_pipe[@]}" -- "${t_cat_pipe[@]}")"
    row "cat FILE | cat | cat > /dev/null" "$stream_bytes" "$(median "${t_cat_pipe[@]}")" "$m_cat" "" ""
    row "varnock tape=FILE use_stdio=1 | cat > /dev/null" "$stream_bytes" "$(median "${t_pipe_out[@]}")" \
        "$m_cat" "" "x cat|cat: $(ratio "${t_pipe_out[@]}" -- "${t_cat_cat[@]}")"
    row "cat FILE | cat > /dev/null" "$stream_bytes" "$(median "${t_cat_cat[@]}")" "$m_cat" "" ""
    row "cat TAPE > /dev/null" "$tape_bytes" "$m_cat_tape" "$m_cat_tape" "" ""
    row "tape_replay TAPE varnock (block mode)" "$tape_bytes" "$m_block" "$m_cat_tape" "" \
        "$(mib "$rss_block")"

    peak=$rss_block
    for rss in "$rss_file" "$rss_pipe"; do
        if [[ $rss != - ]] && ((rss > peak)); then peak=$rss; fi
    done
    summary+=("$(awk -v format="$format" -v file="$m_file" -v segy="$m_segy" -v cat_us="$m_cat" \
        -v floor="$m_floor" -v aim="$aim_floor" -v peak="$peak" -v limit="$aim_rss_kib" 'BEGIN {
            file /= floor; segy /= floor
            printf "  %s: file to /dev/null %.2fx floor, segy=1 %.2fx floor (aim %.1fx: %s), %.2fx cat; " \
                "peak RSS %.1f MiB (aim < 16 MiB: %s)\n", format, file, segy, aim,
                file <= aim && segy <= aim ? "met" : "missed", file * floor / cat_us, peak / 1024,
                peak < limit ? "met" : "missed"
        }')")
    rm -f "$stream" "$tape" "$one_shot" "$output"
}

for format in $formats; do
    read -r sets traces samples interval <<< "${geometry[$format]}"
    time_format "$format" shots format="$format" sets="$sets" traces="$traces" samples="$samples" \
        interval="$interval"
done

# Revision 3.1 records (no storage unit label, standard recording mode) of the twin's shape, each beside its
# twin (timed first when VARNOCK_BENCH_FORMATS leaves it out).
for format in $rev3_formats; do
    twin=${rev2_twin[$format]}
    read -r sets traces samples interval <<< "${geometry[$twin]}"
    [[ -n ${median_file[$twin]:-} ]] ||
        time_format "$twin" shots format="$twin" sets="$sets" traces="$traces" samples="$samples" \
            interval="$interval"
    time_format "rev3-$format" "Revision 3.1 records" revision=3.1 format="$format" sets="$sets" \
        traces="$traces" samples="$samples" interval_us=$((interval * 1000 / 16))
    summary+=("$(awk -v format="$format" -v twin="$twin" -v file="${median_file[rev3-$format]}" \
        -v segy="${median_segy[rev3-$format]}" -v block="${median_block[rev3-$format]}" \
        -v twin_file="${median_file[$twin]}" -v twin_segy="${median_segy[$twin]}" \
        -v twin_block="${median_block[$twin]}" -v shots="${shots_of[rev3-$format]}" \
        -v twin_shots="${shots_of[$twin]}" 'BEGIN {
            per = twin_shots / shots  # the doubles: the same input size holds half the shots
            printf "  Revision 3.1 %s over Revision 2 %s, time a shot: file to /dev/null %.2fx, segy=1 %.2fx, " \
                "block mode %.2fx\n", format, twin, per * file / twin_file, per * segy / twin_segy,
                per * block / twin_block
        }')")
done

# ---- Inputs with messages ------------------------------------------------------------------------------

case_msg_null() { "$varnock" tape="$stream" use_stdio=1 > /dev/null 2> /dev/null; }
case_msg_file() { "$varnock" tape="$stream" use_stdio=1 > /dev/null 2> "$scratch/messages.log"; }
case_msg_pipe() { "$varnock" tape="$stream" use_stdio=1 2> /dev/null | cat > /dev/null; }
# SEG-Y of the same input: every trace's attributes decoded and placed by the default map.
case_msg_segy() { "$varnock" tape="$stream" use_stdio=1 segy=1 > /dev/null 2> /dev/null; }

# Times the file $stream, made of copies of one piece ($1) whose records are $2 bytes long; $3 names it, and
# $4 and $5 are the aims (x floor) with standard error to /dev/null and to a file.
time_messages() {
    local piece=$1 piece_records=$2 label=$3 copies
    copies=$(stat -c %s "$stream")
    copies=$((copies / $(stat -c %s "$piece")))
    output=$scratch/messages.records
    local rss
    rss=$(rss_of "$scratch/count" tape="$stream" use_stdio=1)
    "$varnock" tape="$stream" use_stdio=1 > "$output" 2> /dev/null
    [[ $(stat -c %s "$output") == $((copies * piece_records)) ]] ||
        fail "$label: $(stat -c %s "$output") bytes of trace records, not $((copies * piece_records))"
    case_cat_output
    t_cat=() t_cat_out=() t_null=() t_file=() t_pipe=() t_cat_cat=() t_segy=()
    for ((run = 0; run < runs; ++run)); do
        time_case t_cat case_cat_stream
        time_case t_cat_out case_cat_output
        time_case t_null case_msg_null
        time_case t_segy case_msg_segy
        # Each run logs to a new file: the shell's truncation of the last run's log (75 MB for the real
        # node recording) would take half of cat's time, and is no cost of the conversion.
        rm -f "$scratch/messages.log"
        time_case t_file case_msg_file
        time_case t_pipe case_msg_pipe
        time_case t_cat_cat case_cat_cat
    done
    local bytes m_cat m_floor m_cat_cat
    bytes=$(stat -c %s "$stream")
    m_cat=$(median "${t_cat[@]}")
    m_floor=$(larger "$m_cat" "$(median "${t_cat_out[@]}")")
    m_cat_cat=$(median "${t_cat_cat[@]}")
    echo
    echo "$label: $((bytes / 1000000)) MB, $(wc -l < "$scratch/messages.log") lines on standard error"
    header_row
    row "cat FILE > /dev/null" "$bytes" "$m_cat" "$m_cat" "$m_floor" ""
    row "cat OUTPUT > /dev/null (a file of the output's size)" "$bytes" "$(median "${t_cat_out[@]}")" "$m_cat" \
        "$m_floor" ""
    row "varnock tape=FILE use_stdio=1 2> /dev/null" "$bytes" "$(median "${t_null[@]}")" "$m_cat" "$m_floor" \
        "$(mib "$rss")"
    row "varnock tape=FILE use_stdio=1 2> LOG" "$bytes" "$(median "${t_file[@]}")" "$m_cat" "$m_floor" ""
    row "varnock tape=FILE use_stdio=1 segy=1 2> /dev/null" "$bytes" "$(median "${t_segy[@]}")" "$m_cat" \
        "$m_floor" ""
    row "cat FILE | cat > /dev/null" "$bytes" "$m_cat_cat" "$m_cat" "" ""
    row "varnock tape=FILE use_stdio=1 | cat > /dev/null" "$bytes" "$(median "${t_pipe[@]}")" "$m_cat" "" \
        "x cat|cat: $(ratio "${t_pipe[@]}" -- "${t_cat_cat[@]}")"
    summary+=("$(awk -v label="$label" -v null="$(median "${t_null[@]}")" -v file="$(median "${t_file[@]}")" \
        -v cat_us="$m_cat" -v floor="$m_floor" -v aim_null="$4" -v aim_file="$5" 'BEGIN {
            printf "  %s: 2> /dev/null %.2fx floor (aim %.1fx: %s), 2> LOG %.2fx floor (aim %.1fx: %s); " \
                "%.2fx and %.2fx cat\n", label, null / floor, aim_null, null <= aim_null * floor ? "met" : "missed",
                file / floor, aim_file, file <= aim_file * floor ? "met" : "missed", null / cat_us, file / cat_us
        }')")
    rm -f "$stream" "$output" "$scratch/messages.log"
}

# Concatenates copies of $1 into $stream up to the size asked for.
concatenate() {
    local copies
    copies=$(copies_for "$(stat -c %s "$1")")
    for ((k = 0; k < copies; ++k)); do cat "$1"; done > "$stream"
}

samples_dir=${VARNOCK_BENCH_SAMPLES:-$source_dir/../shared/samples}
real_node=$samples_dir/453005811.2.2022.05.02.05.00.00.000.Z.segd
stream=$scratch/messages.segd
if [[ -r $real_node ]]; then
    "$varnock" tape="$real_node" use_stdio=1 2> /dev/null | wc -c > "$scratch/count"
    concatenate "$real_node"
    time_messages "$real_node" "$(cat "$scratch/count")" "real node recording (7 extensions a trace)" \
        "$aim_floor" "$aim_floor_log"
else
    echo
    echo "real node recording: skipped ($real_node is absent)"
fi

one_shot=$scratch/extension.shot
extension_words=(format=8058 sets=4 traces=240 samples=4001 interval=16 extensions=1)
"$segdgen" "${extension_words[@]}" shots=1 > "$one_shot"
concatenate "$one_shot"
time_messages "$one_shot" $((4 * 240 * (240 + 4 * 4001))) "8058 with one extension a trace" "$aim_floor" \
    "$aim_floor_log"
rm -f "$one_shot"

# ---- Many small files ------------------------------------------------------------------------------------

small_files=()
if [[ -d $samples_dir ]]; then
    for file in "$samples_dir"/*; do
        [[ ${file,,} == *.segd || ${file,,} == *.fcnt ]] && small_files+=("$file")
    done
fi
case_small_cat() {
    for ((pass = 0; pass < passes; ++pass)); do
        for file in "${small_files[@]}"; do cat "$file" > /dev/null; done
    done
}
case_small_varnock() {
    for ((pass = 0; pass < passes; ++pass)); do
        for file in "${small_files[@]}"; do "$varnock" tape="$file" use_stdio=1 > /dev/null 2> /dev/null; done
    done
}
echo
if ((${#small_files[@]})); then
    small_bytes=$(cat "${small_files[@]}" | wc -c)
    runs_small=$((passes * ${#small_files[@]}))
    t_cat=() t_small=()
    for ((run = 0; run < runs; ++run)); do
        time_case t_cat case_small_cat
        time_case t_small case_small_varnock
    done
    m_cat=$(median "${t_cat[@]}")
    m_small=$(median "${t_small[@]}")
    echo "small files: the ${#small_files[@]} recorder files of $samples_dir ($((small_bytes / 1000)) kB)," \
        "$passes passes, one process a file"
    echo "  case                                                  ms/file    x cat"
    awk -v n="$runs_small" -v us="$m_cat" 'BEGIN {printf "  %-50s %9.3f %8.2f\n", "cat FILE > /dev/null", us / n / 1000, 1}'
    awk -v n="$runs_small" -v us="$m_small" -v cat_us="$m_cat" 'BEGIN {
        printf "  %-50s %9.3f %8.2f\n", "varnock tape=FILE use_stdio=1 > /dev/null 2> /dev/null", us / n / 1000, us / cat_us
    }'
    summary+=("$(awk -v us="$m_small" -v cat_us="$m_cat" -v aim="$aim_small" 'BEGIN {
        printf "  small files: %.2fx cat a file (aim %.1fx: %s)\n", us / cat_us, aim, us <= aim * cat_us ? "met" : "missed"
    }')")
else
    echo "small files: skipped (no recorder files in $samples_dir)"
fi

echo
echo "aims"
printf '%s\n' "${summary[@]}"
