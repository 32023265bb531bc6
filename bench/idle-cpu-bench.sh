#!/bin/sh
# The app's CPU while it idles, against a bare Qt window of the same size (build/bench/
# bare_window_bench) in the same run and the same X server: each is started, left to settle, then
# watched for WATCH seconds (default 20); the share of one core each used over the watch is
# printed, round by round, and the medians. Run from the repository root after `make build` and
# `make bench`; ROUNDS (default 3) rounds. FIRST=1 watches a first start, whose tutorial card shows
# a web page; otherwise a later start, on home (a first run, not watched, shows the tutorial and
# ends). The whole run is in a network namespace of its own with only loopback (unshare -n, as
# root): nothing leaves the machine. The figure to keep is the app's share minus the bare
# window's, about 0 % of a core.
set -u
. "$(dirname "$0")/bench-common.sh"
bench_own_network "$@"
ROUNDS=${ROUNDS:-3}
WATCH=${WATCH:-20}
SETTLE=${SETTLE:-20}
bench_app_beside_bare_window
TICKS=$(getconf CLK_TCK)

# User plus system clock ticks of process $1 so far.
ticks() { awk '{ sub(/.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"; }

# Starts the command, lets it settle, and prints the percentage of one core it used over the watch.
share() {
  "$@" >/dev/null 2>&1 &
  pid=$!
  sleep "$SETTLE"
  before=$(ticks $pid)
  sleep "$WATCH"
  after=$(ticks $pid)
  kill -TERM $pid
  wait $pid 2>/dev/null
  awk -v used=$((after - before)) -v hz="$TICKS" -v watch="$WATCH" 'BEGIN { printf "%.3f\n", 100 * used / hz / watch }'
}

bench_rounds share "% of a core over $WATCH s"
app=$(bench_median <"$WORK/app")
bare=$(bench_median <"$WORK/bare")
echo "idle CPU, median of $ROUNDS: app $app %, bare window $bare %, app above the bare window" \
  "$(awk -v a="$app" -v b="$bare" 'BEGIN { printf "%.3f", a - b }') % of a core"
