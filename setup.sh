#!/bin/sh
# Installs what a fresh Debian 12 machine lacks to build, test and package ravlon.
# Safe to run again: it installs nothing and prints nothing when everything is present.
set -eu

# Debian packages needed; append new ones here.
PACKAGES="
    build-essential
    cmake
    ninja-build
    pkg-config
    libxerces-c-dev
    libspdlog-dev
    libfmt-dev
    libgtest-dev
    libgmock-dev
    googletest
    libxml2-utils
    valgrind
    clang-14
    clang-tidy-14
    clang-format-14
    libclang-rt-14-dev
    dpkg-dev
    patch
    time
    hyperfine
    lintian
    python3
    python3-packaging
    man-db
    systemd
    rapidjson-dev
    jq
    librpm-dev
    liblz4-dev
    rpm
    gpg
    gpg-agent
    libglib2.0-dev
    libyaml-dev
    flatpak
    golang-go
    golang-github-pkg-errors-dev
    golang-github-google-uuid-dev
    libpq-dev
    libssl-dev
    postgresql-15
    postgresql-15-debversion
    ansible
    ruby
    libarchive-dev
    nettle-dev
    debootstrap
    umoci
    skopeo
    zstd
    libexpat1-dev
    libzip-dev
    openjdk-17-jdk-headless
    liblog4j2-java
    libcommons-lang3-java
    libguava-java
"

# Debian source packages unpacked here once for every build tree of this machine: the XML
# parser's, which the build compiles (CMakeLists.txt looks here by default), and dpkg's, whose
# test databases (tests/t-db) the dpkg plug-in's tests read.
SOURCE_CACHE=/var/cache/ravlon-build
SOURCE_PACKAGES="xerces-c dpkg"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $package"
    fi
done
# A source package is fetched again when the configured sources offer a newer version of it (a
# security update): the build trees then rebuild from it.
source_is_current() {
    [ -f "$SOURCE_CACHE/$1/debian/changelog" ] || return 1
    cached=$(dpkg-parsechangelog -l "$SOURCE_CACHE/$1/debian/changelog" -S Version)
    for offered in $(apt-cache showsrc "$1" 2>/dev/null | awk '$1 == "Version:" { print $2 }'); do
        dpkg --compare-versions "$offered" le "$cached" || return 1
    done
}
sources_missing=""
for package in $SOURCE_PACKAGES; do
    source_is_current "$package" || sources_missing="$sources_missing $package"
done

# The image tests build their container images from one Debian minbase tree per machine, made
# by debootstrap from the configured Debian mirror (a few minutes, once).
MINBASE="$SOURCE_CACHE/debian-minbase"
minbase_missing=""
[ -f "$MINBASE/var/lib/dpkg/status" ] || minbase_missing="yes"

# The export tests install their npm libraries with npm and run them with node: Debian's nodejs
# and npm, unless a nodejs that brings its own npm is there already.
if ! command -v npm >/dev/null 2>&1 || ! command -v node >/dev/null 2>&1; then
    missing="$missing nodejs npm"
fi

if [ -z "$missing" ] && [ -z "$sources_missing" ] && [ -z "$minbase_missing" ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "setup.sh: missing packages:$missing$sources_missing; run as root or install sudo" >&2
    exit 1
fi

if [ -n "$missing" ]; then
    echo "setup.sh: installing$missing"
    $as_root apt-get update -qq
    # shellcheck disable=SC2086 # the list is split into package names on purpose
    $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
fi

# The first deb mirror of this release in the configured sources, in either format.
configured_mirror() {
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v codename="$codename" '
        /^[ \t]*$/ { if (binary && release && uri != "") { print uri; exit } binary = 0; release = 0; uri = ""; next }
        /^[Tt]ypes:/ { if ($0 ~ /[: ]deb( |$)/) binary = 1 }
        /^[Ss]uites:/ { for (i = 2; i <= NF; i++) if ($i == codename) release = 1 }
        /^URIs:/ { uri = $2 }
        END { if (binary && release && uri != "") print uri }' | head -n 1 | grep . ||
        cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null |
        awk -v codename="$codename" '$1 == "deb" && $2 !~ /^\[/ && $3 == codename { print $2; exit }'
}

if [ -n "$minbase_missing" ]; then
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    mirror=$(configured_mirror) || { echo "setup.sh: no Debian $codename mirror configured" >&2; exit 1; }
    echo "setup.sh: making a Debian $codename minbase tree in $MINBASE"
    $as_root mkdir -p "$SOURCE_CACHE"
    $as_root rm -rf "$MINBASE.new"
    log=$(mktemp)
    if ! $as_root debootstrap --variant=minbase "$codename" "$MINBASE.new" "$mirror" >"$log" 2>&1; then
        cat "$log" >&2
        rm -f "$log"
        echo "setup.sh: debootstrap failed" >&2
        exit 1
    fi
    rm -f "$log"
    $as_root rm -rf "$MINBASE"
    $as_root mv "$MINBASE.new" "$MINBASE"
fi

[ -n "$sources_missing" ] || exit 0

# deb-src entries mirroring the configured deb entries of this Debian release, in both formats.
enable_debian_sources() {
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || { echo "setup.sh: no VERSION_CODENAME in /etc/os-release" >&2; exit 1; }
    deb822=$(cat /etc/apt/sources.list.d/*.sources 2>/dev/null | awk -v codename="$codename" '
        function flush() {
            if (binary && release && enabled) printf "%sTypes: deb-src\n%s\n", separator, stanza
            if (binary && release && enabled) separator = "\n"
            stanza = ""; binary = 0; release = 0; enabled = 1
        }
        BEGIN { enabled = 1 }
        /^#/ { next }
        /^[ \t]*$/ { flush(); next }
        /^[Tt]ypes:/ { if ($0 ~ /[: ]deb( |$)/) binary = 1; next }
        /^[Ss]uites:/ { for (i = 2; i <= NF; i++) if ($i == codename || index($i, codename "-") == 1) release = 1 }
        /^[Ee]nabled:/ { if (tolower($2) == "no") enabled = 0 }
        { stanza = stanza (stanza == "" ? "" : "\n") $0 }
        END { flush() }')
    one_line=$(cat /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null | awk -v codename="$codename" '
        $1 != "deb" { next }
        { suite = $3; if ($2 ~ /^\[/) for (i = 2; i <= NF; i++) if ($i ~ /\]$/) { suite = $(i + 2); break } }
        suite == codename || index(suite, codename "-") == 1 { sub(/^deb/, "deb-src"); print }')
    [ -n "$deb822$one_line" ] || { echo "setup.sh: no Debian $codename sources configured" >&2; exit 1; }
    if [ -n "$deb822" ]; then
        printf '%s\n' "$deb822" | $as_root tee /etc/apt/sources.list.d/ravlon-deb-src.sources >/dev/null
    fi
    if [ -n "$one_line" ]; then
        printf '%s\n' "$one_line" | $as_root tee /etc/apt/sources.list.d/ravlon-deb-src.list >/dev/null
    fi
    $as_root apt-get update -qq
}

if ! apt-cache showsrc $sources_missing 2>/dev/null | grep -q '^Package:'; then
    enable_debian_sources
fi

echo "setup.sh: unpacking the source of$sources_missing into $SOURCE_CACHE"
$as_root mkdir -p "$SOURCE_CACHE"
for package in $sources_missing; do
    unpack=$($as_root mktemp -d "$SOURCE_CACHE/.$package.XXXXXX")
    log=$(mktemp)
    if ! (cd "$unpack" && $as_root apt-get source -qq "$package" >"$log" 2>&1); then
        cat "$log" >&2
        rm -f "$log"
        $as_root rm -rf "$unpack"
        echo "setup.sh: cannot fetch the source package $package" >&2
        exit 1
    fi
    $as_root rm -rf "${SOURCE_CACHE:?}/$package"
    rm -f "$log"
    $as_root mv "$unpack"/"$package"-*/ "$SOURCE_CACHE/$package"
    $as_root rm -rf "$unpack"
done
