#!/usr/bin/env bash
# System calls per answered request, the app's HTTP server (serve_bench) against nginx (sendfile),
# both serving the same random file on loopback to wrk clients asking for random 1 MiB ranges
# (bench/range.lua). Each server's calls are counted over all its threads and processes with the
# kernel's tracepoints (perf stat) while wrk runs, and divided by the requests wrk counted: a
# figure that depends little on the load of the machine, unlike the requests per second.
#
#   bench/serve-syscalls.sh          (serve_bench from $BUILD_DIR/bench, default <repo>/build)
#
# Environment: SERVE_BENCH, BUILD_DIR, BENCH_SIZE (bytes, default 256 MiB), BENCH_SECONDS (wrk
# duration per count, default 5), BENCH_CLIENTS (client counts, default "1 64").
# As root the run happens in a private network namespace holding only its own loopback.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/nginx-conf.sh
source "$here/nginx-conf.sh"
repo="$(dirname "$here")"
size="${BENCH_SIZE:-268435456}"
seconds="${BENCH_SECONDS:-5}"
read -r -a client_counts <<< "${BENCH_CLIENTS:-1 64}"
serve_bench="${SERVE_BENCH:-${BUILD_DIR:-$repo/build}/bench/serve_bench}"

note() { echo "serve-syscalls: $*" >&2; }
for tool in curl wrk nginx perf; do
  if ! command -v "$tool" >/dev/null 2>&1 && ! [ -x "/usr/sbin/$tool" ]; then
    note "$tool is not installed; nothing measured"; exit 0
  fi
done
[ -x "$serve_bench" ] || { note "serve_bench not built ($serve_bench)"; exit 1; }

if [ -z "${BMA_BENCH_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
   unshare -n true 2>/dev/null; then
  exec unshare -n env BMA_BENCH_NETNS=1 bash "$0" "$@"
fi
[ -n "${BMA_BENCH_NETNS:-}" ] && ip link set lo up

work="$(mktemp -d "${BENCH_DIR:-/tmp}/bma-serve-syscalls.XXXXXX")"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM
chmod 755 "$work"
mkdir -p "$work/media" "$work/nginx" "$work/app"
chmod 755 "$work/media"
file="$work/media/bench.bin"
head -c "$size" /dev/urandom > "$file"
chmod 644 "$file"

wait_http() {
  for _ in $(seq 50); do
    curl -s -o /dev/null --max-time 1 "$1" && return 0
    sleep 0.1
  done
  return 1
}

port=$(( 20000 + RANDOM % 20000 ))
n="$work/nginx"
write_nginx_conf "$n" "$port" "$work/media"
"$(command -v nginx || echo /usr/sbin/nginx)" -p "$n" -e "$n/error.log" -c "$n/nginx.conf" > "$n/stdout.log" 2>&1 &
nginx_pid=$!
pids+=("$nginx_pid")
wait_http "http://127.0.0.1:$port/" || { note "nginx did not start"; exit 1; }
nginx_url="http://127.0.0.1:$port/bench.bin"

XDG_CONFIG_HOME="$work/app" XDG_DATA_HOME="$work/app" XDG_CACHE_HOME="$work/app" \
  "$serve_bench" "$file" > "$work/app/stdout.log" 2>&1 &
app_pid=$!
pids+=("$app_pid")
app_url=""
for _ in $(seq 100); do
  app_url=$(sed -n 's/^URL //p' "$work/app/stdout.log" | head -1)
  [ -n "$app_url" ] && break
  sleep 0.1
done
[ -n "$app_url" ] || { note "serve_bench printed no URL"; exit 1; }
cat "$file" > /dev/null

# Counts the calls of every thread of the server's processes (nginx's workers too) while wrk runs,
# with the kernel's system-call tracepoints (perf stat), which cost the traced server little.
calls=(raw_syscalls:sys_enter)
for c in recvfrom sendto writev write sendfile64 setsockopt getsockopt epoll_wait epoll_pwait epoll_ctl futex \
         openat newfstatat newfstat statx close ioctl accept accept4 timerfd_settime mmap munmap madvise; do
  # Only the tracepoints this kernel has.
  [ -e "/sys/kernel/tracing/events/syscalls/sys_enter_$c" ] && calls+=("syscalls:sys_enter_$c")
done
trace() {
  local pid="$1" url="$2" clients="$3" out="$4"
  local targets="$pid"
  for p in $(pgrep -P "$pid" || true); do targets+=",$p"; done
  local events
  events=$(IFS=,; echo "${calls[*]}")
  perf stat -x, -e "$events" -p "$targets" -o "$out.perf" -- sleep $(( seconds + 1 )) &
  local tracer=$!
  sleep 0.5
  wrk -t"$(( clients < 4 ? clients : 4 ))" -c"$clients" -d"${seconds}s" --timeout 10s -s "$here/range.lua" "$url" -- \
    "$size" 2>&1 | sed -n 's/^RANGE_RESULT requests=\([0-9]*\).*/\1/p' > "$out.requests"
  wait "$tracer" 2>/dev/null || true
}

echo "System calls per 1 MiB range request (perf stat, wrk ${seconds}s, file of $size bytes; load $(cut -d' ' -f1-3 /proc/loadavg))"
for clients in "${client_counts[@]}"; do
  for s in nginx app; do
    if [ "$s" = nginx ]; then trace "$nginx_pid" "$nginx_url" "$clients" "$work/$s-$clients"
    else trace "$app_pid" "$app_url" "$clients" "$work/$s-$clients"; fi
    requests=$(cat "$work/$s-$clients.requests")
    [ -n "$requests" ] && [ "$requests" -gt 0 ] || { note "$s, $clients clients: no requests"; continue; }
    echo
    echo "$s, $clients clients: $requests requests"
    awk -F, -v r="$requests" '
      $1 ~ /^[0-9]+$/ && $1 > 0 { name = $3; sub(/^.*sys_enter_?/, "", name); if (name == "") name = "all"
        printf "  %-16s %8.2f per request\n", name, $1 / r }' "$work/$s-$clients.perf" | sort -k2 -g -r
  done
done
