# Shared by the scripted whole-process benchmarks that start the app's window (sourced, POSIX sh):
# the run in a network namespace of its own, an X server of its own, and the app's profiles.
# The sourcing script sets WORK (a folder of its own) before it starts the X server.

# Runs the sourcing script again inside a network namespace with only loopback (unshare -n, as
# root): nothing leaves the machine, and the programs reach the X server by its abstract socket,
# which no X server of another namespace can take over (a socket file in /tmp/.X11-unix can be).
# Call it first, with the script's arguments.
bench_own_network() {
  if [ -z "${BENCH_NAMESPACE:-}" ]; then
    BENCH_NAMESPACE=1 exec unshare -n sh "$0" "$@"
  fi
  ip link set lo up
}

# Starts an Xvfb of its own, 1024 x 768, further arguments its own, and points DISPLAY at it; XPID
# is its pid. -noreset: a server that resets when its last client leaves can lose a client that
# connects meanwhile (the next program then waits for it forever).
bench_start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset "$@" 3>"$WORK/display" 2>/dev/null &
  XPID=$!
  for _ in $(seq 50); do [ -s "$WORK/display" ] && break; sleep 0.1; done
  DISPLAY=:$(head -1 "$WORK/display")
  export DISPLAY
}

# Runs the command (a program or a function of the script) with the app's profile in folder $1:
# its XDG config, data and cache folders.
bench_in_profile() {
  bench_profile_folder=$1
  shift
  XDG_CONFIG_HOME=$bench_profile_folder/config XDG_DATA_HOME=$bench_profile_folder/data \
    XDG_CACHE_HOME=$bench_profile_folder/cache "$@"
}

# A fresh profile for the app $2 in folder $1. FIRST=1 leaves it empty: a first start, whose
# tutorial card shows a web page. Otherwise it is a later start's, made by a first run of the app
# that is not measured: once its tutorial shows, the profile says it was shown, and a clean end
# (SIGTERM) writes that down.
bench_profile() {
  rm -rf "$1"
  mkdir -p "$1"
  [ "${FIRST:-0}" = 1 ] && return
  XDG_CONFIG_HOME=$1/config XDG_DATA_HOME=$1/data XDG_CACHE_HOME=$1/cache "$2" >/dev/null 2>&1 &
  bench_first_pid=$!
  for _ in $(seq 300); do
    grep -qs "show tutorial" "$1/data/BeamoraPRO/bmalog.txt" && break
    sleep 0.1
  done
  kill -TERM $bench_first_pid
  wait $bench_first_pid
}

# The median of the numbers on standard input, one a line.
bench_median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

# For a script that measures the app beside a bare Qt window: APP and BARE from the build folder
# BUILD (default build), both built or the script ends; WORK, a folder of its own; and the X server
# (bench_start_xvfb). The folder and the server go when the script ends.
bench_app_beside_bare_window() {
  BUILD=${BUILD:-build}
  APP=$BUILD/app/BeamoraPRO
  BARE=$BUILD/bench/bare_window_bench
  [ -x "$APP" ] && [ -x "$BARE" ] || { echo "build the app and the benchmarks first (make build bench)"; exit 1; }
  WORK=$(mktemp -d)
  trap 'kill $XPID 2>/dev/null; rm -rf "$WORK"' EXIT
  bench_start_xvfb
}

# ROUNDS rounds of the measure $1 (a function that starts the command it is given and prints one
# figure), on the bare window, then on the app with a fresh profile (bench_profile); each figure is
# kept in "$WORK/bare" and "$WORK/app" and the round is printed with the unit $2.
bench_rounds() {
  for round in $(seq "$ROUNDS"); do
    bench_profile "$WORK/home" "$APP"
    "$1" "$BARE" >>"$WORK/bare"
    bench_in_profile "$WORK/home" "$1" "$APP" >>"$WORK/app"
    echo "round $round: app $(tail -1 "$WORK/app") $2, bare window $(tail -1 "$WORK/bare") $2;" \
      "load $(cut -d' ' -f1-3 /proc/loadavg)"
  done
}
