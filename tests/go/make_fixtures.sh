#!/bin/sh
# Builds the Go fixtures into the build tree, offline: a main module with two dependency modules
# from Debian's Go sources through a vendor folder, one of them replaced by a local copy; plain,
# stripped, PIE and static builds of it under <dir>/bin. Usage: make_fixtures.sh <dir>. Runs once
# per build tree and version of this script: <dir> keeps a copy of the script that made it.
set -eu

dir=$1
script=$(cd "$(dirname "$0")" && pwd)/$(basename "$0")
if cmp -s "$script" "$dir/made-by"; then
    exit 0
fi
rm -rf "$dir"
src=$dir/src
gocode=/usr/share/gocode/src/github.com
mkdir -p "$src/vendor/github.com/google" "$src/vendor/github.com/pkg" "$src/errors" "$dir/bin"

cat > "$src/go.mod" <<'MOD'
module example.org/hello

go 1.19

require (
	github.com/google/uuid v1.3.0
	github.com/pkg/errors v0.9.1
)

replace github.com/pkg/errors => ./errors
MOD
cat > "$src/main.go" <<'MAIN'
package main

import (
	"fmt"

	"github.com/google/uuid"
	"github.com/pkg/errors"
)

func main() { fmt.Println(uuid.NewString(), errors.New("x")) }
MAIN
cat > "$src/vendor/modules.txt" <<'VENDOR'
# github.com/google/uuid v1.3.0
## explicit
github.com/google/uuid
# github.com/pkg/errors v0.9.1 => ./errors
## explicit
github.com/pkg/errors
# github.com/pkg/errors => ./errors
VENDOR
cp -r "$gocode/google/uuid" "$src/vendor/github.com/google/"
cp -r "$gocode/pkg/errors" "$src/vendor/github.com/pkg/"
cp "$gocode/pkg/errors/"*.go "$src/errors/"
printf 'module github.com/pkg/errors\n' > "$src/errors/go.mod"

export GOPROXY=off GOFLAGS=-mod=vendor GOCACHE="$dir/cache" GOPATH="$dir/gopath" GOTOOLCHAIN=local
cd "$src"
go build -o "$dir/bin/plain" .
go build -ldflags='-s -w' -o "$dir/bin/stripped" .
go build -buildmode=pie -o "$dir/bin/pie" .
CGO_ENABLED=0 go build -trimpath -o "$dir/bin/static" .
# The cache is large and of no use to the tests.
chmod -R u+w "$dir/cache" "$dir/gopath" 2>/dev/null || true
rm -rf "$dir/cache" "$dir/gopath"
cp "$script" "$dir/made-by"
