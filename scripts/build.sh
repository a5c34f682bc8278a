#!/bin/sh
# Builds the three trees: native (portable core, tests, sfxpack), the shipped 32-bit
# Windows build and the x86_64 Windows test build. Output under build/.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
jobs=$(nproc 2>/dev/null || echo 2)

configure() {
    dir=$1; shift
    if [ ! -f "$dir/CMakeCache.txt" ]; then
        cmake -S "$root" -B "$dir" "$@" >"$dir.configure.log" 2>&1 || { cat "$dir.configure.log"; exit 1; }
    fi
}
mkdir -p build
configure build/win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel
configure build/win64 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-x86_64.cmake" -DCMAKE_BUILD_TYPE=MinSizeRel
configure build/native -DWIN32_BUILD_DIR="$root/build/win32" -DWIN64_BUILD_DIR="$root/build/win64"
for tree in win32 win64 native; do
    cmake --build build/$tree -j"$jobs" >build/$tree.build.log 2>&1 || { tail -50 build/$tree.build.log; exit 1; }
done
grep -h "program built:" build/win32.build.log build/win64.build.log | sed 's/^-- //'
