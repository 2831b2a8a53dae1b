#!/usr/bin/env bash
# The demo broadcast's inputs, made from generated pictures and tones with the
# peer encoders: H.264 Baseline 320x240 at 15 fps with an IDR every 30
# pictures, AAC-LC at 24 kHz in ADTS. The radio service carries HE-AAC v2: a
# mono AAC-LC core with SBR and parametric-stereo payloads grafted on by the
# build's aac-graft (AAC_GRAFT names it; without it the radio stays AAC-LC).
# Every option is fixed so that the same tools give the same bytes.
# Usage: [AAC_GRAFT=build/bin/aac-graft] inputs.sh OUT_DIR
set -euo pipefail
out=$1
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$out"
seconds=64

video() {  # name lavfi-source [seconds]
    ffmpeg -nostdin -v error -y -f lavfi -i "$2" -t "${3:-$seconds}" -pix_fmt yuv420p -fflags +bitexact \
        -f yuv4mpegpipe - |
        x264 --quiet --threads 1 --preset veryfast --profile baseline --keyint 30 --min-keyint 30 \
            --fps 15 --bitrate 256 --vbv-maxrate 320 --vbv-bufsize 320 --demuxer y4m \
            -o "$out/$1.264" - 2>/dev/null
}

audio() {  # name lavfi-source [channels bitrate seconds]
    ffmpeg -nostdin -v error -y -f lavfi -i "$2" -t "${5:-$seconds}" -ac "${3:-2}" -ar 24000 \
        -fflags +bitexact -flags:a +bitexact -c:a aac -b:a "${4:-64k}" -f adts "$out/$1.aac"
}

# HE-AAC with four raw data blocks in every ADTS frame (the music channel); AAC-LC
# without aac-graft.
multi_block() {  # name lavfi-source
    local graft=${AAC_GRAFT:-}
    if [ -z "$graft" ] || [ ! -x "$graft" ]; then
        audio "$1" "$2"
        return
    fi
    audio "$1-core" "$2" 2 48k
    "$graft" "$out/$1-core.aac" "$out/$1.aac" --blocks=4
    rm -f "$out/$1-core.aac"
}

# One still picture: a lavfi source at 320 x 240 in the given format.
picture() {  # file lavfi-source
    ffmpeg -nostdin -v error -y -f lavfi -i "$2" -frames:v 1 -fflags +bitexact -flags +bitexact "$out/$1"
}

he_aac_v2() {  # name lavfi-source
    local graft=${AAC_GRAFT:-}
    if [ -z "$graft" ] || [ ! -x "$graft" ]; then
        audio "$1" "$2"
        return
    fi
    audio "$1-core" "$2" 1 32k
    "$graft" "$out/$1-core.aac" "$out/$1.aac" --ps --iid=0,3,-3,5,-5 --icc=0,1,2,3
    rm -f "$out/$1-core.aac"
}

video news "testsrc2=size=320x240:rate=15" &
video drama "mandelbrot=size=320x240:rate=15" &
video sports "testsrc=size=320x240:rate=15" &
audio news "sine=frequency=440:sample_rate=24000" &
audio drama "sine=frequency=660:sample_rate=24000" &
audio sports "aevalsrc=0.4*sin(2*PI*880*t)*lt(mod(t\,1)\,0.25):s=24000" &
he_aac_v2 radio "aevalsrc=0.3*sin(2*PI*(262+131*mod(floor(t*2)\,4))*t):s=24000" &
# The test-reception stream (a phone without device identity plays it): colour bars
# and a 1 kHz tone, 8 seconds that the multiplexer loops.
video test "smptebars=size=320x240:rate=15" 8 &
audio test "sine=frequency=1000:sample_rate=24000" 2 64k 8 &
multi_block music "aevalsrc=0.25*sin(2*PI*(392+98*mod(floor(t*4)\,3))*t):s=24000" &
audio premium "aevalsrc=0.2*sin(2*PI*330*t)+0.2*sin(2*PI*415*t)+0.2*sin(2*PI*494*t):s=24000" &
wait

iconv -f UTF-8 -t CP949 "$here/notice.txt" >"$out/notice.txt"
iconv -f UTF-8 -t CP949 "$here/schedule.txt" >"$out/schedule.txt"
ffmpeg -nostdin -v error -y -f lavfi -i "color=c=0x1E3C78:s=96x96,drawbox=x=16:y=16:w=64:h=64:color=0xF0C020:t=fill" \
    -frames:v 1 -fflags +bitexact -flags +bitexact "$out/logo.png"
# The carousel's pictures: channel pictures and radio banners (JPEG), and picture
# mail in JPEG, PNG and GIF; each a colour field with boxes, told apart by colour.
box() {  # background box-colour
    echo "color=c=$1:s=320x240,drawbox=x=40:y=40:w=240:h=160:color=$2:t=8,drawbox=x=120:y=90:w=80:h=60:color=$2:t=fill"
}
picture cli-01.jpg "$(box 0x204080 0xF0F0F0)"
picture cli-02.jpg "$(box 0x208040 0xF0F0F0)"
picture cli-03.jpg "$(box 0x802040 0xF0F0F0)"
picture banner-01.jpg "$(box 0x303030 0xF0C020)"
picture banner-02.jpg "$(box 0x303030 0x20C0F0)"
picture mail-1.jpg "$(box 0x602080 0xFFFFFF)"
picture mail-2.png "$(box 0x806020 0xFFFFFF)"
picture mail-3.gif "$(box 0x208080 0xFFFFFF)"
