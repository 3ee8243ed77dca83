# shellcheck shell=bash disable=SC2016,SC2034
# Shared by the benchmarks: the compared format, the private application directory and the
# timing.

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The six columns of bench.xml.in, in the same order.
BENCH_FORMAT='${Package}\t${Version}\t${Architecture}\t${Installed-Size}\t${Maintainer}\t${Status}\n'

# Fields of the default configuration's Software table.
DEFAULT_SCAN_FORMAT='${binary:Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}\t${Section}\t${Priority}\t${Installed-Size}\t${Maintainer}\t${Homepage}\t${binary:Synopsis}\t${db:Status-Status}\t${db-fsys:Last-Modified}\n'

bench_fail() {
    echo "${0##*/}: $*" >&2
    exit 1
}

# bench_make_appdir BUILD APPDIR [PLUGIN...]: ravlon, its libraries and the plug-in files named
# (default: libdpkg.so) only, with the plug-ins' backends/, tracing off.
bench_make_appdir() {
    local build=$1 appdir=$2 plugin
    shift 2
    [ $# -gt 0 ] || set -- libdpkg.so
    mkdir -p "$appdir/plugins" || return 1
    cp "$build/ravlon" "$appdir/" || return 1
    cp -r "$build/lib" "$appdir/" || return 1
    for plugin in "$@"; do
        cp "$build/plugins/$plugin" "$appdir/plugins/" || return 1
    done
    # The plug-ins' heavy halves, which they load only when they have something to read.
    cp -r "$build/plugins/backends" "$appdir/plugins/" || return 1
    printf 'config_dir=%s\ndalvex.default_config_file=bench.xml\ndalvex.changepriority=0\n' \
        "$appdir" >"$appdir/Qor.properties" || return 1
    printf 'trace.level=0\n' >"$appdir/QorTrace.properties"
}

# bench_configure APPDIR ADMINDIR [TEMPLATE]: points the application directory's configuration
# (bench.xml.in unless TEMPLATE is given) at ADMINDIR.
bench_configure() {
    local appdir=$1 admindir=$2 source=${3:-$BENCH_DIR/bench.xml.in}
    admindir=${admindir//&/"&amp;"}
    admindir=${admindir//</"&lt;"}
    admindir=${admindir//\"/"&quot;"}
    local template
    template=$(<"$source") || return 1
    printf '%s\n' "${template//@ADMINDIR@/"$admindir"}" >"$appdir/bench.xml"
}

# The timing below needs $work (a scratch directory) and $runs.

# measure NAME: one timed run of the command in the array NAME, stdout discarded; appends
# "wall_ms rss_kib" to $work/NAME. Wall time comes from the shell clock (microseconds) around GNU
# time, whose 10 ms resolution is too coarse for the small sizes; the peak RSS is GNU time's.
measure() {
    local -n command=$1
    local start end rss
    start=$EPOCHREALTIME
    if ! /usr/bin/time -f '%e %M' -o "$work/time" "${command[@]}" >/dev/null 2>"$work/stderr"; then
        echo "${0##*/}: command failed: ${command[*]}" >&2
        cat "$work/stderr" "$work/time" >&2
        exit 1
    fi
    end=$EPOCHREALTIME
    rss=$(tail -n 1 "$work/time" | cut -d' ' -f2)
    local micros=$((${end/./} - ${start/./}))
    echo "$((micros / 1000)).$((micros % 1000 / 100)) $rss" >>"$work/$1"
}

# median FILE COLUMN
median() {
    cut -d' ' -f"$2" "$1" | sort -n | awk '{ v[NR] = $1 } END {
        if (NR % 2) print v[(NR + 1) / 2]; else printf "%.1f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# bench_rounds NAME...: each NAME is an array holding a command. One warm-up round, then $runs
# rounds that run the commands in turn; $work/NAME holds each timed run of NAME.
bench_rounds() {
    local round name
    for ((round = 0; round <= runs; round++)); do
        [ $round -le 1 ] && for name in "$@"; do rm -f "$work/$name"; done
        for name in "$@"; do measure "$name"; done
    done
}

# run_set LABEL COUNT NAME...: bench_rounds of the NAMEs, the first the reference; prints one line
# per command.
run_set() {
    local label=$1 count=$2 name
    shift 2
    bench_rounds "$@"
    local base_wall base_rss
    base_wall=$(median "$work/$1" 1)
    base_rss=$(median "$work/$1" 2)
    for name in "$@"; do
        awk -v label="$label" -v name="${name//_/-}" -v n="$count" -v reference="$1" \
            -v self="$name" -v w="$(median "$work/$name" 1)" -v r="$(median "$work/$name" 2)" \
            -v bw="$base_wall" -v br="$base_rss" 'BEGIN {
            ratio_w = self == reference ? "" : sprintf("%.2f", w / bw)
            ratio_r = self == reference ? "" : sprintf("%.2f", r / br)
            printf "%-10s %-18s %9d %10.1f %10d %10.2f %8s %8s\n", label, name, n, w, r,
                   w * 1000 / n, ratio_w, ratio_r }'
    done | tee -a "$work/summary"
}

header() {
    printf "%-10s %-18s %9s %10s %10s %10s %8s %8s\n" "set" "command" "packages" "wall ms" \
        "RSS KiB" "us/pkg" "wall x" "RSS x"
}

# pif_rows: PIF report on stdin to tab-separated rows without the row number, escapes undone.
pif_rows() {
    python3 -c '
import sys
for line in sys.stdin.buffer.read().decode("utf-8").split("\n")[1:]:
    if not line or line.startswith("*"):
        continue
    fields, value, escaped = [], [], False
    for char in line:
        if escaped:
            value.append(char)
            escaped = False
        elif char == "\\":
            escaped = True
        elif char == ",":
            fields.append("".join(value))
            value = []
        else:
            value.append(char)
    fields.append("".join(value))
    sys.stdout.buffer.write(("\t".join(fields[1:]) + "\n").encode("utf-8"))
'
}

# bench_time_runs NAME COMMAND...: bench_rounds of the one command, its runs in $work/NAME;
# prints the medians "wall_ms rss_kib" in whole numbers.
bench_time_runs() {
    local name=$1
    shift
    local -a timed=("$@")
    bench_rounds timed
    mv "$work/timed" "$work/$name"
    printf '%d %d\n' "$(median "$work/$name" 1 | cut -d. -f1)" \
        "$(median "$work/$name" 2 | cut -d. -f1)"
}
