#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz with clang and runs each for FUZZ_SECONDS (default 60),
# up to CI_JOBS (default: the number of cores) of them at once.
# FUZZ_RUNS=N makes a run repeatable: N inputs from the fixed FUZZ_SEED (default 1), FUZZ_SECONDS then
# only caps the time; a slow machine runs a prefix of the same inputs.
# Seeds: tests/fuzz/corpus/<target>/. Inputs that crash are copied there so that every later run
# replays them first; the script then fails. FUZZ_BUILD_DIR selects the build folder.
set -euo pipefail
cd "$(dirname "$0")/.."

# One line per target: the name after "fuzz_" (tests/fuzz/fuzz_<name>.cpp).
TARGETS=(
  settings_toml
  json_lenient
  json_strict
  deep_link
  decode_binance
  decode_bybit
  decode_okx
  decode_bitget
  decode_htx
  blueprint_package
  blueprint_document
)

BUILD_DIR="${FUZZ_BUILD_DIR:-build-fuzz}"
SECONDS_PER_TARGET="${FUZZ_SECONDS:-60}"
JOBS="${CI_JOBS:-$(nproc)}"
REPEATABLE=()
if [ -n "${FUZZ_RUNS:-}" ]; then
  REPEATABLE=(-runs="$FUZZ_RUNS" -seed="${FUZZ_SEED:-1}")
fi

CC=clang CXX=clang++ cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMORVI_FUZZ=ON >/dev/null
cmake --build "$BUILD_DIR" --parallel "$JOBS"

export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

# One target: new inputs go to its work corpus; the seeds (and kept crashes) are only read.
run_target() {
  local t="$1" seeds="tests/fuzz/corpus/$1" work="$BUILD_DIR/fuzz-work/$1" status=0
  "$BUILD_DIR/tests/fuzz/fuzz_$t" -max_total_time="$SECONDS_PER_TARGET" "${REPEATABLE[@]}" -timeout=10 -rss_limit_mb=2048 \
    -print_final_stats=1 -artifact_prefix="$work/crashes/" "$work/corpus" "$seeds" >"$work/log.txt" 2>&1 || status=$?
  echo "$status" >"$work/status"
}

# Each target is one process on one core: up to JOBS of them run at once.
for t in "${TARGETS[@]}"; do
  work="$BUILD_DIR/fuzz-work/$t"
  rm -rf "$work/crashes" "$work/status"
  # A repeatable run starts from the seeds alone.
  [ -z "${FUZZ_RUNS:-}" ] || rm -rf "$work/corpus"
  mkdir -p "tests/fuzz/corpus/$t" "$work/corpus" "$work/crashes"
  while [ "$(jobs -rp | wc -l)" -ge "$JOBS" ]; do wait -n || true; done
  echo "run-fuzz: $t for ${SECONDS_PER_TARGET}s${FUZZ_RUNS:+ or $FUZZ_RUNS inputs from seed ${FUZZ_SEED:-1}}"
  run_target "$t" &
done
wait

failed=()
for t in "${TARGETS[@]}"; do
  seeds="tests/fuzz/corpus/$t"
  work="$BUILD_DIR/fuzz-work/$t"
  if [ "$(cat "$work/status" 2>/dev/null || echo 1)" != "0" ]; then
    failed+=("$t")
    echo "run-fuzz: $t failed:"
    tail -n 60 "$work/log.txt"
  fi
  for f in "$work/crashes"/*; do
    [ -e "$f" ] || continue
    cp "$f" "$seeds/"
    echo "run-fuzz: $t: kept $(basename "$f") in $seeds (commit it as a regression case)"
  done
  echo "run-fuzz: $t: $(grep -E "^(Done|stat::number_of_executed_units)" "$work/log.txt" | tail -n 1 || true)"
done

if [ ${#failed[@]} -ne 0 ]; then
  echo "run-fuzz: failures in: ${failed[*]}"
  exit 1
fi
echo "run-fuzz: all ${#TARGETS[@]} targets clean"
