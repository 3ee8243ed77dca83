#!/bin/bash
# Flatpak benchmark: ravlon's flatpak plug-in against `flatpak list` on one system installation
# of N application deployments (copies of one that flatpak installed), the same columns each.
set -u -o pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# flatpak.sh [BUILD [COUNT [RUNS]]]: the build directory (default: the repository's build), the
# deployments (default 3000) and the timed runs (default 5).
build=${1:-$BENCH_DIR/../build}
count=${2:-3000}
runs=${3:-5}
for n in $count $runs; do
    [[ $n =~ ^[0-9]+$ && $n -gt 0 ]] || bench_fail "not a positive number: $n"
done
build=$(cd "$build" 2>/dev/null && pwd) || bench_fail "no build directory: $build"
[ -e "$build/plugins/libflatpakapps.so" ] || bench_fail "$build/plugins/libflatpakapps.so not found"
command -v flatpak >/dev/null || bench_fail "flatpak is required (setup.sh installs it)"
[ -x /usr/bin/time ] || bench_fail "GNU time (/usr/bin/time) is required"

export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-flatpak-bench.XXXXXX") || bench_fail "no temp dir"
trap 'rm -rf "$work"' EXIT
sh "$BENCH_DIR/../tests/flatpak/make_installations.sh" "$work/made" >/dev/null 2>&1 ||
    bench_fail "cannot make the installation"
system=$work/made/root/var/lib/flatpak
for ((i = 0; i < count; i++)); do
    cp -a "$system/app/org.test.Hello" "$system/app/org.test.Generated$i"
done

appdir=$work/app
bench_make_appdir "$build" "$appdir" libflatpakapps.so || bench_fail "cannot set up $appdir"
columns=""
id=1
for field in id branch arch origin commit installed_size name version summary runtime; do
    columns+="<Column name=\"C$id\" id=\"$id\" infoName=\"$field\" isKey=\"false\" type=\"String(64)\" value=\"\"/>"
    id=$((id + 1))
done
cat >"$appdir/bench.xml" <<XML
<?xml version="1.0" encoding="UTF-8"?>
<Ravlon>
  <Plugins><Plugin name="flatpak" version="1.0"><Attribute name="root" value="$work/made/root"/></Plugin></Plugins>
  <DataProviders>
    <DataProvider platform="*" name="F" listOperand="flatpak.packages" infoOperand="flatpak.field" type="" failOnError="true"/>
  </DataProviders>
  <Pif><TableGroup><Table name="F" version="1.0" id="1" class="ravlon|F|1.0">
    <Columns>$columns</Columns>
    <DataProviderLinks><DataProviderLink name="F"/></DataProviderLinks>
  </Table></TableGroup></Pif>
</Ravlon>
XML
export FLATPAK_SYSTEM_DIR=$system FLATPAK_CONFIG_DIR=$work/made/config HOME=$work/made/home
rows=$("$appdir/ravlon" -p | tail -n +2 | grep -c '^[0-9]') || bench_fail "the scan failed"
listed=$(flatpak list --system --columns=application | wc -l)
[ "$rows" -eq "$listed" ] || bench_fail "ravlon has $rows rows, flatpak list $listed"


printf 'flatpak benchmark: %d deployments, %d runs (medians)\n' "$listed" "$runs"
printf '%-40s %10s %10s\n' command "wall ms" "RSS KiB"
read -r list_ms list_rss < <(bench_time_runs list flatpak list --system \
    --columns=application,branch,arch,origin,active,size,name,version,description,runtime)
printf '%-40s %10d %10d\n' "flatpak list" "$list_ms" "$list_rss"
read -r ms rss < <(bench_time_runs ravlon "$appdir/ravlon" -p)
printf '%-40s %10d %10d\n' "ravlon -p (flatpak plug-in)" "$ms" "$rss"
awk -v a="$ms" -v b="$list_ms" -v c="$rss" -v d="$list_rss" \
    'BEGIN { printf "ratio wall %.2f, RSS %.2f\n", a / b, c / d }'
