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
         liblzma-dev xz-utils osslsigncode openssl zlib1g-dev; do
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
