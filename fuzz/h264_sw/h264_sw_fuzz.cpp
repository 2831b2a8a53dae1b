// The software decoder on arbitrary input, fed as its caller feeds it: the rest of the
// input at every call, advancing by the bytes it used, then drains. The first byte
// chooses the output option and the caller's buffer (large, one picture short, none).
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "media/video/sw/h264dec.h"
#include "media/video/sw/h264dec_internal.h"

namespace {

bool known_result(int32_t r)
{
    return r == 0 || r == H264DEC_PICTURE_READY || r == H264DEC_ERR_NO_MEMORY || r == H264DEC_ERR_UNSUPPORTED ||
           r == H264DEC_ERR_OUTPUT_SMALL || r == H264DEC_ERR_NO_PICTURE || r == H264DEC_ERR_BITSTREAM;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    uint32_t option = data[0] & 1;
    int buffer_mode = (data[0] >> 1) % 3;  // 0 large, 1 short, 2 none
    // Pictures up to 1620 macroblocks (720 x 576, several times what a broadcast here
    // carries) keep runs fast; larger ones only cost time. The work follows pictures
    // times their size: 18 pictures of 5830 macroblocks, every one concealed whole, took
    // 2 to 3 s under the sanitizers from 9 KB of input.
    static std::vector<uint8_t> large(h264sw::kMaxOutputBytes);
    H264Dec* dec = h264dec_create();
    if (!dec)
        std::abort();
    h264sw::set_frame_mbs_limit(dec, 1620);
    h264dec_set_param(dec, H264DEC_PARAM_OUTPUT_OPTION, &option);
    std::vector<uint8_t> input(data + 1, data + size);
    // Buffers end where out_size says, so that a copy past it is caught.
    std::vector<uint8_t> small(64);
    std::vector<uint8_t>& out = buffer_mode == 0 ? large : small;
    size_t pos = 0;
    for (int calls = 0; calls < 64; ++calls) {
        bool drain = pos >= input.size();
        H264DecIo io{};
        io.out_buffer = buffer_mode == 2 ? nullptr : out.data();
        io.out_size = uint32_t(out.size());
        io.in_data = drain ? nullptr : input.data() + pos;
        io.in_size = drain ? 0 : uint32_t(input.size() - pos);
        uint32_t given = io.in_size;
        int32_t r = h264dec_decode(dec, &io);
        if (!known_result(r))
            std::abort();
        int w, h;
        if (r == H264DEC_PICTURE_READY || r == H264DEC_ERR_OUTPUT_SMALL) {
            if (!h264sw::output_geometry(dec, &w, &h) || w <= 0 || h <= 0)
                std::abort();
            uint64_t need = uint64_t(w) * uint64_t(h) * 3 / 2;
            if ((r == H264DEC_PICTURE_READY && buffer_mode == 1) ||
                (r == H264DEC_ERR_OUTPUT_SMALL && need <= out.size()))
                std::abort();
        }
        if (drain) {
            if (r != H264DEC_PICTURE_READY && r != H264DEC_ERR_OUTPUT_SMALL)
                break;
            continue;
        }
        if (io.in_size > given)
            std::abort();
        if (io.in_size == 0)
            pos = input.size();  // nothing more is used: drain
        else
            pos += io.in_size;
    }
    h264dec_destroy(dec);
    return 0;
}
