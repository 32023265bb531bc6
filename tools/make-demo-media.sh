#!/usr/bin/env bash
# Makes the three demo files the app ships (resources/media/): a photo, a short H.264/AAC video and
# a short MP3 song with an embedded cover picture. Everything comes from ffmpeg's built-in test
# sources, single-threaded and bit-exact, so the same ffmpeg build gives the same bytes.
#   tools/make-demo-media.sh [output folder]
set -euo pipefail

out="${1:-$(cd "$(dirname "$0")/.." && pwd)/resources/media}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

ff() { ffmpeg -nostdin -hide_banner -loglevel error -y -threads 1 "$@"; }
exact=(-map_metadata -1 -fflags +bitexact -flags:v +bitexact -flags:a +bitexact)

# Photo: a Mandelbrot view, 1280x720 JPEG.
ff -f lavfi -i "mandelbrot=size=1280x720:start_scale=2.5:end_scale=2.5" -frames:v 1 \
   -q:v 4 -pix_fmt yuvj420p "${exact[@]}" "$out/Demo Photo.jpg"

# Video: 5 s of the moving test pattern, 640x360 at 25 fps, with a 440 Hz tone.
ff -f lavfi -i "testsrc2=size=640x360:rate=25:duration=5" \
   -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=5" \
   -c:v libx264 -preset medium -crf 30 -pix_fmt yuv420p -x264-params threads=1 \
   -c:a aac -b:a 64k -movflags +faststart -shortest "${exact[@]}" "$out/Demo Video.mp4"

# Song: 6 s of a rising C major arpeggio, with a 300x300 JPEG cover as an ID3 picture.
ff -f lavfi -i "mandelbrot=size=300x300:start_scale=0.4:start_x=-0.745:start_y=0.113" -frames:v 1 \
   -q:v 5 "${exact[@]}" "$work/cover.jpg"
ff -f lavfi -i "aevalsrc=0.4*sin(2*PI*t*261.63*pow(2\,(4*floor(mod(t*2\,4))-floor(floor(mod(t*2\,4))/2)+floor(floor(mod(t*2\,4))/3))/12)):s=44100:d=6" \
   -i "$work/cover.jpg" -map 0:a -map 1:v -c:a libmp3lame -b:a 96k -c:v copy \
   -disposition:v attached_pic -id3v2_version 3 -metadata:s:v title="Album cover" \
   -metadata:s:v comment="Cover (front)" "${exact[@]}" -metadata title="Demo Music" "$out/Demo Music.mp3"

ls -l "$out"
