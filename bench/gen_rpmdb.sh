#!/bin/bash
# Writes an rpm database of N generated packages: <out>/root/var/lib/rpm. The packages are
# subpackages of specs of 100 each (rpmbuild slows down with many more) built in parallel, then installed into the
# database with one `rpm -i --justdb`. Each has two files, a summary, a licence, a URL; every
# third an epoch, every other one an architecture. As on a distribution's machine, the packages
# are signed (with a key made for the purpose) and the key is imported, which adds its
# gpg-pubkey header; "unsigned" leaves both out. <out> keeps the arguments and a digest of this
# script, and a second call with all unchanged does nothing.
# Usage: gen_rpmdb.sh COUNT OUT [unsigned]
set -eu -o pipefail

count=$1
out=$2
signed=true
[ "${3:-}" = unsigned ] && signed=false
stamp="$count $signed $(sha256sum <"$0" | cut -d' ' -f1)"
if [ -f "$out/made" ] && [ "$(cat "$out/made")" = "$stamp" ]; then
    exit 0
fi
rm -rf "$out"
mkdir -p "$out/specs" "$out/root"
batch=100
jobs=$(nproc)

spec() {
    local first=$1 last=$2 i
    cat <<SPEC
Name: bench-base-$first
Version: 1
Release: 1
Summary: generated packages
License: MIT
AutoReqProv: no
%description
Generated packages $first to $last.
%install
SPEC
    for ((i = first; i < last; i++)); do
        echo "mkdir -p %{buildroot}/usr/share/bench-$i && echo $i >%{buildroot}/usr/share/bench-$i/a && echo $i >%{buildroot}/usr/share/bench-$i/b"
    done
    for ((i = first; i < last; i++)); do
        echo "%package -n bench-pkg-$i"
        echo "Summary: Generated package $i of the benchmark, with a summary of a usual length"
        echo "Version: $((i % 17)).$((i % 101)).$i"
        echo "Release: $((i % 5 + 1)).bench"
        echo "License: $([ $((i % 2)) -eq 0 ] && echo 'MIT' || echo 'GPL-2.0-or-later AND LGPL-2.1-only')"
        echo "URL: https://example.org/bench/$i"
        echo "AutoReqProv: no"
        if [ $((i % 3)) -eq 0 ]; then
            echo "Epoch: $((i % 4 + 1))"
        fi
        if [ $((i % 2)) -eq 0 ]; then
            echo "BuildArch: noarch"
        fi
        echo "%description -n bench-pkg-$i"
        echo "Package $i of the generated benchmark database."
        echo "%files -n bench-pkg-$i"
        echo "/usr/share/bench-$i"
    done
}

first=0
pids=()
while [ $first -lt "$count" ]; do
    if [ ${#pids[@]} -ge "$jobs" ]; then
        wait "${pids[0]}" || { cat "$out"/build-*.log >&2; exit 1; }
        pids=("${pids[@]:1}")
    fi
    last=$((first + batch < count ? first + batch : count))
    spec $first $last >"$out/specs/bench-$first.spec"
    # rpmbuild checks build dependencies against a database it creates when missing: its own.
    # Its worker threads would spin while the builds run side by side; payloads stay plain.
    OMP_WAIT_POLICY=passive rpmbuild --quiet -bb --target x86_64 \
        --define "_binary_payload w.ufdio" \
        --define "_topdir $out/top-$first" \
        --define "_dbpath $out/build-db-$first" \
        --define "debug_package %{nil}" \
        --define "__os_install_post %{nil}" \
        --define "_build_id_links none" \
        "$out/specs/bench-$first.spec" >"$out/build-$first.log" 2>&1 &
    pids+=($!)
    first=$last
done
for pid in "${pids[@]}"; do
    wait "$pid" || { cat "$out"/build-*.log >&2; exit 1; }
done

if $signed; then
    export GNUPGHOME=$out/gnupg
    mkdir -m 700 "$GNUPGHOME"
    gpg --batch --quiet --passphrase '' --quick-gen-key 'ravlon benchmark <bench@example.org>' \
        rsa2048 sign never 2>/dev/null
    find "$out" -path "$out/top-*/RPMS/*" -name 'bench-pkg-*.rpm' -print0 |
        xargs -0 -P "$jobs" -n 100 rpmsign --addsign --define "_gpg_name ravlon benchmark" \
            --define "__gpg $(command -v gpg)" >"$out/sign.log" 2>&1 ||
        { cat "$out/sign.log" >&2; exit 1; }
    gpg --batch --armor --export 'ravlon benchmark' >"$out/key.asc"
    gpgconf --kill gpg-agent
fi

force=""
if rpm --help 2>/dev/null | grep -q -- --force-debian; then
    force=--force-debian
fi
find "$out" -path "$out/top-*/RPMS/*" -name 'bench-pkg-*.rpm' -print0 |
    xargs -0 rpm --root "$out/root" --dbpath /var/lib/rpm -i --justdb --nodeps --noscripts \
        --notriggers --ignorearch --ignoreos --nosignature --nodigest $force >"$out/install.log" 2>&1 ||
    { cat "$out/install.log" >&2; exit 1; }
expected=$count
if $signed; then
    rpm --root "$out/root" --dbpath /var/lib/rpm --import "$out/key.asc"
    expected=$((count + 1))
fi
rm -rf "$out"/top-* "$out"/build-db-* "$out/specs" "$out/gnupg" "$out"/*.log
installed=$(rpm -qa --root "$out/root" --dbpath /var/lib/rpm | wc -l)
[ "$installed" -eq "$expected" ] ||
    { echo "${0##*/}: $installed of $expected headers installed" >&2; exit 1; }
echo "$stamp" >"$out/made"
