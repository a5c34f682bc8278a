#!/bin/sh
# The main job: builds the stub, the demo payload and the demo package, then runs the
# package under Wine (on $DISPLAY if there is one, else on a virtual display) and prints
# a transcript of the run. Screenshots go to build/demo/.
set -e
cd "$(dirname "$0")/.."
./scripts/install-deps.sh
./scripts/build.sh
exec python3 scripts/demo.py "$@"
