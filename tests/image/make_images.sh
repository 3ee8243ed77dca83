#!/bin/sh
# Builds the container images of the image tests once per build tree, offline, from the Debian
# minbase tree that setup.sh makes:
#   oci/            an OCI layout made with umoci: "base" (the minbase, one layer) and
#                   "removed" (base + a layer that removes the package $REMOVED with whiteouts,
#                   empties one copyright folder with an opaque marker and adds a Python
#                   distribution)
#   removed.tar     "removed" as a docker-archive tarball (skopeo)
#   removed.oci.tar "removed" as an OCI archive (skopeo)
#   removed.dpkg    dpkg-query's rows of "removed" unpacked by umoci
# Usage: make_images.sh MINBASE OUT
set -eu
minbase=$1
out=$2
REMOVED=hostname
OPAQUE=sed

[ -f "$out/done" ] && exit 0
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
chmod -R u+w "$work" 2>/dev/null || true
rm -rf "$work"
echo "$REMOVED $OPAQUE" >"$out/done"
