/*
 * Runs a stream through one decoder instance and records each call's result code and the MD5 of
 * the pictures returned. decode_sw picks how the input is cut and sends it all through one lambda,
 * which hands every result to take_picture. All calls share one output buffer, so a picture must
 * be hashed or copied before the next call. Calls with empty input then drain what is left.
 */
#include "h264sw_harness.h"

#include "media/video/sw/h264dec.h"
#include "media/video/sw/h264dec_internal.h"
#include "testsupport.h"

namespace h264swtest {

namespace {

void take_picture(H264Dec* dec, int32_t r, const std::vector<uint8_t>& buf, bool keep, SwRun* run)
{
    int w, h;
    if (r != H264DEC_PICTURE_READY || !h264sw::output_geometry(dec, &w, &h))
        return;
    // One luma plane plus two chroma planes halved both ways: 320x240 gives 76800 + 2 * 160 * 120
    // = 115200 bytes.
    size_t size = size_t(w) * size_t(h) + 2 * size_t(w / 2) * size_t(h / 2);
    run->md5.push_back(qvtest::md5_hex(buf.data(), size));
    if (keep)
        run->frames.emplace_back(buf.begin(), buf.begin() + long(size));
}

}  // namespace

std::vector<std::vector<uint8_t>> split_access_units(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> aus;
    size_t au_start = 0;
    bool slice_seen = false;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t p = starts[k];
        int type = s[p + 3] & 31;
        bool slice = type == 1 || type == 5;
        // first_mb_in_slice is Exp-Golomb coded and 0 is the single bit 1, so a set top bit after
        // the NAL header means macroblock 0.
        bool first_mb0 = slice && p + 4 < s.size() && (s[p + 4] & 0x80);
        bool begins = slice_seen && (type == 6 || type == 7 || type == 8 || type == 9 || (slice && first_mb0));
        if (begins) {
            // The cut falls on the three-byte start code, so the extra zero of a four-byte one
            // stays with the unit before.
            aus.emplace_back(s.begin() + long(au_start), s.begin() + long(p));
            au_start = p;
            slice_seen = false;
        }
        slice_seen = slice_seen || slice;
    }
    aus.emplace_back(s.begin() + long(au_start), s.end());
    return aus;
}

SwRun decode_sw(const std::vector<uint8_t>& stream, Feed feed, bool keep_frames)
{
    SwRun run;
    H264Dec* dec = h264dec_create();
    uint32_t option = feed == Feed::Drained ? 0 : 1;
    h264dec_set_param(dec, H264DEC_PARAM_OUTPUT_OPTION, &option);
    std::vector<uint8_t> buf(h264sw::kMaxOutputBytes);
    auto call = [&](uint8_t* data, uint32_t size, uint32_t* used) {
        H264DecIo io{};
        io.out_buffer = buf.data();
        io.out_size = uint32_t(buf.size());
        io.in_data = data;
        io.in_size = size;
        int32_t r = h264dec_decode(dec, &io);
        run.results.push_back(r);
        ++run.calls;
        take_picture(dec, r, buf, keep_frames, &run);
        if (used)
            *used = io.in_size;
        return r;
    };
    if (feed == Feed::PerUnit) {
        for (auto& au : split_access_units(stream)) {
            uint32_t used = 0;
            call(au.data(), uint32_t(au.size()), &used);
        }
    } else {
        std::vector<uint8_t> copy = stream;
        size_t pos = 0;
        while (pos < copy.size() && run.calls < 100000) {
            uint32_t used = 0;
            call(copy.data() + pos, uint32_t(copy.size() - pos), &used);
            // Without progress the same bytes would be offered again until the call limit.
            if (used == 0)
                break;
            pos += used;
        }
    }
    // The call that ends the drain is recorded too, so results has at least one entry, even for an
    // empty stream.
    while (call(nullptr, 0, nullptr) == H264DEC_PICTURE_READY && run.calls < 200000) {}
    h264dec_destroy(dec);
    return run;
}

}  // namespace h264swtest
