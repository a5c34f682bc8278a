#!/bin/sh
# bench/fuzz.sh: builds the fuzz harnesses with clang and libFuzzer (ASan, UBSan) and runs
# each for FUZZ_SECONDS, merging what adds coverage back into tests/fuzz/corpus/<harness>.
# Prints executions, coverage and findings per harness. Not part of the test run.
#
#   bench/fuzz.sh [harness ...]        default: package cmdline basename report archive
#   FUZZ_SECONDS=180                   run time of each harness
#   FUZZ_PARALLEL=1                    run the harnesses at the same time instead of in turn
#   FUZZ_BUILD=build/fuzz-clang        build directory
#   FUZZ_BUILD_ONLY=1                  build, then stop
#
# A crash, leak or time-out stops that harness and leaves the input as
# $FUZZ_BUILD/findings/<harness>/crash-* (or leak-*, timeout-*); put it into the corpus
# once the fault is fixed, and the normal test run replays it from then on.
# The seeds come from tests/fuzz/make_corpus.py (real packages built by sfxpack).
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
build=${FUZZ_BUILD:-$root/build/fuzz-clang}
seconds=${FUZZ_SECONDS:-180}
harnesses=${*:-package cmdline basename report archive}
mkdir -p "$build/obj"
# The package harness writes its files on every run: keep them in memory where possible.
if [ -z "$TMPDIR" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then
    export TMPDIR=/dev/shm
fi

# The portable sources the harnesses reach, as the subsystems list them.
portable() {
    sed -n "s/^set($2 \(.*\))$/\1/p" "$root/$1/sources.cmake"
}
sources="$(portable common COMMON_PORTABLE) $(portable container CONTAINER_PORTABLE) $(portable archive ARCHIVE_PORTABLE)
         platform/seam_posix.cpp platform/sink_capture.cpp"

cxx=${FUZZ_CXX:-clang++}
flags="-std=c++17 -g -O1 -fno-omit-frame-pointer -I$root -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined"

objects=""
for source in $sources; do
    object=$build/obj/$(echo "$source" | tr / _).o
    if [ common/errors.cpp = "$source" ]; then
        # Only data: the Japanese texts as code page 932 bytes, which gcc converts and
        # clang cannot; nothing in it to instrument.
        command="g++ -std=c++17 -c -I$root -fexec-charset=CP932"
    else
        command="$cxx $flags -c"
    fi
    if [ ! -f "$object" ] || [ "$root/$source" -nt "$object" ] || [ "$root/common/common.h" -nt "$object" ] ||
       [ "$root/container/container.h" -nt "$object" ] || [ "$root/archive/archive.h" -nt "$object" ] ||
       [ "$root/archive/lzma.h" -nt "$object" ]; then
        nice -n 19 $command "$root/$source" -o "$object"
    fi
    objects="$objects $object"
done
for harness in $harnesses; do
    nice -n 19 $cxx $flags -fsanitize=fuzzer "$root/tests/fuzz/fuzz_$harness.cpp" $objects \
        -o "$build/fuzz_$harness"
done
echo "fuzz: built $(echo $harnesses | wc -w) harnesses in $build"
[ -n "$FUZZ_BUILD_ONLY" ] && exit 0

# Per harness: what may help it, and how long an input may grow.
options() {
    case $1 in
    package) echo "-dict=$root/tests/fuzz/package.dict -max_len=131072" ;;
    cmdline) echo "-dict=$root/tests/fuzz/cmdline.dict -max_len=1024" ;;
    basename) echo "-dict=$root/tests/fuzz/cmdline.dict -max_len=1024" ;;
    report) echo "-max_len=12288" ;;
    archive) echo "-max_len=262144" ;;
    esac
}

run() {
    harness=$1
    corpus=$root/tests/fuzz/corpus/$harness
    found=$build/new/$harness
    findings=$build/findings/$harness
    log=$build/$harness.log
    mkdir -p "$corpus" "$found" "$findings"
    # New inputs go to a scratch folder; the saved corpus is read only, then merged into.
    status=0
    nice -n 19 "$build/fuzz_$harness" $(options "$harness") -max_total_time="$seconds" \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$findings/" \
        "$found" "$corpus" >"$log" 2>&1 || status=$?
    before=$(ls "$corpus" | wc -l)
    # Keep what reaches new code; of what only runs known code more or less often, keep
    # the small inputs alone, so that the committed corpus stays small.
    small=$build/small/$harness
    rm -rf "$small" && mkdir -p "$small"
    find "$found" -type f -size -4097c -exec cp {} "$small/" \;
    # A harness that found a fault merges nothing: the merge would replay the inputs on the
    # faulty build, keep what it reached and drop its own crash files where it ran.
    if [ "$(ls "$findings" | wc -l)" -eq 0 ]; then
        nice -n 19 "$build/fuzz_$harness" $(options "$harness") -use_counters=0 -merge=1 \
            -artifact_prefix="$findings/" "$corpus" "$found" >"$build/$harness.merge.log" 2>&1 || true
        nice -n 19 "$build/fuzz_$harness" $(options "$harness") -merge=1 -artifact_prefix="$findings/" \
            "$corpus" "$small" >>"$build/$harness.merge.log" 2>&1 || true
    fi
    after=$(ls "$corpus" | wc -l)
    executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
    speed=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
    coverage=$(grep -o 'cov: [0-9]* ft: [0-9]*' "$log" | tail -1)
    crashes=$(ls "$findings" | wc -l)
    printf 'fuzz %-9s %ss: %s executions (%s/s), %s, corpus %s -> %s inputs (%s bytes), findings %s, exit %s\n' \
        "$harness" "$seconds" "${executions:-?}" "${speed:-?}" "${coverage:-cov: ?}" "$before" "$after" \
        "$(du -sb "$corpus" | cut -f1)" "$crashes" "$status"
    [ "$crashes" -eq 0 ] || ls "$findings" | sed "s|^|    $findings/|"
}

if [ -n "$FUZZ_PARALLEL" ]; then
    for harness in $harnesses; do
        run "$harness" &
    done
    wait
else
    for harness in $harnesses; do
        run "$harness"
    done
fi
