#!/usr/bin/env bash
# Serving benchmark: the app's HTTP server (serve_bench) against nginx (sendfile) and minidlna,
# all serving the same random file of 1 GiB on loopback, measured in one run:
#   1. one client reading the whole file (curl) again and again for SECONDS, bytes over transfer
#      time, ROUNDS rounds taken in turn (the order turned each round), median;
#   2. CLIENTS clients reading random 1 MiB ranges (wrk with bench/range.lua), requests/s, for each
#      client count; ROUNDS rounds, servers and counts taken in turn (the order turned each round),
#      median;
#   3. the processor time each server spent per answered range request in those rounds (user and
#      system time of every thread of its processes, from /proc/<pid>/stat before and after each
#      round), median, beside the requests per second;
#   4. the app's resident memory while it serves (VmRSS sampled, and VmHWM).
# Figures are printed as ratios to nginx; absolute values only describe this machine.
#
#   bench/http-serve-bench.sh        (serve_bench from $BUILD_DIR/bench, default <repo>/build)
#
# Environment: SERVE_BENCH (path of serve_bench), BUILD_DIR, BENCH_SIZE (bytes, default 1 GiB),
# BENCH_ROUNDS (default 3), BENCH_SECONDS (wrk duration, default 10), BENCH_CLIENTS (client counts,
# default "1 16 64 256"), BENCH_DIR (parent of the temp folder, default /tmp).
#
# As root the whole run happens in a private network namespace that holds only its own loopback:
# minidlna announces itself by SSDP multicast, which must never leave from the machine's own
# namespace. Without root nginx and the app are measured on the machine's loopback and minidlna is
# left out.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# shellcheck source=bench/nginx-conf.sh
source "$here/nginx-conf.sh"
repo="$(dirname "$here")"

size="${BENCH_SIZE:-1073741824}"
rounds="${BENCH_ROUNDS:-3}"
seconds="${BENCH_SECONDS:-10}"
read -r -a client_counts <<< "${BENCH_CLIENTS:-1 16 64 256}"
for c in "${client_counts[@]}"; do
  [[ "$c" =~ ^[0-9]+$ ]] && (( c >= 1 && c <= 1024 )) || { echo "http-serve-bench: BENCH_CLIENTS: 1 to 1024" >&2; exit 1; }
done
chunk=1048576
serve_bench="${SERVE_BENCH:-${BUILD_DIR:-$repo/build}/bench/serve_bench}"

note() { echo "http-serve-bench: $*" >&2; }

for tool in curl wrk nginx; do
  if ! command -v "$tool" >/dev/null 2>&1 && ! [ -x "/usr/sbin/$tool" ]; then
    note "$tool is not installed (tools/install-deps.sh deps/debian-packages.txt); nothing measured"
    exit 0
  fi
done
if (( size < 2 * chunk || size % 4 != 0 )); then
  note "BENCH_SIZE must be a multiple of 4 and at least 2 MiB"; exit 1
fi

# --- Private network namespace (root) -------------------------------------------------------------
if [ -z "${BMA_BENCH_NETNS:-}" ] && [ "$(id -u)" -eq 0 ] && command -v unshare >/dev/null &&
   command -v ip >/dev/null && unshare -n true 2>/dev/null; then
  exec unshare -n env BMA_BENCH_NETNS=1 bash "$0" "$@"
fi
in_netns=0
if [ -n "${BMA_BENCH_NETNS:-}" ]; then
  ip link set lo up
  in_netns=1
fi

# --- Temp folder, processes, cleanup --------------------------------------------------------------
work="$(mktemp -d "${BENCH_DIR:-/tmp}/bma-serve-bench.XXXXXX")"
pids=()
cleanup() {
  local pid
  rm -f "$work/sampling"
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

# Workers of a root nginx run as nobody: the media must be readable by everyone.
chmod 755 "$work"
mkdir -p "$work/media" "$work/nginx" "$work/minidlna/db" "$work/minidlna/log" "$work/app"
chmod 755 "$work/media"

# Waits (bounded) until `curl` gets an answer from a URL; any HTTP status counts.
wait_http() {
  local url="$1" tries="$2"
  for _ in $(seq "$tries"); do
    curl -s -o /dev/null --max-time 1 "$url" && return 0
    sleep 0.1
  done
  return 1
}

# A port nothing listens on (the namespace is empty; on the machine's loopback, probe).
free_port() {
  local port
  for _ in $(seq 50); do
    port=$(( 20000 + RANDOM % 20000 ))
    if ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then echo "$port"; return; fi
  done
  note "no free port found"; exit 1
}

# --- The file: a WAV header and random samples, so that minidlna indexes it as audio ------------
le32() { printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(( $1 & 255 )) $(( ($1 >> 8) & 255 )) \
  $(( ($1 >> 16) & 255 )) $(( ($1 >> 24) & 255 )); }
file="$work/media/bench.wav"
data=$(( size - 44 ))
{
  printf 'RIFF%bWAVEfmt ' "$(le32 $(( size - 8 )))"
  # PCM, 2 channels, 44100 Hz, 176400 bytes/s, block 4, 16 bits
  printf '%b' '\x10\x00\x00\x00\x01\x00\x02\x00\x44\xac\x00\x00\x10\xb1\x02\x00\x04\x00\x10\x00'
  printf 'data%b' "$(le32 "$data")"
  head -c "$data" /dev/urandom
} > "$file"
chmod 644 "$file"
[ "$(stat -c %s "$file")" -eq "$size" ] || { note "could not write the $size-byte file"; exit 1; }

declare -A url=() why=() server_pid=()
servers=(app nginx minidlna)

# --- nginx ----------------------------------------------------------------------------------------
nginx_port=$(free_port)
n="$work/nginx"
write_nginx_conf "$n" "$nginx_port" "$work/media"
nginx_bin="$(command -v nginx || echo /usr/sbin/nginx)"
"$nginx_bin" -p "$n" -e "$n/error.log" -c "$n/nginx.conf" > "$n/stdout.log" 2>&1 &
pids+=($!)
nginx_pid=$!
if wait_http "http://127.0.0.1:$nginx_port/" 50; then
  url[nginx]="http://127.0.0.1:$nginx_port/bench.wav"
  server_pid[nginx]=$nginx_pid
else
  note "nginx did not start:"; tail -5 "$n/error.log" >&2 || true
  exit 1
fi

# --- minidlna -------------------------------------------------------------------------------------
browse_music() {
  curl -s --max-time 2 -H 'Content-Type: text/xml; charset="utf-8"' \
    -H 'SOAPACTION: "urn:schemas-upnp-org:service:ContentDirectory:1#Browse"' \
    --data '<?xml version="1.0"?><s:Envelope xmlns:s="http://schemas.xmlsoap.org/soap/envelope/" s:encodingStyle="http://schemas.xmlsoap.org/soap/encoding/"><s:Body><u:Browse xmlns:u="urn:schemas-upnp-org:service:ContentDirectory:1"><ObjectID>1$4</ObjectID><BrowseFlag>BrowseDirectChildren</BrowseFlag><Filter>*</Filter><StartingIndex>0</StartingIndex><RequestedCount>10</RequestedCount><SortCriteria></SortCriteria></u:Browse></s:Body></s:Envelope>' \
    "$1/ctl/ContentDir" || true
}
minidlnad_bin="$(command -v minidlnad || true)"
[ -n "$minidlnad_bin" ] || { [ -x /usr/sbin/minidlnad ] && minidlnad_bin=/usr/sbin/minidlnad; } || true
if [ -z "$minidlnad_bin" ]; then
  why[minidlna]="minidlnad is not installed"
elif [ "$in_netns" -eq 0 ]; then
  why[minidlna]="needs root: it sends SSDP multicast, allowed only inside a private network namespace"
else
  minidlna_port=$(free_port)
  m="$work/minidlna"
  cat > "$m/minidlna.conf" <<EOF
port=$minidlna_port
network_interface=lo
media_dir=A,$work/media
db_dir=$m/db
log_dir=$m/log
friendly_name=Serve Bench
inotify=no
notify_interval=900
EOF
  "$minidlnad_bin" -f "$m/minidlna.conf" -S -R -P "$m/minidlna.pid" > "$m/stdout.log" 2>&1 &
  pids+=($!)
  minidlna_pid=$!
  base="http://127.0.0.1:$minidlna_port"
  item=""
  # The scan reads the WAV header only; a few seconds at most.
  for _ in $(seq 100); do
    kill -0 "$minidlna_pid" 2>/dev/null || break
    item=$(browse_music "$base" | grep -o 'MediaItems/[0-9]*\.wav' | head -1 || true)
    [ -n "$item" ] && break
    sleep 0.2
  done
  if [ -n "$item" ]; then
    url[minidlna]="$base/$item"
    server_pid[minidlna]=$minidlna_pid
  else
    why[minidlna]="did not list the file (see its log below)"
    tail -5 "$m/log/minidlna.log" "$m/stdout.log" >&2 2>/dev/null || true
  fi
fi

# --- The app --------------------------------------------------------------------------------------
app_pid=""
if ! [ -x "$serve_bench" ]; then
  why[app]="serve_bench not built (cmake --build <build> --target serve_bench; SERVE_BENCH=<path>)"
else
  # Its own XDG folders, so that the log and settings stay in the temp folder.
  XDG_CONFIG_HOME="$work/app" XDG_DATA_HOME="$work/app" XDG_CACHE_HOME="$work/app" \
    "$serve_bench" "$file" > "$work/app/stdout.log" 2>&1 &
  app_pid=$!
  pids+=($app_pid)
  app_url=""
  for _ in $(seq 100); do
    app_url=$(sed -n 's/^URL //p' "$work/app/stdout.log" | head -1)
    [ -n "$app_url" ] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -n "$app_url" ]; then
    url[app]="$app_url"
    server_pid[app]=$app_pid
  else
    reason=$(grep -m1 'serve_bench:' "$work/app/stdout.log" || true)
    why[app]="${reason:-serve_bench printed no URL}"
    app_pid=""
  fi
fi

# --- Checks: the whole size, and a 206 for a range ------------------------------------------------
for s in "${servers[@]}"; do
  [ -n "${url[$s]:-}" ] || continue
  got=$(curl -s -o /dev/null --max-time 10 -r "1000-$(( 1000 + chunk - 1 ))" -w '%{http_code} %{size_download}' \
    "${url[$s]}" || true)
  if [ "$got" != "206 $chunk" ]; then
    why[$s]="a 1 MiB range gave '$got' instead of '206 $chunk'"
    unset "url[$s]"
  fi
done

echo "Serving a $size-byte file ($( [ "$in_netns" -eq 1 ] && echo "private network namespace, loopback" || echo "machine loopback"))"
for s in "${servers[@]}"; do echo "  $s: ${url[$s]:-not available: ${why[$s]}}"; done
echo "Commands:"
echo "  curl -s -o /dev/null -w '%{http_code} %{size_download} %{time_total}' <url>, repeated for ${seconds}s" \
  "($rounds rounds, servers in turn, median)"
echo "  wrk -t<min(4, clients)> -c<clients> -d${seconds}s --timeout 10s -s $here/range.lua <url> -- $size" \
  "(clients: ${client_counts[*]}; $rounds rounds, servers and counts in turn, median)"
echo "  CPU per request: utime + stime (+ cutime + cstime) of the server and its child processes, all threads," \
  "from /proc/<pid>/stat before and after each wrk round, divided by the requests answered (median)"
echo "  app memory: VmRSS from /proc/<pid>/status every 0.2 s, VmHWM at the end"

# Warm the page cache, so that whoever goes first does not pay for the disk.
cat "$file" > /dev/null

# --- Memory sampling of the app -------------------------------------------------------------------
status_kb() { awk -v k="$2:" '$1 == k { print $2 }' "/proc/$1/status" 2>/dev/null || true; }
app_idle_kb=""
if [ -n "$app_pid" ]; then
  app_idle_kb=$(status_kb "$app_pid" VmRSS)
  touch "$work/sampling"
  (
    peak=0
    # Bounded: at most 20 minutes of samples.
    for _ in $(seq 6000); do
      [ -e "$work/sampling" ] || break
      rss=$(status_kb "$app_pid" VmRSS)
      [ -n "$rss" ] || break
      (( rss > peak )) && peak=$rss && echo "$peak" > "$work/app-peak-rss"
      sleep 0.2
    done
  ) &
  sampler=$!
fi

# --- 1. One client, whole file --------------------------------------------------------------------
# One transfer takes a fraction of a second: on a busy machine a single one measures whatever else
# ran then. Each round reads the file again and again for as long as a wrk round lasts.
declare -A speeds=()
order=("${servers[@]}")
for round in $(seq "$rounds"); do
  for s in "${order[@]}"; do
    [ -n "${url[$s]:-}" ] || continue
    total_bytes=0; total_time=0; until_=$(( SECONDS + seconds ))
    while (( SECONDS < until_ )); do
      read -r code bytes took < <(curl -s -o /dev/null --max-time 600 \
        -w '%{http_code} %{size_download} %{time_total}\n' "${url[$s]}" || echo "000 0 0")
      if [ "$code" != 200 ] || [ "$bytes" != "$size" ]; then
        note "round $round, $s: status $code, $bytes bytes"
        total_time=0; break
      fi
      total_bytes=$(( total_bytes + bytes ))
      total_time=$(awk -v a="$total_time" -v b="$took" 'BEGIN { print a + b }')
    done
    awk -v t="$total_time" 'BEGIN { exit !(t > 0) }' &&
      speeds[$s]+="$(awk -v b="$total_bytes" -v t="$total_time" 'BEGIN { printf "%.0f", b / t }') "
  done
  order=("${order[@]:1}" "${order[0]}")
done
median() { tr ' ' '\n' | grep . | sort -g | awk '{ v[NR] = $1 }
  END { if (NR % 2) m = v[(NR + 1) / 2]; else if (NR) m = (v[NR / 2] + v[NR / 2 + 1]) / 2; if (NR) print m }'; }
declare -A single=()
for s in "${servers[@]}"; do
  [ -n "${speeds[$s]:-}" ] && single[$s]=$(echo "${speeds[$s]}" | median)
done

# --- 2. Clients reading random 1 MiB ranges ------------------------------------------------------
# Processor time of a server in clock ticks: every thread of the process and of its children (nginx's
# workers), and what children that ended left (minidlna forks per transfer).
ticks_per_second=$(getconf CLK_TCK)
cpu_ticks() {
  local pid total=0 fields
  for pid in "$1" $(pgrep -P "$1" || true); do
    # The fields after the command name, which may hold spaces: state is the first, utime the 12th.
    fields=$(sed 's/^.*) //' "/proc/$pid/stat" 2>/dev/null) || continue
    total=$(( total + $(awk '{ print $12 + $13 + $14 + $15 }' <<< "$fields") ))
  done
  echo "$total"
}
declare -A rps_all=() range_errors=() cpu_all=() loads=()
order=("${servers[@]}")
for round in $(seq "$rounds"); do
  for c in "${client_counts[@]}"; do
    for s in "${order[@]}"; do
      [ -n "${url[$s]:-}" ] || continue
      before=$(cpu_ticks "${server_pid[$s]}")
      line=$(wrk -t"$(( c < 4 ? c : 4 ))" -c"$c" -d"${seconds}s" --timeout 10s -s "$here/range.lua" "${url[$s]}" -- \
        "$size" 2>&1 | grep '^RANGE_RESULT' || true)
      if [ -n "$line" ]; then
        rps_all[$s,$c]+="$(awk '{ split($2, r, "="); split($3, t, "="); printf "%.1f", r[2] / t[2] }' <<< "$line") "
        range_errors[$s,$c]=$(( ${range_errors[$s,$c]:-0} + $(sed 's/.*errors=//' <<< "$line") ))
        after=$(cpu_ticks "${server_pid[$s]}")
        cpu_all[$s,$c]+="$(awk -v t=$(( after - before )) -v hz="$ticks_per_second" \
          '{ split($2, r, "="); if (r[2] > 0) printf "%.4f", t * 1000 / hz / r[2] }' <<< "$line") "
      else
        note "round $round, $c clients: wrk gave no result for $s"
      fi
    done
    loads[$c]+="$(cut -d' ' -f1 /proc/loadavg) "
  done
  # Whoever went first in one round goes last in the next.
  order=("${order[@]:1}" "${order[0]}")
done
declare -A rps=() cpu=()
for key in "${!rps_all[@]}"; do rps[$key]=$(echo "${rps_all[$key]}" | median); done
for key in "${!cpu_all[@]}"; do cpu[$key]=$(echo "${cpu_all[$key]}" | median); done

app_peak_kb=""; app_hwm_kb=""
if [ -n "$app_pid" ]; then
  app_hwm_kb=$(status_kb "$app_pid" VmHWM)
  rm -f "$work/sampling"
  wait "$sampler" 2>/dev/null || true
  app_peak_kb=$(cat "$work/app-peak-rss" 2>/dev/null || true)
fi

# --- Table ----------------------------------------------------------------------------------------
ratio() { [ -n "$1" ] && [ -n "$2" ] && awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }' || echo "-"; }
echo
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
printf '%-10s %16s %8s' server "1 client MiB/s" "x nginx"
for c in "${client_counts[@]}"; do printf ' %14s %8s' "$c x 1MiB req/s" "x nginx"; done
printf ' %8s\n' errors
for s in nginx app minidlna; do
  if [ -z "${url[$s]:-}" ] && [ -z "${single[$s]:-}" ]; then
    printf '%-10s not available: %s\n' "$s" "${why[$s]:-no figures}"
    continue
  fi
  mib=$( [ -n "${single[$s]:-}" ] && awk -v v="${single[$s]}" 'BEGIN { printf "%.0f", v / 1048576 }' || echo "-")
  printf '%-10s %16s %8s' "$s" "$mib" "$(ratio "${single[$s]:-}" "${single[nginx]:-}")"
  errors=0
  for c in "${client_counts[@]}"; do
    printf ' %14s %8s' "${rps[$s,$c]:--}" "$(ratio "${rps[$s,$c]:-}" "${rps[nginx,$c]:-}")"
    errors=$(( errors + ${range_errors[$s,$c]:-0} ))
  done
  printf ' %8s\n' "$errors"
done
echo
echo "Processor time per range request, ms (all threads and processes of the server; x nginx: goal <= 1.15)"
printf '%-10s' server
for c in "${client_counts[@]}"; do printf ' %14s %8s' "$c clients" "x nginx"; done
printf '\n'
for s in nginx app minidlna; do
  [ -n "${rps[$s,${client_counts[0]}]:-}" ] || continue
  printf '%-10s' "$s"
  for c in "${client_counts[@]}"; do
    printf ' %14s %8s' "${cpu[$s,$c]:--}" "$(ratio "${cpu[$s,$c]:-}" "${cpu[nginx,$c]:-}")"
  done
  printf '\n'
done
printf '%-10s' "load 1 min"
for c in "${client_counts[@]}"; do printf ' %23s' "$(echo ${loads[$c]:-})"; done
printf '\n'
echo
if [ -n "$app_pid" ]; then
  echo "app memory: idle ${app_idle_kb:-?} KiB, peak VmRSS sampled ${app_peak_kb:-?} KiB, VmHWM ${app_hwm_kb:-?} KiB" \
       "(goal: under 65536 KiB whatever the file size)"
else
  echo "app memory: not available (${why[app]})"
fi
echo "goals: app/nginx >= 0.95 in every column; minidlna/nginx for reference"
