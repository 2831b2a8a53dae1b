#!/usr/bin/env bash
# The end-to-end fixture: encodes short inputs with the peer encoders (fixed
# options, so the same tools give the same bytes), multiplexes them with tsgen
# into OUT_DIR/e2e.ts and writes the references of every TV service beside it
# (tests/e2e/references.sh). Usage: make-fixture.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
seconds=20
mkdir -p "$out"

video() {  # name lavfi-source
    ffmpeg -nostdin -v error -y -f lavfi -i "$2" -t $seconds -pix_fmt yuv420p -fflags +bitexact \
        -f yuv4mpegpipe - |
        x264 --quiet --threads 1 --preset veryfast --profile baseline --keyint 30 --min-keyint 30 \
            --fps 15 --bitrate 256 --vbv-maxrate 320 --vbv-bufsize 320 --demuxer y4m \
            -o "$out/$1.264" - 2>/dev/null
}
audio() {  # name rate lavfi-source
    ffmpeg -nostdin -v error -y -f lavfi -i "$3" -t $seconds -ac 2 -ar "$2" \
        -fflags +bitexact -flags:a +bitexact -c:a aac -b:a 64k -f adts "$out/$1.aac"
}

video news "testsrc2=size=320x240:rate=15" &
video drama "mandelbrot=size=320x240:rate=15" &
audio news 48000 "sine=frequency=440:sample_rate=48000" &
audio drama 24000 "sine=frequency=660:sample_rate=24000" &
audio radio 24000 "sine=frequency=330:sample_rate=24000" &
wait
cp "$here/e2e.scn" "$out/e2e.scn"
"$bin/tsgen" "$out/e2e.scn" -o "$out/e2e.ts" >/dev/null
"$here/references.sh" "$bin" "$out/e2e.ts" "$out/ref"
