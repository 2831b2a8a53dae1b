// Decoding speed of the accelerator decoder with the software accelerator (ours)
// against ffmpeg's single-threaded H.264 decoder (peer), on the same streams in one run:
// a 60 s 320x240 15 fps Baseline stream like the live broadcast, a 10 s 800x640 one
// (both made here with x264), and the conformance streams. An input of fewer than 1000
// pictures is decoded as enough copies of itself in a row to reach that many, by both
// decoders (ffmpeg's millisecond time of a short input is mostly noise).
// Prints a line per input and last:
//   h264: ours X, peer Y, ratio Z     (X, Y in pictures per CPU second; Z = X / Y, > 1: ours faster)
#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "media/video/accel/h264hw.h"

#include "../h264/h264_bench.h"

using h264bench::cpu_now;

namespace {

std::vector<std::pair<size_t, size_t>> units_of(const std::vector<uint8_t>& b)
{
    std::vector<std::pair<size_t, size_t>> u;
    long start = -1;
    for (size_t i = 0; i + 2 < b.size();) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            if (start >= 0) {
                size_t e = i;
                while (e > size_t(start) && b[e - 1] == 0)
                    --e;
                u.emplace_back(size_t(start), e);
            }
            start = long(i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    if (start >= 0)
        u.emplace_back(size_t(start), b.size());
    return u;
}

// Decodes the whole stream; returns CPU seconds and the pictures output. The decoder
// takes its units in place (it removes their emulation-prevention bytes where they lie):
// it is given a fresh copy of the stream, made before the clock starts, whose units it
// sees once each.
double decode_once(const std::vector<uint8_t>& stream, int* pictures, uint32_t* checksum)
{
    auto units = units_of(stream);
    std::vector<uint8_t> work(stream);
    H264HwOptions opt{0, 1};
    h264hw_global_init();
    H264HwContext* dec = h264hw_open(&opt);
    double t0 = cpu_now();
    *pictures = 0;
    for (auto [s, e] : units) {
        H264HwPicture pic;
        H264HwDecodeInfo info;
        h264hw_decode(dec, work.data() + s, int32_t(e - s), 0, &pic, &info);
        if (info.picture) {
            ++*pictures;
            *checksum += pic.y[(pic.height_y / 2) * pic.pitch_y + pic.width_y / 2];
        }
    }
    double t = cpu_now() - t0;
    h264hw_close(dec);
    h264hw_global_deinit();
    return t;
}

}  // namespace

int main()
{
    return h264bench::run("h264",
                          {"BA_MW_D.264", "BANM_MW_D.264", "MIDR_MW_D.264", "NRF_MW_E.264", "MPS_MW_A.264",
                           "CI_MW_D.264", "SVA_Base_B.264", "BAMQ1_JVC_C.264"},
                          decode_once, 1000);
}
