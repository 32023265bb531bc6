#!/usr/bin/env bash
# Runs the test suite of a build folder on a machine made busy on purpose, as a developer's laptop
# or a shared CI machine is: a from-scratch build of this project in a folder of its own (ccache
# off, started again whenever it ends) and one busy loop per processor beside ctest, which runs
# with -j twice the processors. The load average is printed while it runs.
#
#   tools/busy-machine-test.sh [BUILD_DIR] [ctest arguments...]
#
# BUILD_DIR defaults to build/ and must have been built (make build). Extra arguments go to ctest,
# for example `-L peers` or `-R UserRun`. The exit status is ctest's.
set -uo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-build}"
[ $# -gt 0 ] && shift
case "$build" in /*) ;; *) build="$top/$build" ;; esac
if [ ! -f "$build/CTestTestfile.cmake" ]; then
  echo "no built test suite in $build: run 'make build' (or 'make test') first" >&2
  exit 2
fi

cpus=$(nproc)
jobs="${BUSY_JOBS:-$((cpus * 2))}"
work="$(mktemp -d /tmp/bma-busy.XXXXXX)"
pids=()

finish() {
  for pid in "${pids[@]}"; do kill -- "-$pid" 2>/dev/null || kill "$pid" 2>/dev/null; done
  wait 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
trap 'exit 130' INT TERM

# The other work: a build of the same sources from nothing, over and over, and the busy loops.
# Each runs in a process group of its own, so that the end takes down the compilers with it.
git -C "$top" ls-files -z | (cd "$top" && xargs -0 cp --parents -t "$work" 2>/dev/null) || cp -a "$top/." "$work"
setsid bash -c "while :; do rm -rf '$work/build-busy'; \
  CCACHE_DISABLE=1 cmake -S '$work' -B '$work/build-busy' -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null 2>&1 \
  && CCACHE_DISABLE=1 cmake --build '$work/build-busy' -j $cpus >/dev/null 2>&1; done" &
pids+=($!)
for _ in $(seq "$cpus"); do
  setsid bash -c 'while :; do :; done' &
  pids+=($!)
done
setsid bash -c "while :; do sleep 30; echo \"busy-machine-test: load \$(cut -d' ' -f1-3 /proc/loadavg)\"; done" &
pids+=($!)

echo "busy-machine-test: ctest -j $jobs in $build beside a from-scratch build (-j $cpus, no ccache) and $cpus busy loops"
start=$(date +%s)
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 300 "$@")
status=$?
echo "busy-machine-test: ctest ended with $status after $(($(date +%s) - start)) s, load $(cut -d' ' -f1-3 /proc/loadavg)"
exit $status
