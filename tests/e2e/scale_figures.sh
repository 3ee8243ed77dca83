#!/bin/sh
# Time and peak memory of scans through the test plug-in, XML to /dev/null: 10k, 100k and 1M
# codes with 20 columns, then configurations of N and 2N tables and columns. Not a test: it
# prints the figures, one line per run ("<what> <seconds> <peak KiB>").
#
#     tests/e2e/scale_figures.sh <build directory>
set -eu

build=$(cd "${1:?usage: $0 <build directory>}" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/ravlon-scale-XXXXXX")
trap 'rm -rf "$work"' EXIT

mkdir -p "$work/plugins"
cp "$build/ravlon" "$work/"
cp -R "$build/lib" "$work/"
cp "$build/tests/plugins/libtestplugin.so" "$work/plugins/"
printf 'config_dir=%s\ndalvex.default_config_file=ravlon.xml\ndalvex.changepriority=0\n' \
    "$work" >"$work/Qor.properties"

# configuration <codes> <tables> <columns>
configuration() {
    printf '<?xml version="1.0" encoding="UTF-8"?>\n<Scan><Plugins><Plugin name="test" version="1">'
    printf '<Attribute name="generate" value="%s"/></Plugin></Plugins>\n' "$1"
    printf '<DataProviders><DataProvider platform="*" name="p" listOperand="test.list" '
    printf 'infoOperand="test.info" type=""/></DataProviders>\n<Xml><TableGroup>\n'
    table=0
    while [ "$table" -lt "$2" ]; do
        printf '<Table name="T%s" version="1" id="1" class="c"><Columns>' "$table"
        column=0
        while [ "$column" -lt "$3" ]; do
            printf '<Column name="C%s" infoName="field%s"/>' "$column" "$column"
            column=$((column + 1))
        done
        printf '</Columns><DataProviderLinks><DataProviderLink name="p"/></DataProviderLinks></Table>\n'
        table=$((table + 1))
    done
    printf '</TableGroup></Xml></Scan>\n'
}

# measure <label> <codes> <tables> <columns>
measure() {
    configuration "$2" "$3" "$4" >"$work/ravlon.xml"
    /usr/bin/time -f "$1 %e %M" "$work/ravlon" -o /dev/null
}

for codes in 10000 100000 1000000; do
    measure "codes=$codes,columns=20" "$codes" 1 20
done
for tables in 10000 20000; do
    measure "tables=$tables,codes=2,columns=1" 2 "$tables" 1
done
for columns in 1000 2000; do
    measure "columns=$columns,codes=2" 2 1 "$columns"
done
