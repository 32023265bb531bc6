#!/usr/bin/env bash
# Renderer start-up benchmark: the time from UPnPRenderer::setItem to "playing" on gmediarender,
# against a plain curl SOAP sequence (Stop, SetAVTransportURI, Play, GetTransportInfo every 1 s as
# the app polls, and every 100 ms for comparison), the same file served by the app's HTTP server;
# then the poll against a device that answers every action 3 s late. renderer_start_bench does
# the work: it makes a private network of namespaces (root), starts gmediarender in one of them
# and runs the rounds from another; every request stays inside them or on loopback.
#
#   bench/renderer-start-bench.sh [rounds]     (default 7)
#
# Environment: RENDERER_START_BENCH (path of the program), BUILD_DIR (default <repo>/build; the
# program is built there when missing).
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
repo="$(dirname "$here")"
build="${BUILD_DIR:-$repo/build}"
bench="${RENDERER_START_BENCH:-$build/bench/renderer_start_bench}"
rounds="${1:-7}"

note() { echo "renderer-start-bench: $*" >&2; }

if [ "$(id -u)" -ne 0 ]; then
  note "needs root to make network namespaces; nothing measured"
  exit 0
fi
for tool in gmediarender curl ffmpeg ip; do
  if ! command -v "$tool" >/dev/null 2>&1 && ! [ -x "/usr/sbin/$tool" ] && ! [ -x "/sbin/$tool" ]; then
    note "$tool is not installed (tools/install-deps.sh deps/debian-packages.txt); nothing measured"
    exit 0
  fi
done
if ! [[ "$rounds" =~ ^[0-9]+$ ]] || (( rounds < 1 || rounds > 50 )); then
  note "rounds must be a number from 1 to 50"; exit 2
fi

if ! [ -x "$bench" ]; then
  if [ -z "${RENDERER_START_BENCH:-}" ] && [ -f "$build/build.ninja" ]; then
    cmake --build "$build" --target renderer_start_bench
  else
    note "$bench not found; configure a build folder (BUILD_DIR) or set RENDERER_START_BENCH"; exit 1
  fi
fi

exec "$bench" "$rounds"
