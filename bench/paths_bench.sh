#!/bin/sh
# bench/paths_bench.sh: throughput of the column checksum and the CRC-32 on each processor
# path this machine has (bench/paths_bench.cpp), natively. This machine may not run 32-bit
# code, so the 486 build's plain path is approximated: the plain sums are compiled -Os with
# general registers only (no SSE, as -march=i486 has none), once as they are and once more
# with r8-r15 kept out of use, so that only the eight registers i386 has are left. The
# path functions carry their own target attributes. Prints figures only.
#
#   bench/paths_bench.sh [MiB per figure, default 2048]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/build/paths-bench
mkdir -p "$out"
cxx="g++ -std=c++17 -I$top"
plain="-Os -mgeneral-regs-only"
narrow="$plain -ffixed-r8 -ffixed-r9 -ffixed-r10 -ffixed-r11 -ffixed-r12 -ffixed-r13 -ffixed-r14 -ffixed-r15"

build() { # name flags-of-the-plain-sums
    for source in layout crc32; do
        $cxx $2 -c "$top/container/$source.cpp" -o "$out/$1-$source.o"
    done
    $cxx -Os -c "$top/container/paths.cpp" -o "$out/paths.o"
    $cxx -O2 -c "$top/platform/seam_posix.cpp" -o "$out/seam_posix.o"
    $cxx -O2 "$top/bench/paths_bench.cpp" "$out/$1-layout.o" "$out/$1-crc32.o" "$out/paths.o" \
        "$out/seam_posix.o" -o "$out/$1"
}
build wide "$plain"
echo "== processor: $(sed -n 's/^model name[^:]*: //p' /proc/cpuinfo | head -1), $(uname -m)"
echo "== the reader's sums over a 64 KiB read, in cache (best of 3)"
"$out/wide" "${1:-2048}"
if [ "$(uname -m)" = x86_64 ]; then
    build narrow "$narrow"
    echo
    "$out/narrow" "${1:-2048}" "general registers only, eight of them (as i386)"
fi
