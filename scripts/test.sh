#!/bin/sh
# Runs every test: native unit tests (ASan/UBSan), the stub checks, and the end-to-end
# scenarios under Wine on a virtual display. Installs what a fresh machine lacks first.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
ctest --test-dir build/native -j2 --output-on-failure --timeout 900 "$@"
