#!/usr/bin/env bash
# Makes the benchmark movies once into $MIRLA_BENCH_MEDIA_DIR (reused later):
#   movie_10min_720p.mp4: 10 min, 1280x720, 25 fps, High profile 4 Mbit/s,
#   2 s GOP, AAC 44.1 kHz stereo; moov in front.
set -euo pipefail
out=${MIRLA_BENCH_MEDIA_DIR:?set MIRLA_BENCH_MEDIA_DIR}
mkdir -p "$out"
movie=$out/movie_10min_720p.mp4
if [ ! -s "$movie" ]; then
  echo "making $movie (takes a few minutes) ..." >&2
  ffmpeg -nostdin -hide_banner -loglevel error -y \
    -f lavfi -i "testsrc2=size=1280x720:rate=25:duration=600" \
    -f lavfi -i "sine=frequency=440:sample_rate=44100:duration=600" \
    -c:v libx264 -profile:v high -preset ultrafast -b:v 4M -maxrate 4M -bufsize 8M \
    -g 50 -keyint_min 50 -sc_threshold 0 -pix_fmt yuv420p \
    -c:a aac -b:a 128k -ac 2 -movflags +faststart "$movie.part.mp4"
  mv "$movie.part.mp4" "$movie"
fi
