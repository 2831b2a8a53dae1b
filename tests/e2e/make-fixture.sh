#!/usr/bin/env bash
# The end-to-end fixture: encodes short inputs with the peer encoders (fixed
# options, so the same tools give the same bytes), multiplexes them with tsgen
# into OUT_DIR/e2e.ts and writes the references of every TV service beside it
# (tests/e2e/references.sh), and our
# decoder's and faad's decode of a 48 kHz tone. Usage: make-fixture.sh BIN_DIR OUT_DIR
set -euo pipefail
bin=$1
out=$2
here=$(cd "$(dirname "$0")" && pwd)
seconds=20
# The peer tools: a missing one is named; it fails the fixture under CI=true and
# skips it elsewhere (exit 77, which ctest reports as skipped).
for tool in ffmpeg ffprobe x264 faad; do
    if ! command -v "$tool" >/dev/null; then
        echo "make-fixture: peer tool '$tool' is missing"
        [ "${CI:-}" = true ] && exit 1
        exit 77
    fi
done
mkdir -p "$out"

video() {  # name lavfi-source
    ffmpeg -nostdin -v error -y -f lavfi -i "$2" -t $seconds -pix_fmt yuv420p -fflags +bitexact \
        -f yuv4mpegpipe - |
        x264 --quiet --threads 1 --preset veryfast --profile baseline --keyint 30 --min-keyint 30 \
            --fps 15 --bitrate 256 --vbv-maxrate 320 --vbv-bufsize 320 --demuxer y4m \
            -o "$out/$1.264" - 2>/dev/null
}
# The sounds, all made by one ffmpeg (a start of it costs more than a sound's work).
# Perceptual noise substitution is off: its noise depends on where a decoder started,
# and the live decoder starts in the middle of the stream.
sounds=(news 24000 440 tone48 48000 440 drama 24000 660 radio 24000 330)  # name rate frequency
audio_in=()
audio_out=()
for ((i = 0; i < ${#sounds[@]}; i += 3)); do
    audio_in+=(-f lavfi -i "sine=frequency=${sounds[i + 2]}:sample_rate=${sounds[i + 1]}")
    audio_out+=(-map "$((i / 3)):a" -t $seconds -ac 2 -ar "${sounds[i + 1]}" -fflags +bitexact -flags:a +bitexact
                -c:a aac -b:a 64k -aac_pns 0 -f adts "$out/${sounds[i]}.aac")
done

video news "testsrc2=size=320x240:rate=15" &
news=$!
video drama "mandelbrot=size=320x240:rate=15" &
drama=$!
ffmpeg -nostdin -v error -y "${audio_in[@]}" "${audio_out[@]}" &
sound=$!
# A failed encoder fails the fixture.
wait $news
wait $drama
wait $sound
cp "$here/e2e.scn" "$out/e2e.scn"
"$bin/tsgen" "$out/e2e.scn" -o "$out/e2e.ts" >/dev/null
"$here/references.sh" "$bin" "$out/e2e.ts" "$out/ref"
# faad takes AAC-LC at 24 kHz and below as implicit SBR (it doubles the rate), so our
# decoder meets faad on the same tone at 48 kHz, outside the broadcast.
"$bin/qv-aac" "$out/tone48.aac" "$out/ref/tone48.qv.wav" >/dev/null
faad -q -f 2 -b 4 -o "$out/ref/tone48.faad.f32" "$out/tone48.aac" >/dev/null 2>&1
