#!/usr/bin/env bash
# Installs the dependencies, configures, builds and runs every test. BUILD_DIR selects the build
# folder (default: build), CI_JOBS the number of parallel jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
BUILD_DIR="${BUILD_DIR:-build}"
JOBS="${CI_JOBS:-$(nproc)}"
cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS"
export QT_QPA_PLATFORM=offscreen
echo "tests: $JOBS at once on $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
status=0
ctest --test-dir "$BUILD_DIR" --output-on-failure -j "$JOBS" --timeout 300 || status=$?
if [ "$status" -ne 0 ]; then
  bash scripts/test-failure-summary.sh "$BUILD_DIR"
fi
exit "$status"
