#!/usr/bin/env bash
# The references of a broadcast, for every programme that carries video:
#   OUT/N.framemd5   ffmpeg's decode of programme N's video (one MD5 per picture)
#   OUT/N.aac        programme N's sound as it was sent (ADTS)
#   OUT/N.qv.wav     that sound through our AAC decoder (qv-aac)
#   OUT/N.ff.f32     that sound through ffmpeg (32-bit float, interleaved; its first
#                    1024 sample frames are the priming frame our decoder drops)
# and OUT/services: one line per such programme, "N width height rate channels astart":
# astart is the time of the first sound frame from the start of the stream (seconds),
# the origin of the pictures' time stamps in N.framemd5.
# Usage: references.sh BIN_DIR TS OUT
set -euo pipefail
bin=$1
ts=$2
out=$3
mkdir -p "$out"
: >"$out/services.part"
for n in $(ffprobe -v error -show_entries program=program_id -of csv=p=0 "$ts" | cut -d, -f1 | sort -n); do
    size=$(ffprobe -v error -select_streams "p:$n:v" -show_entries stream=width,height -of csv=p=0 "$ts" | grep -m1 , || true)
    [ -n "$size" ] || continue
    ffmpeg -nostdin -v error -y -i "$ts" -map "0:p:$n:v" -f framemd5 "$out/$n.framemd5"
    ffmpeg -nostdin -v error -y -i "$ts" -map "0:p:$n:a" -c copy -f adts "$out/$n.aac"
    "$bin/qv-aac" "$out/$n.aac" "$out/$n.qv.wav" >/dev/null
    ffmpeg -nostdin -v error -y -c:a aac -i "$out/$n.aac" -f f32le -acodec pcm_f32le "$out/$n.ff.f32"
    audio=$(ffprobe -v error -select_streams a -show_entries stream=sample_rate,channels -of csv=p=0 "$out/$n.aac" | grep -m1 , || true)
    fstart=$(ffprobe -v error -show_entries format=start_time -of csv=p=0 "$ts")
    astart=$(ffprobe -v error -select_streams "p:$n:a" -show_entries stream=start_time -of csv=p=0 "$ts" | grep -m1 . || true)
    astart=$(awk -v a="${astart%,}" -v f="$fstart" "BEGIN { printf \"%.6f\", a - f }")
    echo "$n ${size/,/ } ${audio/,/ } $astart" >>"$out/services.part"
done
mv "$out/services.part" "$out/services"
