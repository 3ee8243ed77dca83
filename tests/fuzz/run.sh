#!/usr/bin/env bash
# Fuzzes every harness of a fuzzing build (-DRAVLON_FUZZ=ON) for SECONDS each, several at once.
#
#   tests/fuzz/run.sh BUILD_FUZZ_DIR [SECONDS]      (SECONDS defaults to 60)
#
# Each target runs on a copy of its seed corpus in BUILD_FUZZ_DIR/fuzz-work/<target>, so new
# inputs stay there and never enter the repository by themselves. Prints per target the
# executions per second and the total executions. Any crash, timeout, out-of-memory or leak
# fails the run, and the input that caused it is copied into
# tests/fuzz/corpus/<target>/regression-<hash>, where every later replay runs it.
set -u

if [[ $# -lt 1 || $# -gt 2 ]]; then
    echo "usage: $0 BUILD_FUZZ_DIR [SECONDS]" >&2
    exit 2
fi
build=$(cd "$1" && pwd) || exit 2
seconds=${2:-60}
here=$(cd "$(dirname "$0")" && pwd)
targets=(fuzz_properties fuzz_configuration fuzz_dpkg_status fuzz_macros fuzz_escapers fuzz_report
    fuzz_java_archives fuzz_rpm_sqlite)

for target in "${targets[@]}"; do
    if [[ ! -x $build/fuzz/$target ]]; then
        echo "$build/fuzz/$target is missing: build with -DRAVLON_FUZZ=ON first" >&2
        exit 2
    fi
done

work=$build/fuzz-work
rm -rf "$work"
mkdir -p "$work"

cores=$(nproc 2>/dev/null || echo 2)
parallel=$((cores / 2))
((parallel < 1)) && parallel=1

fuzz() {
    local target=$1 dir=$work/$1
    mkdir -p "$dir/corpus" "$dir/artifacts"
    cp -R "$here/corpus/$target/." "$dir/corpus/"
    "$build/fuzz/$target" \
        -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
        -dict="$here/$target.dict" -artifact_prefix="$dir/artifacts/" \
        "$dir/corpus" >"$dir/log" 2>&1
    echo $? >"$dir/rc"
}

echo "fuzzing ${#targets[@]} targets for ${seconds} s each, $parallel at once (work dir $work)"
for target in "${targets[@]}"; do
    while (($(jobs -rp | wc -l) >= parallel)); do
        wait -n
    done
    fuzz "$target" &
done
wait

stat() {
    sed -n "s/^stat::$2: *\([0-9]*\).*/\1/p" "$1" | tail -n 1
}

failed=0
printf '%-20s %12s %16s %10s  %s\n' target "execs/s" "executions" "peak MB" result
for target in "${targets[@]}"; do
    dir=$work/$target
    rc=$(cat "$dir/rc" 2>/dev/null || echo 1)
    findings=()
    for artifact in "$dir"/artifacts/*; do
        [[ -f $artifact ]] || continue
        name=$(basename "$artifact")
        case $name in
            slow-unit-*) continue ;;
        esac
        hash=$(sha1sum "$artifact" | cut -c1-40)
        cp "$artifact" "$here/corpus/$target/regression-$hash"
        findings+=("${name%%-*} -> tests/fuzz/corpus/$target/regression-$hash")
    done
    result=ok
    if ((rc != 0 || ${#findings[@]} > 0)); then
        result="FAILED (exit $rc)"
        failed=1
    fi
    printf '%-20s %12s %16s %10s  %s\n' "$target" "$(stat "$dir/log" average_exec_per_sec)" \
        "$(stat "$dir/log" number_of_executed_units)" "$(stat "$dir/log" peak_rss_mb)" "$result"
    for finding in "${findings[@]}"; do
        echo "    $finding"
    done
done

if ((failed)); then
    for target in "${targets[@]}"; do
        dir=$work/$target
        if [[ $(cat "$dir/rc" 2>/dev/null || echo 1) != 0 ]]; then
            echo
            echo "==== $target: end of $dir/log"
            tail -n 60 "$dir/log"
        fi
    done
    exit 1
fi
