#!/bin/sh
# Builds the container images of the image tests once per build tree, offline, from the Debian
# minbase tree that setup.sh makes:
#   oci/            an OCI layout made with umoci: "base" (the minbase, one layer),
#                   "removed" (base + a layer that removes the package $REMOVED with whiteouts,
#                   empties one copyright folder with an opaque marker and adds a Python
#                   distribution and a Java archive), and "rpm" (the rpm fixtures' tree, whose
#                   database rpm --justdb filled)
#   removed.tar     "removed" as a docker-archive tarball (skopeo)
#   removed.oci.tar "removed" as an OCI archive (skopeo)
#   removed.dpkg    dpkg-query's rows of "removed" unpacked by umoci
#   demo-app-3.1.jar  the Java archive of "removed"
#   rpm.tar         "rpm" as a docker-archive tarball
#   rpm.rpm         rpm -qa's rows of "rpm" unpacked by umoci
# Usage: make_images.sh MINBASE RPM-FIXTURES OUT. Runs once per build tree and version of this
# script: OUT keeps a copy of the script that made it.
set -eu
minbase=$1
rpm_fixtures=$2
out=$3
REMOVED=hostname
OPAQUE=sed

cmp -s "$0" "$out/made-by" && exit 0
[ -f "$minbase/var/lib/dpkg/status" ] || { echo "no minbase tree at $minbase: run setup.sh" >&2; exit 1; }
rm -rf "$out"
mkdir -p "$out/work"
work=$out/work

# The minbase as one layer, without the device nodes debootstrap made in dev/.
tar --ignore-failed-read --warning=no-failed-read -C "$minbase" --exclude=./dev/* \
    --numeric-owner -cf "$work/base.tar" .
umoci init --layout "$out/oci"
umoci new --image "$out/oci:base"
umoci config --image "$out/oci:base" --architecture="$(dpkg --print-architecture)" --os=linux
umoci raw add-layer --image "$out/oci:base" "$work/base.tar"

# The second layer: whiteouts of the package's files, a status without it, an opaque copyright
# folder, a Python distribution.
layer=$work/layer
mkdir -p "$layer/var/lib/dpkg/info" "$layer/usr/share/doc/$OPAQUE" \
    "$layer/usr/lib/python3/dist-packages/demo_tool-1.2.dist-info"
awk -v RS= -v ORS='\n\n' -v package="$REMOVED" \
    '$0 !~ ("(^|\n)Package: " package "\n")' "$minbase/var/lib/dpkg/status" >"$layer/var/lib/dpkg/status"
for file in "$minbase/var/lib/dpkg/info/$REMOVED".*; do
    : >"$layer/var/lib/dpkg/info/.wh.$(basename "$file")"
done
: >"$layer/usr/share/doc/.wh.$REMOVED"
: >"$layer/usr/share/doc/$OPAQUE/.wh..wh..opq"
printf 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n\nFiles: *\nLicense: MIT\n' \
    >"$layer/usr/share/doc/$OPAQUE/copyright"
printf 'Metadata-Version: 2.1\nName: demo_tool\nVersion: 1.2\nSummary: a demo\n' \
    >"$layer/usr/lib/python3/dist-packages/demo_tool-1.2.dist-info/METADATA"
mkdir -p "$layer/opt/demo/lib"
python3 - "$layer/opt/demo/lib/demo-app-3.1.jar" <<'END'
import sys
import zipfile
with zipfile.ZipFile(sys.argv[1], "w") as jar:
    jar.writestr("META-INF/MANIFEST.MF",
                 "Manifest-Version: 1.0\nImplementation-Title: demo-app\n"
                 "Implementation-Version: 3.1\n")
    jar.writestr("META-INF/maven/org.example/demo-app/pom.properties",
                 "groupId=org.example\nartifactId=demo-app\nversion=3.1\n")
END
cp "$layer/opt/demo/lib/demo-app-3.1.jar" "$out/demo-app-3.1.jar"
tar -C "$layer" --numeric-owner --owner=0 --group=0 -cf "$work/removed.tar" .
umoci tag --image "$out/oci:base" removed
umoci raw add-layer --image "$out/oci:removed" "$work/removed.tar"

skopeo --insecure-policy copy --quiet "oci:$out/oci:removed" "docker-archive:$out/removed.tar:example.org/demo/removed:1"
skopeo --insecure-policy copy --quiet "oci:$out/oci:removed" "oci-archive:$out/removed.oci.tar:removed"

# The reference: the image as umoci unpacks it, as dpkg-query lists it.
umoci unpack --rootless --image "$out/oci:removed" "$work/bundle" >/dev/null
dpkg-query --admindir="$work/bundle/rootfs/var/lib/dpkg" -W \
    -f='${binary:Package}\t${Version}\t${db:Status-Abbrev}\t${db-fsys:Last-Modified}\n' >"$out/removed.dpkg"
[ ! -e "$work/bundle/rootfs/usr/share/doc/$REMOVED" ]

# The rpm tree: the fixtures' os-release and database.
tar -C "$rpm_fixtures/root" --numeric-owner --owner=0 --group=0 -cf "$work/rpm.tar" .
umoci new --image "$out/oci:rpm"
umoci config --image "$out/oci:rpm" --architecture="$(dpkg --print-architecture)" --os=linux
umoci raw add-layer --image "$out/oci:rpm" "$work/rpm.tar"
skopeo --insecure-policy copy --quiet "oci:$out/oci:rpm" "docker-archive:$out/rpm.tar:example.org/demo/rpm:1"
umoci unpack --rootless --image "$out/oci:rpm" "$work/rpm-bundle" >/dev/null
rpm --root "$work/rpm-bundle/rootfs" --dbpath /var/lib/rpm -qa \
    --qf '%{NAME}\t%{VERSION}\t%{RELEASE}\t%{EPOCH}\t%{ARCH}\t%{SHA256HEADER}\n' >"$out/rpm.rpm"
[ -s "$out/rpm.rpm" ]

chmod -R u+w "$work" 2>/dev/null || true
rm -rf "$work"
echo "$REMOVED $OPAQUE" >"$out/done"
cp "$0" "$out/made-by"
