#!/bin/sh
# Installs what a fresh Debian machine lacks to build and test the launcher.
# Idempotent: quiet and quick when everything is already there.
set -e

need=""
want() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "ok installed" || need="$need $1"; }

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
    apt_update=1
fi

for p in cmake make g++ python3 git \
         g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 \
         wine wine64 wine32:i386 xvfb x11-apps xdotool imagemagick fonts-ipafont \
         googletest libgtest-dev locales clang libclang-rt-14-dev nsis 7zip procps \
         liblzma-dev xz-utils osslsigncode openssl zlib1g-dev icoutils dpkg-dev; do
    want "$p"
done
# The decoder's 386 code is tested natively with g++ -m32.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
    want g++-multilib
fi

if [ -n "$need" ]; then
    echo "install-deps: installing$need" >&2
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq >/dev/null
    apt-get install -y -qq --no-install-recommends $need >/dev/null
fi

# Debian builds liblzma for Linux only; the Windows sfxpack is linked with one built from
# Debian's own source package of xz-utils (cmake/liblzma.cmake), fetched by apt-get source
# into .cache/sources. apt needs a deb-src entry for that: one per existing entry, for the
# same addresses and suites, only the type changed.
sources=.cache/sources
cd "$(dirname "$0")/.."
if ! ls "$sources"/xz-utils-*/configure >/dev/null 2>&1; then
    if ! apt-get indextargets --format '$(CREATED_BY)' 2>/dev/null | grep -qx Sources; then
        for list in /etc/apt/sources.list.d/*.sources; do
            [ -f "$list" ] && ! grep -q '^Types:.*deb-src' "$list" || continue
            sed 's/^Types:.*$/Types: deb-src/' "$list" >"/etc/apt/sources.list.d/src-$(basename "$list")"
        done
        for list in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
            [ -f "$list" ] && ! grep -q '^deb-src' "$list" || continue
            sed -n 's/^deb \(.*\)$/deb-src \1/p' "$list" >"/etc/apt/sources.list.d/src-$(basename "$list")"
        done
        apt-get update -qq >/dev/null
    fi
    mkdir -p "$sources"
    (cd "$sources" && apt-get source -qq xz-utils >/dev/null)
fi
