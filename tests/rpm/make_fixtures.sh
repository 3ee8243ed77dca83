#!/bin/sh
# Builds the rpm fixtures into the build tree: a handful of small packages made with rpmbuild and
# a database under <dir>/root that holds them (installed with --justdb), with an os-release.
# Usage: make_fixtures.sh <dir>. Runs once per build tree and version of this script: <dir>
# keeps a copy of the script that made it.
set -eu

dir=$1
if cmp -s "$0" "$dir/made-by"; then
    exit 0
fi
rm -rf "$dir"
mkdir -p "$dir/specs" "$dir/top" "$dir/root/etc"

# spec <file> <name> <epoch or -> <version> <release> <summary> <license> [<file content>]
# with the Requires of $requires (separated by blanks, '_' for a blank inside one)
spec() {
    {
        echo "Name: $2"
        if [ "$3" != "-" ]; then
            echo "Epoch: $3"
        fi
        echo "Version: $4"
        echo "Release: $5"
        echo "Summary: $6"
        echo "License: $7"
        echo "URL: https://example.org/$2?a=1&b=<2>"
        echo "Vendor: Fixture & Sons <fixtures@example.org>"
        echo "Packager: Ravlon Tests"
        echo "Group: Fixtures/Test"
        for requirement in $requires; do
            echo "Requires: $(printf '%s' "$requirement" | tr '_' ' ')"
        done
        echo "%description"
        echo "A fixture package of ravlon's tests."
        echo "%install"
        if [ $# -ge 8 ]; then
            echo "mkdir -p %{buildroot}/usr/share/$1"
            echo "printf '%s\\n' '$8' > %{buildroot}/usr/share/$1/data"
        fi
        echo "%files"
        if [ $# -ge 8 ]; then
            echo "/usr/share/$1/data"
        fi
    } > "$dir/specs/$1.spec"
}

requires=""
spec hello1 hello - 1.0 1 "Hello, the first" MIT
spec hello2 hello - 2.0~beta1+git20240102 3.fc39 "Hello, the second" MIT "two"
spec unicode c++utils 3 1.2.3+build~rc2 0.1 "Grüße – ünïcödé ✓ 中文" \
    "GPL-2.0-or-later AND (MIT OR Apache-2.0)" "payload"
spec zeroepoch zero-epoch 0 4.5 7 "An epoch of zero" "BSD-3-Clause"
spec dual64 libdual - 1.1 1 "Dual, 64 bit" "LGPL-2.1-only" "64"
# Paths, versioned names, a name two packages provide, the package's own name, its other
# build's name, a name nothing provides.
requires="/usr/share/unicode/data /usr/share/nowhere hello_<_1.5 hello_>=_2.0 libdual
libdual(x86-64) no-such-thing_>=_1 zero-epoch_=_0:4.5-7"
spec dual32 libdual - 1.1 1 "Dual, 32 bit" "LGPL-2.1-only" "32"

# rpmbuild checks build dependencies against a database, which it creates when missing: its own
# one here, never this machine's.
build() {
    rpmbuild --quiet -bb --target "$2" \
        --define "_dbpath $dir/build-db" \
        --define "_topdir $dir/top" \
        --define "debug_package %{nil}" \
        --define "__os_install_post %{nil}" \
        --define "_build_id_links none" \
        "$dir/specs/$1.spec" >"$dir/build.log" 2>&1 || {
        cat "$dir/build.log" >&2
        exit 1
    }
}
build hello1 noarch
build hello2 noarch
build unicode x86_64
build zeroepoch noarch
build dual64 x86_64
build dual32 i686

printf 'NAME="Fixture Linux"\nID=fixture\nVERSION_ID="39.1"\n' > "$dir/root/etc/os-release"
# Debian's rpm asks for --force-debian before installing; other builds do not know it.
force=""
if rpm --help 2>/dev/null | grep -q -- --force-debian; then
    force=--force-debian
fi
# The package with Requires goes in last and alone: in one transaction rpm would order the
# others by them.
install() {
    xargs rpm --root "$dir/root" --dbpath /var/lib/rpm -i --justdb --nodeps --noscripts \
        --notriggers --ignorearch --ignoreos $force >>"$dir/install.log" 2>&1 || {
        cat "$dir/install.log" >&2
        exit 1
    }
}
find "$dir/top/RPMS" -name '*.rpm' ! -name '*.i686.rpm' | sort | install
find "$dir/top/RPMS" -name '*.i686.rpm' | install

# A database of one signed package and its key, under <dir>/signed, as a distribution installs
# them: the key is made for the purpose.
export GNUPGHOME="$dir/gnupg"
mkdir -m 700 "$GNUPGHOME"
gpg --batch --quiet --passphrase '' --quick-gen-key 'ravlon fixtures <fixtures@example.org>' \
    rsa2048 sign never 2>>"$dir/install.log"
cp "$dir/top/RPMS/noarch/zero-epoch-4.5-7.noarch.rpm" "$dir/signed.rpm"
rpmsign --addsign --define "_gpg_name ravlon fixtures" --define "__gpg $(command -v gpg)" \
    "$dir/signed.rpm" >>"$dir/install.log" 2>&1 || {
    cat "$dir/install.log" >&2
    exit 1
}
gpg --batch --armor --export 'ravlon fixtures' >"$dir/signed.asc"
gpgconf --kill gpg-agent
rm -rf "$GNUPGHOME"
mkdir -p "$dir/signed"
rpm --root "$dir/signed" --dbpath /var/lib/rpm -i --justdb --nodeps --noscripts --nosignature \
    $force "$dir/signed.rpm" >>"$dir/install.log" 2>&1 &&
    rpm --root "$dir/signed" --dbpath /var/lib/rpm --import "$dir/signed.asc" || {
    cat "$dir/install.log" >&2
    exit 1
}
cp "$0" "$dir/made-by"
