#!/bin/bash
# Quick agreement check: ravlon's PIF rows and dpkg-query's rows for the benchmark's configuration
# on a generated admin directory of 1,000 packages. Exit 0 on agreement, 1 with a diff otherwise,
# 77 (skipped) when ravlon or the dpkg plug-in has not been built.
set -u -o pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

build=${1:-$BENCH_DIR/../build}
count=${2:-1000}
for needed in "$build/ravlon" "$build/plugins/libdpkg.so"; do
    if [ ! -e "$needed" ]; then
        echo "skipped: $needed has not been built"
        exit 77
    fi
done
for tool in dpkg-query python3; do
    if ! command -v $tool >/dev/null; then
        echo "skipped: $tool is not installed"
        exit 77
    fi
done

export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-smoke.XXXXXX") || bench_fail "cannot create a temp dir"
trap 'rm -rf "$work"' EXIT

python3 "$BENCH_DIR/gen_admindir.py" --count "$count" --out "$work/admin" ||
    bench_fail "generator failed"
bench_make_appdir "$build" "$work/app" || bench_fail "cannot set up the application directory"
bench_configure "$work/app" "$work/admin" || bench_fail "cannot write the configuration"

dpkg-query --admindir="$work/admin" -W -f="$BENCH_FORMAT" >"$work/expected" ||
    bench_fail "dpkg-query failed"
"$work/app/ravlon" -p -o "$work/report.pif" || bench_fail "ravlon -p failed with exit code $?"
pif_rows <"$work/report.pif" >"$work/actual" || bench_fail "cannot read the PIF report"

# The generator writes the status file sorted by name, the order dpkg-query prints, so the rows
# must agree line by line, order included.
if ! diff -u "$work/expected" "$work/actual" >"$work/diff"; then
    echo "ravlon's PIF rows differ from dpkg-query's (- dpkg-query, + ravlon):"
    head -n 60 "$work/diff"
    exit 1
fi
[ "$(wc -l <"$work/expected")" -eq "$count" ] ||
    bench_fail "dpkg-query listed $(wc -l <"$work/expected") of $count packages"
echo "ravlon and dpkg-query agree on $count packages"
