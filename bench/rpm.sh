#!/bin/bash
# shellcheck disable=SC2034 # the command arrays are read through run_set's namerefs
# The rpm plug-in beside `rpm -qa --queryformat` with the same tags, on a generated database of N
# packages (made once by gen_rpmdb.sh and kept in the build tree): signed, with the key imported,
# as on a distribution's machine, or with --unsigned not. Before timing, the PIF report's rows
# must equal rpm's lines. --check only checks that.
set -u -o pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    cat <<EOF
usage: ${0##*/} [--count N] [--runs R] [--build DIR] [--unsigned] [--check]
  --count   packages in the generated database (default: 10000)
  --runs    timed runs of each command (default: 5)
  --build   ravlon build directory (default: the repository's build)
  --unsigned  a database of unsigned packages, without a key
  --check   compare the reports with rpm's output, time nothing
EOF
}

count=10000
runs=5
build="$BENCH_DIR/../build"
check_only=false
signing=""
while [ $# -gt 0 ]; do
    case $1 in
        --count) count=${2:-}; shift 2 || bench_fail "--count needs a value" ;;
        --runs) runs=${2:-}; shift 2 || bench_fail "--runs needs a value" ;;
        --build) build=${2:-}; shift 2 || bench_fail "--build needs a value" ;;
        --check) check_only=true; shift ;;
        --unsigned) signing=unsigned; shift ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 1 ;;
    esac
done
for n in $count $runs; do
    [[ $n =~ ^[0-9]+$ && $n -gt 0 ]] || bench_fail "not a positive number: $n"
done
build=$(cd "$build" 2>/dev/null && pwd) || bench_fail "no build directory: $build"
for needed in "$build/ravlon" "$build/plugins/librpmdb.so"; do
    [ -e "$needed" ] || bench_fail "$needed not found; build it first"
done
for tool in rpm rpmbuild python3 /usr/bin/time; do
    command -v $tool >/dev/null || bench_fail "$tool is required"
done

export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-bench-rpm.XXXXXX") || bench_fail "cannot create a temp dir"
trap 'rm -rf "$work"' EXIT

database=$build/bench-rpm/$count${signing:+-$signing}
"$BENCH_DIR/gen_rpmdb.sh" "$count" "$database" $signing || bench_fail "cannot generate the database"
root=$database/root

# The shipped table's tags, for rpm and for a one-table configuration of the same columns.
tags=(NAME VERSION RELEASE EPOCH ARCH SUMMARY LICENSE VENDOR URL INSTALLTIME SIZE SOURCERPM)
format=$(printf '%%{%s}\\t' "${tags[@]}")
format="${format%\\t}\\n"
columns=""
for i in "${!tags[@]}"; do
    columns+="<Column name=\"C$i\" id=\"$((i + 1))\" infoName=\"${tags[$i]}\"/>"
done
table="<TableGroup><Table name=\"RpmSoftware\" version=\"1\" id=\"1\" class=\"bench\">
<Columns>$columns</Columns>
<DataProviderLinks><DataProviderLink name=\"rpm\"/></DataProviderLinks></Table></TableGroup>"

appdir=$work/app
bench_make_appdir "$build" "$appdir" librpmdb.so || bench_fail "cannot set up $appdir"
cat >"$appdir/bench.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Configuration>
  <Plugins><Plugin name="rpm" version="1">
    <Attribute name="root" value="$root"/><Attribute name="dbpath" value="/var/lib/rpm"/>
  </Plugin></Plugins>
  <DataProviders>
    <DataProvider platform="*" name="rpm" listOperand="rpm.packages" infoOperand="rpm.field"
                  failOnError="true"/>
  </DataProviders>
  <Xml>$table</Xml>
  <Pif>$table</Pif>
</Configuration>
XML

rpm_qa=(rpm -qa --root "$root" --dbpath /var/lib/rpm --queryformat "$format")
ravlon_xml=("$appdir/ravlon")
ravlon_pif=("$appdir/ravlon" -p)

"${rpm_qa[@]}" >"$work/expected" || bench_fail "rpm -qa failed"
"${ravlon_pif[@]}" -o "$work/report.pif" || bench_fail "ravlon -p failed with exit code $?"
pif_rows <"$work/report.pif" >"$work/actual" || bench_fail "cannot read the PIF report"
if ! diff -u "$work/expected" "$work/actual" >"$work/diff"; then
    echo "ravlon's PIF rows differ from rpm's (- rpm, + ravlon):"
    head -n 60 "$work/diff"
    exit 1
fi
# The signing key's gpg-pubkey header is one more.
listed=$(wc -l <"$work/expected")
[ "$listed" -eq "$count" ] || [ "$listed" -eq $((count + 1)) -a -z "$signing" ] ||
    bench_fail "rpm listed $listed headers for $count packages"
echo "ravlon and rpm -qa agree on $listed headers"
$check_only && exit 0

echo "rpm benchmark: ${signing:-signed} packages, $runs runs per command (medians), build $build"
echo "ratios (x) are ravlon / rpm -qa of the same database"
header
run_set "${signing:-signed}" "$count" rpm_qa ravlon_xml ravlon_pif
echo
echo "targets"
awk '$2 != "rpm-qa" { printf "  %s: wall %.2fx rpm -qa (<= 1.00 %s), RSS %.2fx (<= 2.00 %s)\n",
                      $2, $7, ($7 <= 1 ? "met" : "NOT met"), $8, ($8 <= 2 ? "met" : "NOT met") }' \
    "$work/summary"
