#!/bin/bash
# shellcheck disable=SC2034 # the command arrays are read through run_set's namerefs
# Side-by-side benchmark: ravlon against dpkg-query on synthetic admin directories of N packages,
# then the default scan of this machine against dpkg-query with the same package fields.
set -u -o pipefail

source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

usage() {
    cat <<EOF
usage: ${0##*/} [--sizes "N ..."] [--runs R] [--build DIR] [--seed S] [--diff-rows "N ..."]
       [--instructions]
  --sizes   package counts, space or comma separated (default: 1000 10000 100000)
  --diff-rows  rows of the reports that ravlon-export diff compares (default: 100000 1000000)
  --runs    timed runs of each command per size (default: 5)
  --build   ravlon build directory (default: the repository's build)
  --seed    generator seed (default: 1)
  --instructions  also count the instructions of each run of this machine once (callgrind)
EOF
}

sizes="1000 10000 100000"
runs=5
build="$BENCH_DIR/../build"
seed=1
diff_rows="100000 1000000"
instructions=no
while [ $# -gt 0 ]; do
    case $1 in
        --sizes) sizes=${2:-}; shift 2 || bench_fail "--sizes needs a value" ;;
        --runs) runs=${2:-}; shift 2 || bench_fail "--runs needs a value" ;;
        --build) build=${2:-}; shift 2 || bench_fail "--build needs a value" ;;
        --seed) seed=${2:-}; shift 2 || bench_fail "--seed needs a value" ;;
        --diff-rows) diff_rows=${2:-}; shift 2 || bench_fail "--diff-rows needs a value" ;;
        --instructions) instructions=yes; shift ;;
        -h | --help) usage; exit 0 ;;
        *) usage >&2; exit 1 ;;
    esac
done
sizes=${sizes//,/ }
for n in $sizes $runs $seed; do
    [[ $n =~ ^[0-9]+$ && $n -gt 0 ]] || bench_fail "not a positive number: $n"
done
build=$(cd "$build" 2>/dev/null && pwd) || bench_fail "no build directory: $build"
[ -x "$build/ravlon" ] || bench_fail "$build/ravlon not found; build it first"
[ -f "$build/plugins/libdpkg.so" ] || bench_fail "$build/plugins/libdpkg.so not found; build it first"
[ -x "$build/bench/dpkg_floor" ] || bench_fail "$build/bench/dpkg_floor not found; build it first"
[ -x /usr/bin/time ] || bench_fail "GNU time (/usr/bin/time) is required"
command -v dpkg-query >/dev/null || bench_fail "dpkg-query is required"

export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-bench.XXXXXX") || bench_fail "cannot create a temp dir"
trap 'rm -rf "$work"' EXIT
appdir=$work/app
bench_make_appdir "$build" "$appdir" || bench_fail "cannot set up $appdir"
# Every shipped plug-in loaded, each with nothing to read but dpkg's.
plugins_appdir=$work/app-plugins
bench_make_appdir "$build" "$plugins_appdir" $(cd "$build/plugins" && ls -- *.so) ||
    bench_fail "cannot set up $plugins_appdir"

echo "ravlon benchmark: $runs runs per command (medians), build $build"
echo "ratios (x) are ravlon / dpkg-query of the same set"
header
# One package: what a run costs before the per-package work, taken off for the marginal figures.
for n in 1 $sizes; do
    admindir=$work/admin-$n
    python3 "$BENCH_DIR/gen_admindir.py" --count "$n" --seed "$seed" --out "$admindir" ||
        bench_fail "generator failed for N=$n"
    bench_configure "$appdir" "$admindir" || bench_fail "cannot write the configuration"
    listed=$(dpkg-query --admindir="$admindir" -W | wc -l)
    [ "$listed" -eq "$n" ] || bench_fail "dpkg-query lists $listed of $n generated packages"
    dpkg_query=(dpkg-query --admindir="$admindir" -W -f="$BENCH_FORMAT")
    ravlon_xml=("$appdir/ravlon")
    ravlon_pif=("$appdir/ravlon" -p)
    floor=("$build/bench/dpkg_floor" "$admindir/status")
    if [ "$n" -eq 1 ]; then
        run_set "start-up" "$n" dpkg_query ravlon_xml ravlon_pif floor
        bench_configure "$plugins_appdir" "$admindir" || bench_fail "cannot write the configuration"
        ravlon_plugins_xml=("$plugins_appdir/ravlon")
        run_set "start-up-plugins" "$n" dpkg_query ravlon_plugins_xml
    else
        run_set "N=$n" "$n" dpkg_query ravlon_xml ravlon_pif floor
    fi
    rm -rf "$admindir"
done

# This machine: the default configuration as built; the same without the tables of the software
# found in files, whose walks of the file system dpkg-query has nothing like; the dpkg plug-in
# alone with the same fields as dpkg-query. Then each file table alone beside the whole scan.
# The plug-ins' caches are this run's own, filled by the warm-up round: another build's runs
# would start them afresh.
file_tables="GoModules NpmPackages RubyGems PythonEnvironments JavaArchives"
caches=(--set "dpkg.licensecache=$work/cache" --set "java.digestcache=$work/cache"
    --set "go.cache=$work/cache")
machine_count=$(dpkg-query -W | wc -l)
dpkg_query=(dpkg-query -W -f="$DEFAULT_SCAN_FORMAT")
python3 "$BENCH_DIR/tables.py" "$build/ravlon.xml" "${caches[@]}" --drop >"$work/default.xml" ||
    bench_fail "cannot write the default configuration"
ravlon_default_xml=("$build/ravlon" -c "$work/default.xml")
# shellcheck disable=SC2086 # the table names are words
python3 "$BENCH_DIR/tables.py" "$build/ravlon.xml" "${caches[@]}" --drop $file_tables \
    >"$work/no-files.xml" || bench_fail "cannot write the configuration without the file tables"
ravlon_no_files_xml=("$build/ravlon" -c "$work/no-files.xml")
bench_configure "$appdir" /var/lib/dpkg "$BENCH_DIR/machine.xml.in" ||
    bench_fail "cannot write the configuration"
ravlon_fields_xml=("$appdir/ravlon")
run_set "machine" "$machine_count" dpkg_query ravlon_default_xml ravlon_no_files_xml \
    ravlon_fields_xml
alone=(ravlon_default_xml)
for table in $file_tables; do
    python3 "$BENCH_DIR/tables.py" "$build/ravlon.xml" "${caches[@]}" --keep "$table" \
        >"$work/$table.xml" ||
        bench_fail "cannot write the configuration of $table"
    declare -n command="$table"
    command=("$build/ravlon" -c "$work/$table.xml")
    unset -n command
    alone+=("$table")
done
run_set "file-table" "$machine_count" "${alone[@]}"

# Instructions, which the load does not move, where wall times of a few milliseconds do.
if [ "$instructions" = yes ]; then
    command -v valgrind >/dev/null || bench_fail "--instructions needs valgrind"
    echo
    echo "this machine in instructions (callgrind, user space only, one run each; x: of dpkg-query's)"
    reference=""
    for name in dpkg_query ravlon_default_xml ravlon_no_files_xml ravlon_fields_xml \
        "${alone[@]:1}"; do
        declare -n command="$name"
        counted=$(valgrind --tool=callgrind --callgrind-out-file=/dev/null "${command[@]}" \
            2>&1 >/dev/null | sed -n 's/.*Collected : \([0-9]*\).*/\1/p')
        unset -n command
        [ -n "$counted" ] || bench_fail "callgrind counted nothing for ${name//_/-}"
        reference=${reference:-$counted}
        awk -v name="${name//_/-}" -v n="$counted" -v r="$reference" \
            'BEGIN { printf "  %-22s %9.1f M %7.2fx\n", name, n / 1e6, n / r }'
    done
fi

# ravlon-export diff on reports in the same key order, at each size.
"$BENCH_DIR/diff.sh" --rows "$diff_rows" --runs "$runs" --build "$build" | tail -n +3 |
    tee -a "$work/summary" || bench_fail "the diff benchmark failed"

echo
echo "side by side (ravlon XML; time / peak RSS)"
awk '
    { wall[$1, $2] = $4; rss[$1, $2] = $5; count[$1] = $3
      if ($1 ~ /^N=/ && $3 > max) { max = $3; largest = $1 } }
    function row(title, set, self) {
        printf "  %-34s %9.1f ms %7.1f MB   %9.1f ms %7.1f MB   %6.2fx %6.2fx\n", title,
               wall[set, "dpkg-query"], rss[set, "dpkg-query"] / 1024, wall[set, self],
               rss[set, self] / 1024, wall[set, self] / wall[set, "dpkg-query"],
               rss[set, self] / rss[set, "dpkg-query"]
    }
    END {
        printf "  %-34s %23s   %23s   %s\n", "case", "dpkg-query", "ravlon", "ratio"
        row("one package (start-up)", "start-up", "ravlon-xml")
        row("  every shipped plug-in loaded", "start-up-plugins", "ravlon-plugins-xml")
        row(sprintf("this machine, %d packages", count["machine"]), "machine", "ravlon-default-xml")
        row("  without the file tables", "machine", "ravlon-no-files-xml")
        row("  the same fields as dpkg-query", "machine", "ravlon-fields-xml")
        if (largest != "") row(sprintf("%d packages, 6 fields", max), largest, "ravlon-xml")
    }' "$work/summary"

echo
echo "targets"
awk '
    $1 == "start-up" { startup[$2] = $4; startrss[$2] = $5
                       base_startup = $2 == "dpkg-query" ? $4 : base_startup; next }
    $1 == "start-up-plugins" { plugins[$2] = $4; next }
    $1 == "machine" { w[$2] = $7; r[$2] = $8; machinems[$2] = $4; next }
    $1 == "file-table" {
        if ($2 != "ravlon-default-xml") { tables[++ntables] = $2; tablems[$2] = $4; tablerss[$2] = $5 }
        next
    }
    $1 == "diff" {
        if ($2 == "merge") {
            if (diffmin == "" || $3 < diffmin) { diffmin = $3; diffminrss = $5 }
            if ($3 > diffmax) { diffmax = $3; diffmaxrss = $5; diffmaxms = $4 }
        }
        next
    }
    $3 > max[$2] { max[$2] = $3; ms[$2] = $4; kib[$2] = $5; xw[$2] = $7; xr[$2] = $8 }
    function verdict(ok) { return ok ? "met" : "NOT met" }
    END {
        s = startup["ravlon-xml"] / base_startup
        printf "  start-up: %.2fx dpkg-query (<= 2.50 %s)\n", s, verdict(s <= 2.5)
        p = plugins["ravlon-plugins-xml"] / plugins["dpkg-query"]
        printf "  start-up, every shipped plug-in loaded: %.2fx dpkg-query (<= 2.50 %s)\n", p,
               verdict(p <= 2.5)
        printf "  this machine, the same fields: wall %.2fx (<= 1.00 %s), RSS %.2fx (<= 2.00 %s)\n",
               w["ravlon-fields-xml"], verdict(w["ravlon-fields-xml"] <= 1),
               r["ravlon-fields-xml"], verdict(r["ravlon-fields-xml"] <= 2)
        printf "  this machine, default configuration without the file tables: wall %.2fx (<= 1.50 %s), RSS %.2fx\n",
               w["ravlon-no-files-xml"], verdict(w["ravlon-no-files-xml"] <= 1.5),
               r["ravlon-no-files-xml"]
        whole = machinems["ravlon-default-xml"]
        printf "  this machine, whole default configuration: %.0f ms (<= 500 %s), wall %.2fx dpkg-query, RSS %.2fx\n",
               whole, verdict(whole <= 500), w["ravlon-default-xml"], r["ravlon-default-xml"]
        printf "    the file tables add %.0f ms to the scan without them; each alone, start-up included:\n",
               whole - machinems["ravlon-no-files-xml"]
        for (i = 1; i <= ntables; i++) {
            printf "      %-20s %7.1f ms %6.1f MB\n", tables[i], tablems[tables[i]],
                   tablerss[tables[i]] / 1024
        }
        if (max["floor"] > 1) {
            printf "  floor (one pass writing the same XML) at N=%d: %.2f us/pkg, %.1f MB\n", max["floor"],
                   (ms["floor"] - startup["floor"]) * 1000 / (max["floor"] - 1), kib["floor"] / 1024
        }
        for (i = 1; i <= 2; i++) {
            c = i == 1 ? "ravlon-xml" : "ravlon-pif"
            if (max[c] <= 1) continue
            marginal = (ms[c] - startup[c]) * 1000 / (max[c] - 1)
            # Six values a package; the RSS of the one-package run taken off.
            perValue = (kib[c] - startrss[c]) * 1024 / (max[c] * 6)
            printf "  %s at N=%d: wall %.2fx (<= 0.30 %s), RSS %.2fx (<= 0.40 %s); marginal %.2f us/pkg, start-up %.1f ms taken off (<= 3.00 %s); %.0f B/value (<= 170 %s)\n",
                   c, max[c], xw[c], verdict(xw[c] <= 0.30), xr[c], verdict(xr[c] <= 0.40),
                   marginal, startup[c], verdict(marginal <= 3), perValue,
                   verdict(perValue <= 170)
        }
        if (diffmax > diffmin) {
            g = diffmaxrss / diffminrss
            printf "  ravlon-export diff, same key order: %d rows %.1f s, %.1f MB; RSS %.2fx that of %d rows (<= 1.25, memory independent of the rows %s)\n",
                   diffmax, diffmaxms / 1000, diffmaxrss / 1024, g, diffmin, verdict(g <= 1.25)
        }
    }' "$work/summary"
