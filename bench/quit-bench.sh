#!/bin/sh
# How soon the app ends after SIGTERM, against a bare Qt window of the same size (build/bench/
# bare_window_bench) in the same run and the same X server: each is started and left to settle
# (SETTLE seconds, default 20), then sent SIGTERM; the time until it has ended is printed, round by
# round, and the medians. Run from the repository root after `make build` and `make bench`; ROUNDS
# (default 5) rounds. FIRST=1 quits a first start, whose tutorial card shows a web page; otherwise
# a later start, on home. The whole run is in a network namespace of its own with only loopback
# (unshare -n, as root): nothing leaves the machine. The user waits at most 5 s for the app.
set -u
. "$(dirname "$0")/bench-common.sh"
bench_own_network "$@"
ROUNDS=${ROUNDS:-5}
SETTLE=${SETTLE:-20}
bench_app_beside_bare_window

# Starts the command, lets it settle, sends SIGTERM and prints the milliseconds until it ended.
quit_time() {
  "$@" >/dev/null 2>&1 &
  pid=$!
  sleep "$SETTLE"
  asked=$(date +%s%N)
  kill -TERM $pid
  wait $pid 2>/dev/null
  echo $((($(date +%s%N) - asked) / 1000000))
}

bench_rounds quit_time "ms after SIGTERM"
app=$(bench_median <"$WORK/app")
bare=$(bench_median <"$WORK/bare")
echo "quit, median of $ROUNDS: app $app ms, bare window $bare ms after SIGTERM" \
  "(app/bare $(awk -v a="$app" -v b="$bare" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'); goal: app under 5000 ms)"
