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
    libclang-rt-14-dev
    dpkg-dev
    time
    hyperfine
    lintian
    python3
    man-db
    systemd
"

missing=""
for package in $PACKAGES; do
    if ! dpkg-query -W -f='${Status}\n' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
        missing="$missing $package"
    fi
done

if [ -z "$missing" ]; then
    exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1; then
    as_root="sudo"
else
    echo "setup.sh: missing packages:$missing; run as root or install sudo" >&2
    exit 1
fi

echo "setup.sh: installing$missing"
$as_root apt-get update -qq
# shellcheck disable=SC2086 # the list is split into package names on purpose
$as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends $missing
