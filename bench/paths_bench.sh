#!/bin/sh
# bench/paths_bench.sh: throughput of the column checksum and the CRC-32 on each processor
# path this machine has (bench/paths_bench.cpp), natively. The 486 build's plain path is
# approximated on x86_64: the plain sums are compiled -Os with general registers only (no
# SSE, as -march=i486 has none), once as they are and once more with r8-r15 kept out of
# use, so that only the eight registers i386 has are left. Where g++ -m32 builds (Debian's
# g++-multilib) and this machine runs 32-bit code, the sums are also built as the shipped
# stub builds them (32-bit, -march=i486, -Os) and timed. The path functions carry their own
# target attributes. Prints figures only.
#
#   bench/paths_bench.sh [MiB per figure, default 2048]
set -eu
top=$(cd "$(dirname "$0")/.." && pwd)
out=$top/build/paths-bench
mkdir -p "$out"
cxx="g++ -std=c++17 -I$top"
plain="-Os -mgeneral-regs-only"
narrow="$plain -ffixed-r8 -ffixed-r9 -ffixed-r10 -ffixed-r11 -ffixed-r12 -ffixed-r13 -ffixed-r14 -ffixed-r15"

build() { # name flags-of-the-plain-sums [compiler]
    c=${3:-$cxx}
    for source in layout crc32; do
        $c $2 -c "$top/container/$source.cpp" -o "$out/$1-$source.o"
    done
    $c -Os -c "$top/container/paths.cpp" -o "$out/$1-paths.o"
    $c -O2 -c "$top/platform/seam_posix.cpp" -o "$out/$1-seam_posix.o"
    $c -O2 "$top/bench/paths_bench.cpp" "$out/$1-layout.o" "$out/$1-crc32.o" "$out/$1-paths.o" \
        "$out/$1-seam_posix.o" -o "$out/$1"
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
echo
if build i486 "-Os" "$cxx -m32 -march=i486 -mtune=generic" 2>/dev/null && "$out/i486" 1 >/dev/null 2>&1; then
    "$out/i486" "${1:-2048}" "built as the shipped stub: 32-bit, -march=i486, -Os"
else
    echo "(no 32-bit build here: it needs g++ -m32, from g++-multilib, and 32-bit code running)"
fi
