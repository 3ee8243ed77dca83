#!/usr/bin/env bash
# shellcheck disable=SC2034 # runs and the command arrays are read by lib.sh's timing
# The python plug-in beside importlib.metadata on a generated tree (see bench/README.md).
#
#   bench/python.sh [--count N] [--runs R] [--build DIR]
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

count=3000
runs=5
build="$BENCH_DIR/../build"
while [[ $# -gt 0 ]]; do
    case $1 in
        --count) count=$2; shift 2 ;;
        --runs) runs=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        *) bench_fail "unknown option $1" ;;
    esac
done
[[ -x $build/ravlon && -f $build/plugins/libpythondist.so ]] || bench_fail "build $build first"

work=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-bench-python.XXXXXX")
trap 'rm -rf "$work"' EXIT
python3 "$BENCH_DIR/gen_python_tree.py" --count "$count" --out "$work/root"
folder=/usr/lib/python3/dist-packages

appdir=$work/app
bench_make_appdir "$build" "$appdir" libpythondist.so
fields=(Name Version Summary License Requires-Python location installer purl graph:Requires)
columns=
for i in "${!fields[@]}"; do
    columns+="<Column name=\"C$i\" id=\"$((i + 1))\" infoName=\"${fields[$i]}\" isKey=\"false\" type=\"String(64)\" value=\"\"/>"
done
cat >"$appdir/bench.xml" <<XML
<Ravlon><Plugins><Plugin name="python" version="1"><Attribute name="root" value="$work/root"/></Plugin></Plugins>
<DataProviders><DataProvider platform="*" name="Python" listOperand="python.packages" infoOperand="python.field" type="" failOnError="true"/></DataProviders>
<Pif><TableGroup><Table name="PythonPackages" version="1" id="1" class="c"><Columns>$columns</Columns>
<DataProviderLinks><DataProviderLink name="Python"/></DataProviderLinks></Table></TableGroup></Pif></Ravlon>
XML

reference=(python3 -c '
import sys, importlib.metadata as m
out = []
for d in m.distributions(path=[sys.argv[1]]):
    md = d.metadata
    out.append("\t".join(str(v) for v in (md["Name"], md["Version"], md["Summary"], md["License"],
        md["Requires-Python"], d.locate_file(""), d.read_text("INSTALLER"), d.requires)))
sys.stdout.write("\n".join(out))
' "$work/root$folder")
scan=("$appdir/ravlon" -p)

rows=$("$appdir/ravlon" -p | grep -c '^[0-9]*,')
[[ $rows -eq $count ]] || bench_fail "ravlon listed $rows distributions, not $count"

bench_rounds reference scan
awk -v n="$count" -v p="$(median "$work/reference" 1)" -v r="$(median "$work/scan" 1)" 'BEGIN {
    printf "%d distributions, medians of the runs\n", n
    printf "importlib.metadata  %8.1f ms\n", p
    printf "ravlon (python)     %8.1f ms   %.2fx\n", r, r / p
    printf "target <= 1.00x: %s\n", r <= p ? "met" : "NOT met"
}'
