#!/bin/sh
# bench/extract_bench.sh: throughput of the payload extraction and of the package builder,
# natively and under Wine, each beside a plain copy of the same bytes in the same run.
# Prints figures only; asserts nothing about time.
#
#   bench/extract_bench.sh [payload MiB, default 256]
#
# Builds its own trees: build/bench-native (Release, no sanitizers) and build/bench-win32
# (the shipped i686 flags; build/bench-win64 where this machine does not run 32-bit code). Works in a scratch folder under /tmp (BENCH_DIR overrides) and
# a throwaway Wine prefix there; both are removed at the end. Set BENCH_NO_WINE=1 to skip
# Wine. Each figure is the best of BENCH_RUNS runs (default 5), page cache warm. The
# processor path the reader took (sfxpack info) is printed first; the "plain" rows take
# the plain sums (--plain), as a processor without MMX, SSE2 or PCLMULQDQ would.
set -eu

top=$(cd "$(dirname "$0")/.." && pwd)
size_mib=${1:-256}
runs=${BENCH_RUNS:-5}
work=${BENCH_DIR:-$(mktemp -d /tmp/extract_bench.XXXXXX)}
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM

# Under Wine the shipped i686 build where this machine runs 32-bit code, else the x86_64
# build of the same sources.
if python3 -c "import sys; sys.path.insert(0, '$top/scripts'); import wineenv; sys.exit(0 if wineenv.runs_32bit() else 1)" 2>/dev/null; then
    wine_build=win32 toolchain=mingw-i686.cmake
else
    wine_build=win64 toolchain=mingw-x86_64.cmake
fi
echo "== building (native Release without sanitizers; $wine_build MinSizeRel)"
cmake -S "$top" -B "$top/build/bench-native" -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_SANITIZE=OFF >/dev/null
cmake --build "$top/build/bench-native" --target sfxpack -j2 >/dev/null
native="$top/build/bench-native/sfxpack"
if [ -z "${BENCH_NO_WINE:-}" ]; then
    cmake -S "$top" -B "$top/build/bench-$wine_build" -DCMAKE_TOOLCHAIN_FILE=cmake/$toolchain \
        -DCMAKE_BUILD_TYPE=MinSizeRel >/dev/null
    cmake --build "$top/build/bench-$wine_build" --target sfxpack launcher -j2 >/dev/null
    cp "$top/build/bench-$wine_build/sfxpack.exe" "$work/sfxpack.exe"
    cp "$top/build/bench-$wine_build/launcher.exe" "$work/stub.exe"
else
    head -c 17920 /dev/urandom >"$work/stub.exe"
fi

cd "$work"
echo "== making a ${size_mib} MiB payload in $work"
head -c $((size_mib * 1048576)) /dev/urandom >payload.bin
cat stub.exe payload.bin >/dev/null
bytes=$(wc -c <payload.bin)

# Not python: its start-up (0.3 s on the build machine) fell inside every figure.
now() { date +%s.%N; }

# best SECONDS of running "$@" $runs times; output files are removed before each run.
best() {
    b=""
    i=0
    while [ $i -lt "$runs" ]; do
        rm -f out.bin out.bin.sfxpack-partial setup.exe copy.bin
        s=$(now)
        "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
        e=$(now)
        b=$(python3 -c "t=$e-$s; b='$b'; print(t if not b or t < float(b) else b)")
        i=$((i + 1))
    done
    echo "$b"
}

row() { # label seconds reference-seconds reference-name
    python3 -c "
mib = $bytes / 1048576
print('%-48s %7.3f s %8.1f MiB/s %6.2fx %s' % ('$1', $2, mib / $2, $2 / $3, '$4'))"
}

echo
echo "== native ($bytes payload bytes; ratio = time / time of the reference)"
t_cp=$(best cp payload.bin copy.bin)
# cp copies inside the kernel (copy_file_range); dd reads and writes 64 KiB at a time
# through memory of its own, as the launcher does.
t_dd=$(best dd if=payload.bin of=copy.bin bs=65536)
t_cat=$(best sh -c 'cat stub.exe payload.bin >copy.bin')
"$native" build --stub stub.exe --payload payload.bin -o package.exe >/dev/null
echo "path: $("$native" info package.exe | sed -n 's/^processor path *//p') (sfxpack info, the launcher's reading code built natively)"
t_build=$(best "$native" build --stub stub.exe --payload payload.bin -o setup.exe)
t_x256=$(best "$native" extract --read-size 256 package.exe -o out.bin)
t_x64k=$(best "$native" extract --read-size 65536 package.exe -o out.bin)
t_x1m=$(best "$native" extract --read-size 1048576 package.exe -o out.bin)
t_x1mp=$(best "$native" extract --plain --read-size 1048576 package.exe -o out.bin)
t_v256=$(best "$native" verify --read-size 256 package.exe)
t_v64k=$(best "$native" verify --read-size 65536 package.exe)
t_v64p=$(best "$native" verify --plain --read-size 65536 package.exe)
row "cp payload" "$t_cp" "$t_cp" "cp"
row "dd bs=64k (reads and writes)" "$t_dd" "$t_cp" "cp"
row "cat stub payload" "$t_cat" "$t_cat" "cat"
row "sfxpack build (64 KiB stdio)" "$t_build" "$t_cat" "cat"
row "sfxpack extract, 256-byte reads" "$t_x256" "$t_cp" "cp"
row "sfxpack extract, 64 KiB reads" "$t_x64k" "$t_cp" "cp"
row "sfxpack extract, 1 MiB reads (launcher)" "$t_x1m" "$t_cp" "cp"
row "sfxpack extract, 1 MiB reads (launcher)" "$t_x1m" "$t_dd" "dd"
row "sfxpack extract, 1 MiB reads, plain path" "$t_x1mp" "$t_cp" "cp"
row "sfxpack verify, 256-byte reads" "$t_v256" "$t_cp" "cp"
row "sfxpack verify, 64 KiB reads" "$t_v64k" "$t_cp" "cp"
row "sfxpack verify, 64 KiB reads, plain path" "$t_v64p" "$t_cp" "cp"

if [ -n "${BENCH_NO_WINE:-}" ]; then
    exit 0
fi

echo
echo "== Wine ($wine_build sfxpack.exe; throwaway prefix; figures include process start-up)"
export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all
# Wine's programs as the demo and the tests take them.
wine=$(python3 -c "import sys; sys.path.insert(0, '$top/scripts'); import wineenv; print(wineenv.WINE)")
wineserver=$(python3 -c "import sys; sys.path.insert(0, '$top/scripts'); import wineenv; print(wineenv.WINESERVER)")
$wine wineboot -i >/dev/null 2>&1
$wine sfxpack.exe --help >/dev/null 2>&1
echo "path: $($wine sfxpack.exe info package.exe 2>/dev/null | tr -d '\r' | sed -n 's/^processor path *//p') (sfxpack.exe info: what the launcher's code, built as the $wine_build stub, takes here)"
t_start=$(best $wine sfxpack.exe --help)
t_wcopy=$(best $wine cmd /c copy /b payload.bin copy.bin)
t_wx256=$(best $wine sfxpack.exe extract --read-size 256 package.exe -o out.bin)
t_wx64k=$(best $wine sfxpack.exe extract --read-size 65536 package.exe -o out.bin)
t_wx1m=$(best $wine sfxpack.exe extract --read-size 1048576 package.exe -o out.bin)
t_wx1mp=$(best $wine sfxpack.exe extract --plain --read-size 1048576 package.exe -o out.bin)
t_wv256=$(best $wine sfxpack.exe verify --read-size 256 package.exe)
t_wv64k=$(best $wine sfxpack.exe verify --read-size 65536 package.exe)
t_wbuild=$(best $wine sfxpack.exe build --stub stub.exe --payload payload.bin -o setup.exe)
$wineserver -k >/dev/null 2>&1 || true
printf '%-48s %7.3f s\n' "wine start-up (sfxpack --help)" "$t_start"
row "cp payload (native, for reference)" "$t_cp" "$t_cp" "cp"
row "wine cmd /c copy /b payload" "$t_wcopy" "$t_cp" "cp"
row "wine sfxpack extract, 256-byte reads" "$t_wx256" "$t_cp" "cp"
row "wine sfxpack extract, 64 KiB reads" "$t_wx64k" "$t_cp" "cp"
row "wine sfxpack extract, 1 MiB reads (launcher)" "$t_wx1m" "$t_cp" "cp"
row "wine sfxpack extract, 1 MiB reads, plain path" "$t_wx1mp" "$t_cp" "cp"
row "wine sfxpack verify, 256-byte reads" "$t_wv256" "$t_cp" "cp"
row "wine sfxpack verify, 64 KiB reads" "$t_wv64k" "$t_cp" "cp"
row "wine sfxpack build" "$t_wbuild" "$t_cat" "cat"
echo
echo "256-byte reads against 64 KiB reads: native extract $(python3 -c "print('%.2fx' % ($t_x256 / $t_x64k))"), Wine extract $(python3 -c "print('%.2fx' % ($t_wx256 / $t_wx64k))")"
