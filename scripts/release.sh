#!/bin/sh
# Builds sfxpack for publishers: optimised, without the sanitizers the test build carries
# (build/release), beside the shipped stub and extractor (build/win32), and installs them
# under PREFIX when one is given: PREFIX/bin/sfxpack, its manual, and
# PREFIX/share/sfxpack/win32/{launcher,extractor}.exe.
set -e
cd "$(dirname "$0")/.."
root=$(pwd)
./scripts/install-deps.sh
mkdir -p build
if [ ! -f build/win32/CMakeCache.txt ]; then
    cmake -S "$root" -B build/win32 -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
        -DCMAKE_BUILD_TYPE=MinSizeRel >build/win32.configure.log 2>&1 || { cat build/win32.configure.log; exit 1; }
fi
cmake --build build/win32 -j2 >build/win32.build.log 2>&1 || { tail -50 build/win32.build.log; exit 1; }
cmake -S "$root" -B build/release -DCMAKE_BUILD_TYPE=Release -DLAUNCHER_SANITIZE=OFF \
    -DWIN32_BUILD_DIR="$root/build/win32" >build/release.configure.log 2>&1 || { cat build/release.configure.log; exit 1; }
cmake --build build/release -j2 --target sfxpack >build/release.build.log 2>&1 || { tail -50 build/release.build.log; exit 1; }
echo "build/release/sfxpack: optimised, no sanitizers"
if [ -n "$1" ]; then
    cmake --install build/release --prefix "$1"
fi
