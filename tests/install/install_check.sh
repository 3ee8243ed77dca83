#!/bin/bash
# install_check.sh CASE BUILD_DIR SOURCE_DIR
#   tree     cmake --install gives a working, relocatable application directory
#   sdk      the example plug-in builds against the installed SDK via pkg-config and is used
#   manual   the manual pages render without warnings
#   units    the systemd units pass systemd-analyze verify
#   package  the Debian package is lintian-clean and scans from an unpacked root
set -euo pipefail
case_name=$1
build=$(cd "$2" && pwd)
source=$(cd "$3" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() { echo "FAIL: $*" >&2; exit 1; }

# Skips the case (exit 77) when a tool it needs is missing; in continuous integration
# (CI=true) setup must have installed it, so there it fails.
need() {
    local tool
    for tool in "$@"; do
        command -v "$tool" >/dev/null && continue
        [ "${CI:-}" != true ] || fail "$tool is not installed"
        echo "$tool is not installed: skipped" >&2
        exit 77
    done
}

# The packages that dpkg-query reports as installed, name and version, in its order.
expected_packages() {
    dpkg-query -W -f='${db:Status-Status}\t${binary:Package}\t${Version}\n' |
        awk -F'\t' '$1 == "installed" { print $2 "\t" $3 }'
}

# Name and version of each Software row of an XML report.
reported_packages() {
    python3 - "$1" <<'PY'
import sys
import xml.etree.ElementTree as ET
for row in ET.parse(sys.argv[1]).getroot().iter("Software"):
    print(row.findtext("Name") + "\t" + (row.findtext("Version") or ""))
PY
}

scan_matches_dpkg() {
    local appdir=$1 report=$work/report.xml
    (cd / && "$appdir/ravlon" -o "$report") || fail "scan from $appdir exited $?"
    expected_packages | sort >"$work/expected"
    reported_packages "$report" | sort >"$work/reported"
    diff -u "$work/expected" "$work/reported" >/dev/null ||
        fail "packages of the scan from $appdir differ from dpkg-query's"
}

# The installed ravlon-image scans a small docker-save tarball through the ravlon beside it.
image_scans_from() {
    local appdir=$1 image=$work/image
    mkdir -p "$image/layer/etc" "$image/layer/var/lib/dpkg"
    printf 'ID=demo\nVERSION_ID=1\n' >"$image/layer/etc/os-release"
    printf 'Package: tool\nStatus: install ok installed\nArchitecture: all\nVersion: 1.0\n' \
        >"$image/layer/var/lib/dpkg/status"
    tar -C "$image/layer" --owner=0 --group=0 -cf "$image/layer.tar" .
    local diff_id
    diff_id=$(sha256sum "$image/layer.tar" | cut -d' ' -f1)
    mkdir -p "$image/archive/$diff_id"
    mv "$image/layer.tar" "$image/archive/$diff_id/"
    printf '{"architecture":"amd64","os":"linux","rootfs":{"type":"layers","diff_ids":["sha256:%s"]}}' \
        "$diff_id" >"$image/config.json"
    local config
    config=$(sha256sum "$image/config.json" | cut -d' ' -f1)
    mv "$image/config.json" "$image/archive/$config.json"
    printf '[{"Config":"%s.json","RepoTags":["example.org/demo:1"],"Layers":["%s/layer.tar"]}]' \
        "$config" "$diff_id" >"$image/archive/manifest.json"
    tar -C "$image/archive" -cf "$image/demo.tar" .
    "$appdir/ravlon-image" "$image/demo.tar" -o "$image/report.xml" ||
        fail "the installed ravlon-image exited $?"
    reported_packages "$image/report.xml" | grep -qx $'tool\t1.0' ||
        fail "the installed ravlon-image did not list the image's package"
}

install_tree() {
    cmake --install "$build" --prefix "$1" >/dev/null
}

case $case_name in
tree)
    need dpkg-query
    install_tree "$work/opt/ravlon"
    for f in ravlon ravlon-export ravlon-image lib/libqorbase.so lib/libqorcfg.so lib/libqorxml.so lib/libqorsdk.so \
        plugins/libdpkg.so plugins/libsystem.so plugins/librpmdb.so plugins/libpythondist.so plugins/libgobinaries.so \
        plugins/libnpmpackages.so plugins/librubygems.so plugins/libpythonenvs.so plugins/libjavaarchives.so \
        plugins/backends/librpmdb-reader.so plugins/backends/libflatpakapps-reader.so \
        plugins/backends/libsnapapps-reader.so plugins/backends/libjavaarchives-reader.so \
        Qor.properties QorTrace.properties ravlon.xml; do
        [ -e "$work/opt/ravlon/$f" ] || fail "$f is not installed"
    done
    grep -qx "config_dir=$work/opt/ravlon" "$work/opt/ravlon/Qor.properties" ||
        fail "config_dir does not name the installed directory"
    for f in ravlon ravlon-export ravlon-image lib/*.so plugins/*.so plugins/backends/*.so; do
        if readelf -d "$work/opt/ravlon"/$f | grep -E 'R(UN)?PATH' | grep -vq 'ORIGIN'; then
            fail "$f has an absolute RPATH"
        fi
    done
    scan_matches_dpkg "$work/opt/ravlon"
    mv "$work/opt/ravlon" "$work/moved"
    scan_matches_dpkg "$work/moved"
    "$work/moved/ravlon" | "$work/moved/ravlon-export" -f cyclonedx >"$work/bom.json" ||
        fail "the installed ravlon-export failed on the installed scan"
    [ "$(jq -r .bomFormat "$work/bom.json")" = CycloneDX ] || fail "no BOM from the installed tree"
    image_scans_from "$work/moved"
    ;;
sdk)
    need pkg-config
    install_tree "$work/opt/ravlon"
    cp -r "$work/opt/ravlon/share/doc/ravlon/examples/plugin" "$work/example"
    PKG_CONFIG_PATH=$work/opt/ravlon/lib/pkgconfig \
        cmake -S "$work/example" -B "$work/example/build" >/dev/null
    cmake --build "$work/example/build" >/dev/null
    cp "$work/example/build/libhello.so" "$work/opt/ravlon/plugins/"
    cat >"$work/hello.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<Scan>
  <Plugins><Plugin name="hello"><Attribute name="names" value="alice,bob"/></Plugin></Plugins>
  <DataProviders>
    <DataProvider platform="*" name="greetings" listOperand="hello.list" infoOperand="hello.info"/>
  </DataProviders>
  <Xml><TableGroup><Table name="Greetings" version="1">
    <Columns>
      <Column name="Name" isKey="true" infoName="##value(code)##"/>
      <Column name="Greeting" infoName="greeting"/>
    </Columns>
    <DataProviderLinks><DataProviderLink name="greetings"/></DataProviderLinks>
  </Table></TableGroup></Xml>
</Scan>
XML
    "$work/opt/ravlon/ravlon" -c "$work/hello.xml" >"$work/hello.out"
    grep -q '<Greeting>Hello, alice</Greeting>' "$work/hello.out" || fail "no row of the example plug-in"
    grep -q '<Greeting>Hello, bob</Greeting>' "$work/hello.out" || fail "no second row"
    ;;
manual)
    need man
    install_tree "$work/opt/ravlon"
    for page in man1/ravlon.1 man1/ravlon-export.1 man1/ravlon-image.1 man5/ravlon.xml.5; do
        [ -e "$work/opt/ravlon/share/man/$page" ] || fail "$page is not installed"
        warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$work/opt/ravlon/share/man/$page" \
            2>&1 >/dev/null)
        [ -z "$warnings" ] || fail "man reports on $page: $warnings"
    done
    page=$work/opt/ravlon/share/man/man1/ravlon.1
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
    for section in OPTIONS "EXIT STATUS" FILES EXAMPLES dalvex.changepriority config_dir \
        dalvex.default_config_file trace.level trace.file trace.maxSize trace.maxFiles; do
        grep -q "$section" <<<"$text" || fail "the manual lacks $section"
    done
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$work/opt/ravlon/share/man/man1/ravlon-image.1" \
        2>/dev/null)
    for term in OPTIONS "EXIT STATUS" EXAMPLES --tag --max-bytes --max-files --verbose TMPDIR \
        RAVLON_ROOT .wh..wh..opq diff_id ImagePurl pkg:oci; do
        grep -qF -- "$term" <<<"$text" || fail "ravlon-image(1) lacks $term"
    done
    text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$work/opt/ravlon/share/man/man5/ravlon.xml.5" 2>/dev/null)
    for term in Plugins Attribute DataProviders listOperand infoOperand failOnError TableGroup \
        DataProviderLink isKey infoName '##value(' '##concat(' '##md5(' '##position(row)##' \
        '##provider(name)##' admindir dpkg.packages dpkg.field system.host system.info purl \
        License machine.virtual os.debian_version; do
        grep -qF -- "$term" <<<"$text" || fail "ravlon.xml(5) lacks $term"
    done
    [ -e "$work/opt/ravlon/share/doc/ravlon/configuration.md" ] || fail "no configuration reference"
    ;;
units)
    need systemd-analyze
    install_tree "$work/opt/ravlon"
    # verify checks that ExecStart exists: point it at the tree just installed.
    sed "s|/opt/ravlon/ravlon|$work/opt/ravlon/ravlon|" \
        "$source/packaging/systemd/ravlon-scan.service" >"$work/ravlon-scan.service"
    cp "$source/packaging/systemd/ravlon-scan.timer" "$work/"
    systemd-analyze verify --man=no "$work/ravlon-scan.service" "$work/ravlon-scan.timer"
    # The ExecStart lines as systemd runs them, each only after the one before exited 0,
    # with a scan that writes its report and exits 52, then one that succeeds.
    state="$work/var/lib/ravlon"
    mkdir -p "$state"
    echo good >"$state/report.xml"
    for run in "52 good" "0 scan0"; do
        read -r exit_code expected <<<"$run"
        printf '#!/bin/sh\nwhile [ "$1" != -o ]; do shift; done\necho scan%s >"$2"\nexit %s\n' \
            "$exit_code" "$exit_code" >"$work/scan"
        chmod +x "$work/scan"
        sed -n 's/^ExecStart=//p' "$work/ravlon-scan.service" |
            sed "s|$work/opt/ravlon/ravlon|$work/scan|; s|/var/lib/ravlon|$state|g" |
            while read -r -a line; do "${line[@]}" || break; done
        [ "$(cat "$state/report.xml")" = "$expected" ] ||
            fail "after a scan that exited $exit_code the report is not $expected"
    done
    grep -q '^ExecStart=.* -o /var/lib/ravlon/' "$work/ravlon-scan.service" ||
        fail "the service does not write its report through -o"
    grep -q '^ExecStart=.* -l medium ' "$work/ravlon-scan.service" ||
        fail "the service does not trace errors and warnings to the journal"
    grep -qx 'UMask=0077' "$work/ravlon-scan.service" && grep -qx 'StateDirectoryMode=0700' \
        "$work/ravlon-scan.service" || fail "the service's report is readable by others than root"
    timeout=$(sed -n 's/^TimeoutStartSec=//p' "$work/ravlon-scan.service")
    [ -n "$timeout" ] && [ "$timeout" != infinity ] && [ "$timeout" != 0 ] ||
        fail "the service has no start time-out"
    ;;
package)
    need dpkg-deb cpack
    cmake -S "$source" -B "$work/build" -G Ninja -DRAVLON_SYSTEM_INTEGRATION=ON \
        -DRAVLON_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$work/build" >/dev/null
    (cd "$work/build" && cpack >/dev/null)
    deb=$(ls "$work/build"/ravlon_*_*.deb)
    [[ $(basename "$deb") =~ ^ravlon_[0-9.]+_[a-z0-9]+\.deb$ ]] || fail "package name $deb"
    depends=$(dpkg-deb -f "$deb" Depends)
    grep -q libspdlog <<<"$depends" || fail "Depends lacks the shared libraries"
    # The XML parser is built into libqorxml.
    ! grep -q libxerces-c <<<"$depends" || fail "Depends names the system's XML parser"
    grep -q 'librpm[0-9]' <<<"$depends" || fail "Depends lacks the rpm library"
    grep -q 'libarchive[0-9]' <<<"$depends" && grep -q 'libnettle[0-9]' <<<"$depends" ||
        fail "Depends lacks ravlon-image's libraries"
    dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./conffiles >"$work/conffiles"
    for f in Qor.properties QorTrace.properties ravlon.xml; do
        grep -qx "/opt/ravlon/$f" "$work/conffiles" || fail "$f is not a configuration file"
    done
    if command -v lintian >/dev/null; then
        errors=$(lintian "$deb" 2>/dev/null | grep '^E:' || true)
        [ -z "$errors" ] || fail "lintian: $errors"
    fi
    dpkg-deb -x "$deb" "$work/root"
    for program in ravlon ravlon-export ravlon-image; do
        [ "$(readlink "$work/root/usr/bin/$program")" = /opt/ravlon/$program ] ||
            fail "no /usr/bin/$program link"
        [ -e "$work/root/usr/share/man/man1/$program.1.gz" ] || fail "no manual page of $program"
    done
    [ -e "$work/root/usr/share/man/man5/ravlon.xml.5.gz" ] || fail "no manual page ravlon.xml(5)"
    [ -e "$work/root/lib/systemd/system/ravlon-scan.timer" ] || fail "no timer unit"
    [ -d "$work/root/var/lib/ravlon" ] || fail "the package does not create /var/lib/ravlon"
    [ "$(dpkg-deb -c "$deb" | awk '$6 == "./var/lib/ravlon/" { print $1 }')" = drwx------ ] ||
        fail "/var/lib/ravlon is open to others than root"
    scan_matches_dpkg "$work/root/opt/ravlon"
    mv "$work/root" "$work/moved-root"
    scan_matches_dpkg "$work/moved-root/opt/ravlon"
    image_scans_from "$work/moved-root/opt/ravlon"
    ;;
*)
    fail "unknown case $case_name"
    ;;
esac
echo "install.$case_name passed"
