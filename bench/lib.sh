# shellcheck shell=bash disable=SC2016,SC2034
# Shared by run.sh and smoke.sh: the compared format and the private application directory.

BENCH_DIR=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# The six columns of bench.xml.in, in the same order.
BENCH_FORMAT='${Package}\t${Version}\t${Architecture}\t${Installed-Size}\t${Maintainer}\t${Status}\n'

# Fields of the default configuration's Software table.
DEFAULT_SCAN_FORMAT='${binary:Package}\t${Version}\t${Architecture}\t${source:Package}\t${source:Version}\t${Section}\t${Priority}\t${Installed-Size}\t${Maintainer}\t${Homepage}\t${binary:Synopsis}\t${db:Status-Status}\t${db-fsys:Last-Modified}\n'

bench_fail() {
    echo "${0##*/}: $*" >&2
    exit 1
}

# bench_make_appdir BUILD APPDIR: ravlon, its libraries and the dpkg plug-in only, tracing off.
bench_make_appdir() {
    local build=$1 appdir=$2
    mkdir -p "$appdir/plugins" || return 1
    cp "$build/ravlon" "$appdir/" || return 1
    cp -r "$build/lib" "$appdir/" || return 1
    cp "$build/plugins/libdpkg.so" "$appdir/plugins/" || return 1
    printf 'config_dir=%s\ndalvex.default_config_file=bench.xml\ndalvex.changepriority=0\n' \
        "$appdir" >"$appdir/Qor.properties" || return 1
    printf 'trace.level=0\n' >"$appdir/QorTrace.properties"
}

# bench_configure APPDIR ADMINDIR: points the application directory's configuration at ADMINDIR.
bench_configure() {
    local appdir=$1 admindir=$2
    admindir=${admindir//&/"&amp;"}
    admindir=${admindir//</"&lt;"}
    admindir=${admindir//\"/"&quot;"}
    local template
    template=$(<"$BENCH_DIR/bench.xml.in") || return 1
    printf '%s\n' "${template//@ADMINDIR@/"$admindir"}" >"$appdir/bench.xml"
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
