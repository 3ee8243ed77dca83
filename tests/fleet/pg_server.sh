#!/bin/sh
# Starts or stops a PostgreSQL 15 server of Debian's packages for the fleet tests: its data
# folder in DIR, its Unix socket in a private temporary folder, no TCP port. The server refuses
# to run as root, so under root it runs as nobody; when nobody cannot reach DIR, DIR becomes a
# link to a temporary folder (stop removes both).
#
#     pg_server.sh start DIR [TMPFS_SIZE]   # TMPFS_SIZE: the data folder on a tmpfs of that size,
#                                           # the WAL beside it, so that data files can fill it
#     pg_server.sh stop DIR                 # stops it and removes the socket folder
#     pg_server.sh kill DIR                 # stops it at once, as a crash would
#     pg_server.sh resume DIR               # starts it again on the same data and socket
#     pg_server.sh restart DIR              # stops it cleanly and starts it again (new settings)
#
# start writes DIR/env: PGHOST, PGPORT, PGUSER and PGDATABASE for the clients.
set -eu

bin=/usr/lib/postgresql/15/bin
action=$1
dir=$(realpath -m "$2")
data=$dir/data

as_server() {
    if [ "$(id -u)" -eq 0 ]; then
        runuser -u nobody -- "$@"
    else
        "$@"
    fi
}

case $action in
start)
    if [ -f "$dir/env" ]; then
        "$0" stop "$dir" || true
    fi
    mkdir -p "$dir"
    if mountpoint -q "$data" 2>/dev/null; then
        umount "$data"
    fi
    if [ "$(id -u)" -eq 0 ] && ! runuser -u nobody -- test -x "$dir"; then
        # The server cannot reach DIR (below a home folder of mode 0700, say): DIR becomes a
        # link to a temporary folder that it can reach.
        rm -rf "$dir"
        ln -s "$(mktemp -d /tmp/ravlon-pg-server.XXXXXX)" "$dir"
        dir=$(realpath "$dir")
        data=$dir/data
        chmod 0755 "$dir"
    fi
    rm -rf "$data" "$dir/wal" "$dir/server.log"
    mkdir -p "$data"
    waldir=""
    if [ $# -ge 3 ]; then
        mount -t tmpfs -o "size=$3,mode=0700" tmpfs "$data"
        mkdir -p "$dir/wal"
        waldir="--waldir=$dir/wal"
    fi
    socket=$(mktemp -d /tmp/ravlon-pg.XXXXXX)
    if [ "$(id -u)" -eq 0 ]; then
        chown nobody:nogroup "$data" "$socket"
        [ -z "$waldir" ] || chown nobody:nogroup "$dir/wal"
        touch "$dir/server.log" && chown nobody:nogroup "$dir/server.log"
    fi
    chmod 0700 "$data" "$socket"
    as_server "$bin/initdb" -D "$data" $waldir -U postgres --auth=trust -E UTF8 --locale=C \
        --no-sync >"$dir/initdb.log" 2>&1 || { cat "$dir/initdb.log" >&2; exit 1; }
    printf 'PGHOST=%s\nPGPORT=5432\nPGUSER=postgres\nPGDATABASE=postgres\n' "$socket" >"$dir/env"
    "$0" resume "$dir"
    ;;
resume)
    socket=$(sed -n 's/^PGHOST=//p' "$dir/env")
    as_server "$bin/pg_ctl" -D "$data" -l "$dir/server.log" -w -t 60 \
        -o "-k $socket -c listen_addresses= -c fsync=off -c max_connections=60" start >/dev/null ||
        { cat "$dir/server.log" >&2; exit 1; }
    ;;
restart)
    as_server "$bin/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null
    "$0" resume "$dir"
    ;;
kill)
    as_server "$bin/pg_ctl" -D "$data" -m immediate -w -t 60 stop >/dev/null
    ;;
stop)
    if [ -f "$data/postmaster.pid" ]; then
        as_server "$bin/pg_ctl" -D "$data" -m fast -w -t 60 stop >/dev/null
    fi
    if [ -f "$dir/env" ]; then
        socket=$(sed -n 's/^PGHOST=//p' "$dir/env")
        rm -rf "$socket" "$dir/env"
    fi
    if mountpoint -q "$data" 2>/dev/null; then
        umount "$data"
    fi
    if [ -L "$2" ]; then
        rm -rf "$dir" "$2"
    fi
    ;;
*)
    echo "usage: pg_server.sh start|stop|kill|resume|restart DIR" >&2
    exit 2
    ;;
esac
