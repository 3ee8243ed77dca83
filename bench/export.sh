#!/bin/bash
# Export benchmark: the scan that writes an XML report of N packages against ravlon-export
# turning that report into each format; exporting should take less time than scanning.
set -u -o pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# export.sh [BUILD [COUNT [RUNS]]]: the build directory (default: the repository's build), the
# packages of the generated admin directory (default 100000) and the timed runs (default 5).
build=${1:-$BENCH_DIR/../build}
count=${2:-100000}
runs=${3:-5}
for n in $count $runs; do
    [[ $n =~ ^[0-9]+$ && $n -gt 0 ]] || bench_fail "not a positive number: $n"
done
build=$(cd "$build" 2>/dev/null && pwd) || bench_fail "no build directory: $build"
for needed in ravlon ravlon-export plugins/libdpkg.so; do
    [ -e "$build/$needed" ] || bench_fail "$build/$needed not found; build it first"
done
[ -x /usr/bin/time ] || bench_fail "GNU time (/usr/bin/time) is required"

export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-export-bench.XXXXXX") || bench_fail "no temp dir"
trap 'rm -rf "$work"' EXIT
appdir=$work/app
bench_make_appdir "$build" "$appdir" || bench_fail "cannot set up $appdir"
cp "$build/ravlon-export" "$appdir/"
python3 "$BENCH_DIR/gen_admindir.py" --count "$count" --out "$work/admin" ||
    bench_fail "generator failed"
template=$(<"$BENCH_DIR/export.xml.in") || bench_fail "no export.xml.in"
printf '%s\n' "${template//@ADMINDIR@/"$work/admin"}" >"$appdir/bench.xml"
report=$work/report.xml
"$appdir/ravlon" -o "$report" || bench_fail "the scan failed"


# row LABEL WALL_MS RSS_KIB: one line of the table, with the time per row and the ratio to the scan.
row() {
    awk -v label="$1" -v ms="$2" -v rss="$3" -v n="$count" -v scan="${scan_ms:-}" 'BEGIN {
        printf "%-28s %10d %10d %10.2f %8s\n", label, ms, rss, ms * 1000 / n,
               scan == "" ? "" : sprintf("%.2f", ms / scan) }'
}

printf 'ravlon-export benchmark: %d packages (report %d MB), %d runs (medians), build %s\n' \
    "$count" "$(($(stat -c %s "$report") / 1000000))" "$runs" "$build"
printf '%-28s %10s %10s %10s %8s\n' command "wall ms" "RSS KiB" "us/row" "x scan"
read -r ms rss < <(bench_time_runs scan "$appdir/ravlon")
row "ravlon (the XML scan)" "$ms" "$rss"
scan_ms=$ms
for format in jsonl json csv cyclonedx spdx; do
    read -r ms rss < <(bench_time_runs "$format" "$appdir/ravlon-export" -f "$format" "$report")
    row "ravlon-export -f $format" "$ms" "$rss"
done
cp "$report" "$work/same.xml"
read -r ms rss < <(bench_time_runs diff bash -c '"$0" diff "$1" "$2"; [ $? -le 1 ]' \
    "$appdir/ravlon-export" "$report" "$work/same.xml")
row "ravlon-export diff" "$ms" "$rss"
