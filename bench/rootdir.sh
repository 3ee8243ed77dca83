#!/usr/bin/env bash
# What resolving paths inside a root costs the plug-ins: the files a scan of this machine opens
# (dpkg's status and file lists, copyright files, os-release), opened by plain open(2), by
# RootDir (the kernel resolving in the root) and by RootDir's walk, first in "/" as the default
# scan opens them, then in a copy of them as an image that a root scan reads.
#
#     bench/rootdir.sh [BUILD [ROUNDS]]
set -euo pipefail

build=${1:-$(dirname "$0")/../build}
rounds=${2:-21}
bench=$build/bench/rootdir_bench
[ -x "$bench" ] || { echo "${0##*/}: build $bench first" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
list=$work/paths
{
    echo /var/lib/dpkg/status
    echo /etc/os-release
    find /var/lib/dpkg/info -maxdepth 1 \( -name '*.list' -o -name '*.md5sums' \) -type f
    find /usr/share/doc -mindepth 2 -maxdepth 2 -name copyright -readable
} | while read -r path; do [ -r "$path" ] && echo "$path"; done >"$list"

echo "== the default scan: root /"
"$bench" / "$list" "$rounds"

# The image holds the same paths as files of its own.
image=$work/image
mkdir "$image"
sed 's|^/||' "$list" | tar -C / -chf - -T - | tar -C "$image" -xf -
echo "== a root scan: root $image"
"$bench" "$image" "$list" "$rounds"
