#!/bin/bash
# Diff benchmark: ravlon-export diff on two reports of N rows in the same key order (the merge)
# and, at the smallest N, with the newer one on standard input (the hash way); the merge's
# memory should not grow with the rows.
set -u -o pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    cat <<EOF2
usage: ${0##*/} [--rows "N ..."] [--runs R] [--build DIR]
  --rows    rows of each report, space or comma separated (default: 100000 1000000)
  --runs    timed runs of each command (default: 3)
  --build   ravlon build directory (default: the repository's build)
EOF2
}

rows="100000 1000000"
runs=3
build="$BENCH_DIR/../build"
while [ $# -gt 0 ]; do
    case $1 in
        --rows) rows=${2:-}; shift 2 || bench_fail "--rows needs a value" ;;
        --runs) runs=${2:-}; shift 2 || bench_fail "--runs needs a value" ;;
        --build) build=${2:-}; shift 2 || bench_fail "--build needs a value" ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 1 ;;
    esac
done
rows=${rows//,/ }
for n in $rows $runs; do
    [[ $n =~ ^[0-9]+$ && $n -gt 0 ]] || bench_fail "not a positive number: $n"
done
build=$(cd "$build" 2>/dev/null && pwd) || bench_fail "no build directory: $build"
[ -x "$build/ravlon-export" ] || bench_fail "$build/ravlon-export not found; build it first"
[ -x /usr/bin/time ] || bench_fail "GNU time (/usr/bin/time) is required"

export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-diff-bench.XXXXXX") || bench_fail "no temp dir"
trap 'rm -rf "$work"' EXIT

# report ROWS CHANGED: a report like the Software table's, sorted by name; the changed one
# lacks every 1,000th row, has a row more after every 1,000th and a new version in every 100th.
report() {
    python3 - "$1" "$2" <<'PYTHON'
import sys
rows, changed = int(sys.argv[1]), sys.argv[2] == "1"
out = sys.stdout
out.write('<?xml version="1.0" encoding="UTF-8"?>\n<VelbrinQorRegistryScan>\n')
row = ('<Software version="1.0"><Name isKey="true">%s</Name><Version>%s</Version>'
       "<Architecture>amd64</Architecture><Section>libs</Section>"
       "<Maintainer>Team &lt;team@example.org&gt;</Maintainer><Status>installed</Status>"
       "</Software>\n")
for i in range(rows):
    if changed and i % 1000 == 500:
        continue
    out.write(row % ("p%07d" % i, ("2.%d" if changed and i % 100 == 7 else "1.%d") % i))
    if changed and i % 1000 == 900:
        out.write(row % ("p%07d-new" % i, "0.1"))
out.write("</VelbrinQorRegistryScan>\n")
PYTHON
}

printf 'ravlon-export diff benchmark: %d runs (medians), build %s\n' "$runs" "$build"
printf '%-10s %-18s %9s %10s %10s %10s\n' set command rows "wall ms" "RSS KiB" "us/row"
smallest=
for n in $rows; do
    report "$n" 0 >"$work/old.xml" || bench_fail "cannot write the report"
    report "$n" 1 >"$work/new.xml" || bench_fail "cannot write the report"
    # Exit 1 (the reports differ) is what is expected.
    read -r ms rss < <(bench_time_runs "merge-$n" bash -c '"$0" diff "$1" "$2"; [ $? -eq 1 ]' \
        "$build/ravlon-export" "$work/old.xml" "$work/new.xml")
    [ -n "${rss:-}" ] || bench_fail "ravlon-export diff failed on $n rows"
    printf '%-10s %-18s %9d %10d %10d %10.2f\n' diff merge "$n" "$ms" "$rss" \
        "$(echo "$ms * 1000 / $n" | bc -l)"
    if [ -z "$smallest" ]; then
        smallest=$n
        read -r ms rss < <(bench_time_runs "hash-$n" bash -c \
            '"$0" diff "$1" - <"$2"; [ $? -eq 1 ]' "$build/ravlon-export" "$work/old.xml" \
            "$work/new.xml")
        [ -n "${rss:-}" ] || bench_fail "ravlon-export diff failed on $n rows from standard input"
        printf '%-10s %-18s %9d %10d %10d %10.2f\n' diff hash "$n" "$ms" "$rss" \
            "$(echo "$ms * 1000 / $n" | bc -l)"
    fi
done
