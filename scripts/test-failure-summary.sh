#!/usr/bin/env bash
# Prints, after a failed ctest run, what the machine looked like and the first failure lines of each
# failed test (from the run's log), so that the end of a long output says why.
# Usage: test-failure-summary.sh <build folder>
set -uo pipefail
build="${1:?build folder}"
log="$build/Testing/Temporary/LastTest.log"
machine() {
  local available
  available=$(awk '/MemAvailable/ { printf "%d", $2 / 1024 }' /proc/meminfo)
  echo "== machine: $(nproc) cores, load $(cut -d' ' -f1-3 /proc/loadavg), ${available} MB available"
  # Time the machine's processors spent waiting on the disk or taken by the host, since boot.
  awk '/^cpu / { t = 0; for (i = 2; i <= 9; i++) t += $i;
                 printf "== processor time since boot: %.1f %% idle, %.1f %% waiting on the disk, %.1f %% taken by the host\n",
                        100 * $5 / t, 100 * $6 / t, 100 * $9 / t }' /proc/stat
  for kind in cpu io memory; do
    [ -r "/proc/pressure/$kind" ] && echo "== $kind pressure: $(head -1 "/proc/pressure/$kind")"
  done
  if [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then
    echo "== cpu limit: $(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us) per $(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us) us; $(grep -E '^(nr_throttled|throttled_time)' /sys/fs/cgroup/cpu/cpu.stat 2>/dev/null | tr '\n' ' ')"
  fi
  if [ -r /sys/fs/cgroup/cpu.max ]; then
    echo "== cpu limit: $(cat /sys/fs/cgroup/cpu.max); $(grep -E '^(nr_throttled|throttled_usec)' /sys/fs/cgroup/cpu.stat 2>/dev/null | tr '\n' ' ')"
  fi
  if [ -r /sys/fs/cgroup/memory.events ]; then
    echo "== memory events: $(tr '\n' ' ' </sys/fs/cgroup/memory.events)"
  fi
}
machine
# The end of a long output is what is shown of it: the machine once more there.
trap machine EXIT
[ -r "$log" ] || exit 0
echo "== first failure lines of each failed test"
awk '
  /^[0-9]+\/[0-9]+ Test: / { name = $3; failures = 0; follow = 0; keep = ""; ended = 0; next }
  /^<end of output>$/ { ended = 1; follow = 0; next }
  ended && /^Test / && !/^Test time/ {
    if ($0 != "Test Passed." && $0 !~ /^Test Pass Reason/ && shown < 60) { printf "-- %s (%s)\n%s", name, $0, keep; shown++ }
    ended = 0; next
  }
  follow > 0 { keep = keep "     " substr($0, 1, 200) "\n"; follow--; next }
  /: Failure$|terminate called|ERROR: AddressSanitizer|runtime error:/ {
    if (failures < 2) { keep = keep "   " substr($0, 1, 200) "\n"; follow = 3; failures++ }
  }
' "$log" | head -n 400
