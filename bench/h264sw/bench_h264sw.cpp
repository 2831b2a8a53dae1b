// Decoding speed of the software H.264 decoder (ours) against ffmpeg's single-threaded
// H.264 decoder (peer), on the same streams in one run: the accelerator path's inputs
// (a 60 s 320x240 15 fps Baseline stream, a 10 s 800x640 one, both made here with x264,
// and the conformance streams; CI_MW_D is left out, this decoder refuses it).
// The decoder is fed as its caller feeds it: the rest of the input at every call, each
// picture copied out. An input of fewer than 1000 pictures is decoded as enough copies
// of itself in a row to reach that many (ffmpeg's time of a short input is mostly noise).
// Prints a line per input and last:
//   h264sw: ours X, peer Y, ratio Z   (X, Y in pictures per CPU second; Z = X / Y, > 1: ours faster)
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

#include "media/video/sw/h264dec.h"

#include "../h264/h264_bench.h"

using h264bench::cpu_now;

namespace {

// Decodes the whole stream; returns CPU seconds and the pictures output.
double decode_once(const std::vector<uint8_t>& stream, int* pictures, uint32_t* checksum)
{
    std::vector<uint8_t> work(stream);
    std::vector<uint8_t> out(36864u * 384u);
    H264Dec* dec = h264dec_create();
    uint32_t one = 1;
    h264dec_set_param(dec, H264DEC_PARAM_OUTPUT_OPTION, &one);
    *pictures = 0;
    double t0 = cpu_now();
    size_t pos = 0;
    for (;;) {
        bool drain = pos >= work.size();
        H264DecIo io{};
        io.out_buffer = out.data();
        io.out_size = uint32_t(out.size());
        io.in_data = drain ? nullptr : work.data() + pos;
        io.in_size = drain ? 0 : uint32_t(work.size() - pos);
        int32_t r = h264dec_decode(dec, &io);
        if (r == H264DEC_PICTURE_READY) {
            ++*pictures;
            *checksum += out[1000];
        }
        if (drain) {
            if (r != H264DEC_PICTURE_READY)
                break;
            continue;
        }
        if (io.in_size == 0)
            pos = work.size();
        else
            pos += io.in_size;
    }
    double t = cpu_now() - t0;
    h264dec_destroy(dec);
    return t;
}

}  // namespace

int main()
{
    return h264bench::run("h264sw",
                          {"BA_MW_D.264", "BANM_MW_D.264", "MIDR_MW_D.264", "NRF_MW_E.264", "MPS_MW_A.264",
                           "SVA_Base_B.264", "BAMQ1_JVC_C.264"},
                          decode_once, 1000);
}
