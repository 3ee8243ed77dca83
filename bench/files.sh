#!/usr/bin/env bash
# shellcheck disable=SC2034 # runs and the command arrays are read by lib.sh's timing
# The software found in files on this machine: the go, npm and gem plug-ins each beside its
# ecosystem's own tool, the java plug-in alone (no tool lists jars as it does), and the whole
# default scan with their tables (see bench/README.md).
#
#   bench/files.sh [--runs R] [--build DIR]
set -euo pipefail
# shellcheck source=lib.sh
source "$(dirname "$0")/lib.sh"

runs=5
build="$BENCH_DIR/../build"
while [[ $# -gt 0 ]]; do
    case $1 in
        --runs) runs=$2; shift 2 ;;
        --build) build=$2; shift 2 ;;
        *) bench_fail "unknown option $1" ;;
    esac
done
for plugin in libgobinaries.so libnpmpackages.so librubygems.so libjavaarchives.so; do
    [[ -f $build/plugins/$plugin ]] || bench_fail "build $build first"
done
for tool in go npm gem; do
    command -v "$tool" >/dev/null || bench_fail "$tool is not installed"
done

work=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-bench-files.XXXXXX")
trap 'rm -rf "$work"' EXIT

# One private application directory per plug-in, its table as the shipped configuration has it.
table_only() {
    python3 - "$build/ravlon.xml" "$1" "$2" <<'PY'
import re, sys
text = open(sys.argv[1]).read()
start, end = text.index("<Xml>"), text.index("</Xml>") + len("</Xml>")
table = re.search(r'\s*<Table name="%s".*?</Table>' % sys.argv[2], text[start:end], re.S).group(0)
plugins = re.search(r'\s*<Plugin name="%s".*?</Plugin>' % sys.argv[3], text, re.S).group(0)
provider = re.search(r'\s*<DataProvider [^>]*listOperand="%s\.[^>]*/>' % sys.argv[3], text).group(0)
print("<Ravlon><Plugins>%s</Plugins><DataProviders>%s</DataProviders><Xml><TableGroup>%s"
      "</TableGroup></Xml></Ravlon>" % (plugins, provider, table))
PY
}
for spec in go:GoModules:libgobinaries.so npm:NpmPackages:libnpmpackages.so \
    gem:RubyGems:librubygems.so java:JavaArchives:libjavaarchives.so; do
    IFS=: read -r name table plugin <<<"$spec"
    bench_make_appdir "$build" "$work/$name" "$plugin"
    table_only "$table" "$name" >"$work/$name/bench.xml"
done
# The java plug-in's copy has a reader of its own, whose readings would replace those of the
# build's in the shared cache at every round: it keeps a cache of its own.
mkdir -m 700 "$work/java-cache"
sed -i "s|</Plugin>|<Attribute name=\"digestcache\" value=\"$work/java-cache\"/></Plugin>|" \
    "$work/java/bench.xml"
# So does the go plug-in's copy: its cache too is stamped with its build.
mkdir -m 700 "$work/go-cache"
sed -i "s|</Plugin>|<Attribute name=\"cache\" value=\"$work/go-cache\"/></Plugin>|" \
    "$work/go/bench.xml"

go_paths=$(grep -o 'name="paths" value="/usr/bin[^"]*"' "$build/ravlon.xml" | head -1 | cut -d'"' -f4)
go_folders=()
IFS=: read -r -a go_folders <<<"$go_paths"
existing=()
for folder in "${go_folders[@]}"; do [[ -d $folder ]] && existing+=("$folder"); done

go_reference=(sh -c 'find "$@" -xdev \( -name dist-packages -o -name site-packages -o -name node_modules \) -prune -o -type f -perm /111 -exec go version -m {} + 2>/dev/null; true'
    sh "${existing[@]}")
go_scan=("$work/go/ravlon")
npm_reference=(npm ls -g --all --json)
npm_scan=("$work/npm/ravlon")
gem_reference=(gem list --local)
gem_scan=("$work/gem/ravlon")
java_scan=("$work/java/ravlon")
default_scan=("$build/ravlon")

modules=$("$work/go/ravlon" | grep -c '<GoModules')
packages=$("$work/npm/ravlon" | grep -c '<NpmPackages')
gems=$("$work/gem/ravlon" | grep -c '<RubyGems')
archives=$("$work/java/ravlon" | grep -c '<JavaArchives')

bench_rounds go_reference go_scan npm_reference npm_scan gem_reference gem_scan java_scan \
    default_scan
row() {
    awk -v what="$1" -v n="$2" -v p="$(median "$work/$3" 1)" -v r="$(median "$work/$4" 1)" \
        'BEGIN { printf "%-34s %6d %12.1f %12.1f %8.2fx\n", what, n, p, r, r / p }'
}
printf "%-34s %6s %12s %12s %9s\n" "this machine (medians)" "rows" "reference ms" "ravlon ms" \
    "ratio"
row "Go modules (go version -m)" "$modules" go_reference go_scan
row "npm packages (npm ls -g --all)" "$packages" npm_reference npm_scan
row "gems (gem list --local)" "$gems" gem_reference gem_scan
awk -v n="$archives" -v r="$(median "$work/java_scan" 1)" \
    'BEGIN { printf "%-34s %6d %12s %12.1f\n", "Java archives (no reference)", n, "-", r }'
awk -v w="$(median "$work/default_scan" 1)" 'BEGIN {
    printf "whole default scan, every table: %.1f ms (target <= 500: %s)\n", w,
           w <= 500 ? "met" : "NOT met" }'
