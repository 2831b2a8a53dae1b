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
# One ffprobe for every programme's streams (a start of ffmpeg or ffprobe costs more
# than its work here), then one ffmpeg for the pictures and the sound copies of all
# of them, and one for the decodes of those copies.
# Per programme with video: "N width height rate channels astart_raw" (its first video
# and audio streams), and the stream's start time.
ffprobe -v error -show_entries program=program_id:program_stream=codec_type,width,height,sample_rate,channels,start_time:format=start_time \
    -of flat "$ts" >"$out/probe.part"
awk -F= '
    { gsub(/"/, "", $2) }
    $1 == "format.start_time" { print "start", $2; next }
    {
        n = split($1, k, ".")
        p = k[3]
        if (k[4] == "program_id") { id[p] = $2; order[++count] = p; next }
        s = k[6]
        if (k[7] == "codec_type") { type[p, s] = $2; next }
        if (type[p, s] == "video" && !(p in width)) {
            if (k[7] == "width") w[p] = $2
            if (k[7] == "height") { width[p] = w[p]; height[p] = $2 }
        }
        if (type[p, s] == "audio" && !(p in astart)) {
            if (k[7] == "sample_rate") rate[p] = $2
            if (k[7] == "channels") ch[p] = $2
            if (k[7] == "start_time") astart[p] = $2
        }
    }
    END {
        for (i = 1; i <= count; ++i) {
            p = order[i]
            if (p in width)
                print id[p], width[p], height[p], rate[p], ch[p], astart[p]
        }
    }' "$out/probe.part" | sort -n >"$out/probe.list"
fstart=$(sed -n 's/^start //p' "$out/probe.list")
split=()
decode_in=()
decode_out=()
k=0
while read -r n w h rate ch astart; do
    [ "$n" != start ] || continue
    split+=(-map "0:p:$n:v" -f framemd5 "$out/$n.framemd5" -map "0:p:$n:a" -c copy -f adts "$out/$n.aac")
    decode_in+=(-c:a aac -i "$out/$n.aac")
    decode_out+=(-map "$k:a" -f f32le -acodec pcm_f32le "$out/$n.ff.f32")
    k=$((k + 1))
done <"$out/probe.list"
: >"$out/services.part"
if [ $k -gt 0 ]; then
    ffmpeg -nostdin -v error -y -i "$ts" "${split[@]}"
    ffmpeg -nostdin -v error -y "${decode_in[@]}" "${decode_out[@]}"
fi
while read -r n w h rate ch astart; do
    [ "$n" != start ] || continue
    "$bin/qv-aac" "$out/$n.aac" "$out/$n.qv.wav" >/dev/null
    astart=$(awk -v a="$astart" -v f="$fstart" "BEGIN { printf \"%.6f\", a - f }")
    echo "$n $w $h $rate $ch $astart" >>"$out/services.part"
done <"$out/probe.list"
rm -f "$out/probe.part" "$out/probe.list"
mv "$out/services.part" "$out/services"
