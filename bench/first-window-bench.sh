#!/bin/sh
# Times exec to the first complete window of the app against a bare Qt window of the same size
# (build/bench/bare_window_bench), in the same run and the same X server, interleaved, and reads
# each one's resident memory once its window is idle. The X server is an Xvfb of its own whose
# screen is a file (-fbdir), polled for the window's pixels: "complete" is the first moment the
# picture is what it stays for the next half second. Run from the repository root after
# `make build` and `make bench`; ROUNDS (default 5) rounds, medians printed. The whole run, X
# server included, is in a network namespace of its own with only loopback (unshare -n, as root):
# nothing leaves the machine, and the programs reach the X server by its abstract socket, which
# no X server of another namespace can take over (a socket file in /tmp/.X11-unix can be). The
# app starts with a fresh profile each round (FIRST=1: a first start, whose tutorial card shows a
# web page; otherwise a later start: a first run, not timed, shows the tutorial and ends). Each
# round also says how many shared libraries each program had mapped once idle, whether Qt
# WebEngine and FFmpeg were among them, and the machine's load (uptime) when the round ended.
# OTHER=<build folder> also times that build's app in every round (e.g. the main branch built
# beside), between the bare window and this build's app, each with a fresh profile of its own.
set -u
. "$(dirname "$0")/bench-common.sh"
bench_own_network "$@"
BUILD=${BUILD:-build}
ROUNDS=${ROUNDS:-5}
APP=$BUILD/app/BeamoraPRO
BARE=$BUILD/bench/bare_window_bench
OTHERAPP=${OTHER:+$OTHER/app/BeamoraPRO}
[ -x "$APP" ] && [ -x "$BARE" ] || { echo "build the app and the benchmarks first (make build bench)"; exit 1; }
[ -z "$OTHERAPP" ] || [ -x "$OTHERAPP" ] || { echo "no app in $OTHER"; exit 1; }
WORK=$(mktemp -d)
trap 'kill $XPID 2>/dev/null; rm -rf "$WORK"' EXIT
mkdir -p "$WORK/fb"
bench_start_xvfb -fbdir "$WORK/fb"

# Prints "seconds-to-complete rss-kib mapped-libraries webengine-loaded ffmpeg-loaded" for one run
# of the given command.
measure() {
  python3 - "$WORK/fb/Xvfb_screen0" "$@" <<'PY'
import hashlib, os, struct, subprocess, sys, time
screen, command = sys.argv[1], sys.argv[2:]
def picture():
    with open(screen, "rb") as f:
        data = f.read()
    header = struct.unpack(">I", data[:4])[0]
    ncolors = struct.unpack(">I", data[76:80])[0]
    width = 1024 * 4
    pixels = data[header + ncolors * 12:]
    # The window sits at the screen's top left, 375 x 667.
    rows = b"".join(pixels[y * width:y * width + 375 * 4] for y in range(667))
    return hashlib.sha1(rows).digest(), rows.count(b"\0\0\0\0") < 375 * 667 // 2
blank = picture()[0]
start = time.monotonic()
process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
last, since, changed = blank, start, start
while time.monotonic() - start < 30:
    now_picture, drawn = picture()
    now = time.monotonic()
    if now_picture != last:
        last, changed = now_picture, now
    elif drawn and last != blank and now - changed >= 0.5:
        break
    time.sleep(0.005)
time.sleep(1.5)
rss, libraries, webengine, ffmpeg = 0, 0, 0, 0
if process.poll() is None:
    with open(f"/proc/{process.pid}/status") as f:
        rss = next((int(line.split()[1]) for line in f if line.startswith("VmRSS")), 0)
    with open(f"/proc/{process.pid}/maps") as f:
        mapped = {line.split()[-1] for line in f if ".so" in line}
    libraries = len(mapped)
    webengine = int(any("libQt6WebEngineCore" in name for name in mapped))
    ffmpeg = int(any("libavformat" in name for name in mapped))
else:
    print(f"{command[0]} ended early with {process.returncode}", file=sys.stderr)
process.terminate()
process.wait()
print(f"{changed - start:.3f} {rss} {libraries} {webengine} {ffmpeg}")
PY
}

# Times `app` with the profile in folder $1, the line going to file $3.
timed() {
  bench_in_profile "$1" measure "$2" >>"$3"
}

for round in $(seq "$ROUNDS"); do
  bench_profile "$WORK/home" "$APP"
  [ -z "$OTHERAPP" ] || bench_profile "$WORK/otherhome" "$OTHERAPP"
  measure "$BARE" >>"$WORK/bare"
  [ -z "$OTHERAPP" ] || timed "$WORK/otherhome" "$OTHERAPP" "$WORK/other"
  timed "$WORK/home" "$APP" "$WORK/app"
  load=$(uptime | sed 's/.*load average: //')
  echo "round $round: app $(tail -1 "$WORK/app"), ${OTHERAPP:+other $(tail -1 "$WORK/other"), }bare $(tail -1 "$WORK/bare")" \
    "(seconds, RSS KiB, libraries mapped, WebEngine loaded, FFmpeg loaded); load $load"
done
report() {
  time=$(cut -d' ' -f1 "$WORK/$2" | bench_median)
  bare=$(cut -d' ' -f1 "$WORK/bare" | bench_median)
  rss=$(cut -d' ' -f2 "$WORK/$2" | bench_median)
  libraries=$(cut -d' ' -f3 "$WORK/$2" | bench_median)
  echo "$1: exec to first complete window ${time} s, $(echo "$time $bare" | awk '{printf "%.2f", $1/$2}')× the bare" \
    "Qt window; idle RSS $((rss / 1024)) MiB; $libraries libraries mapped"
}
report "app" app
[ -z "$OTHERAPP" ] || report "other ($OTHER)" other
report "bare Qt window" bare
echo "load at the end: $(uptime | sed 's/.*load average: //')"
