// qv-h264: decodes an H.264 Annex B file and prints the MD5 of every output picture
// ("index md5", cropped to the sequence's window), or writes the pictures as I420.
//
//   qv-h264 [--decoder accel|sw] [-o OUT.yuv] IN.264
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "media/video/accel/h264hw.h"
#include "media/video/h264/params.h"
#include "media/video/sw/h264dec.h"
#include "media/video/sw/h264dec_internal.h"
#include "tools/common/annexb_in.h"
#include "tools/common/in_file.h"
#include "tools/common/md5.h"
#include "tools/common/out_file.h"

namespace {

int usage()
{
    std::fprintf(stderr, "usage: qv-h264 [--decoder accel|sw] [-o OUT.yuv] IN.264\n");
    return 2;
}

// Bytes enough for any sequence set's fields before its VUI, scaling lists included.
constexpr size_t kMaxSpsBytes = 4096;

// What a sequence parameter set says, for the words of a refusal.
struct SpsInfo {
    bool valid = false;
    int profile = 0, width = 0, height = 0;
};

const char* profile_name(int profile)
{
    switch (profile) {
    case 66: return "Baseline";
    case 77: return "Main";
    case 88: return "Extended";
    case 100: return "High";
    case 110: return "High 10";
    case 122: return "High 4:2:2";
    case 244: return "High 4:4:4";
    default: return "an unknown";
    }
}

// Reads the SPS NAL unit at p (its header byte first): the profile and the coded size
// in luma samples (size left 0 when the set cannot be read; the profile is its first
// byte all the same, to name it).
SpsInfo peek_sps(const uint8_t* p, size_t n)
{
    SpsInfo out;
    const size_t payload = n > 1 ? std::min(n - 1, kMaxSpsBytes) : 0;
    std::vector<uint8_t> rbsp(payload);
    rbsp.resize(h264::unescape_rbsp(p + 1, payload, rbsp.data()));
    if (rbsp.size() < 4)
        return out;
    out.valid = true;
    out.profile = rbsp[0];
    h264::Sps sps;
    if (h264::parse_sps(rbsp.data(), rbsp.size(), h264::Tail::kIgnore, &sps) == h264::Error::kNone) {
        out.width = h264::frame_width(sps);
        out.height = h264::frame_height(sps);
    }
    return out;
}

// The first SPS in the Annex B bytes.
SpsInfo find_sps(const uint8_t* p, size_t n)
{
    for (size_t i = 0; i + 4 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1 && (p[i + 3] & 0x1F) == 7)
            return peek_sps(p + i + 3, n - i - 3);
    return {};
}

// The words of a refused sequence parameter set.
void say_sps_refused(const SpsInfo& sps, int max_w, int max_h)
{
    if (sps.valid && (sps.width > max_w || sps.height > max_h))
        std::fprintf(stderr, "qv-h264: refused: the pictures are %dx%d, larger than the %dx%d this decoder takes\n",
                     sps.width, sps.height, max_w, max_h);
    else if (sps.valid && sps.profile != 66 && sps.profile != 77)
        std::fprintf(stderr, "qv-h264: refused: %s profile (profile_idc %d) is not supported\n",
                     profile_name(sps.profile), sps.profile);
    else
        std::fprintf(stderr, "qv-h264: refused: the sequence parameter set is not one this decoder takes\n");
}

const char* result_name(int r)
{
    switch (r) {
    case H264HW_ERR_NO_MEMORY: return "out of memory";
    case H264HW_ERR_BAD_ARG: return "bad argument";
    case H264HW_ERR_BITSTREAM: return "bitstream error or unsupported syntax";
    case H264HW_ERR_SPS: return "sequence parameter set refused";
    case H264HW_ERR_PPS: return "picture parameter set refused";
    case H264HW_ERR_NO_PARAM_SET: return "missing parameter set";
    case H264HW_ERR_ACCEL: return "accelerator failure";
    default: return "error";
    }
}

struct Output {
    qvtool::OutFile* yuv = nullptr;  // each picture is written as it comes
    bool write_ok = true;
    int index = 0;
    std::vector<uint8_t> frame;

    void put(const uint8_t* data, size_t size)
    {
        if (yuv)
            write_ok = yuv->write(data, size) && write_ok;
        else
            std::printf("%d %s\n", index, qvtool::md5_hex(data, size).c_str());
        ++index;
    }

    void picture(const H264HwPicture& p, int cl, int cr, int ct, int cb)
    {
        int w = int(p.width_y) - cl - cr, h = int(p.height_y) - ct - cb;
        if (w <= 0 || h <= 0)
            return;
        // An uncropped surface whose planes lie one after the other without padding
        // is the I420 picture itself.
        const size_t luma = size_t(w) * size_t(h);
        if (cl == 0 && ct == 0 && p.pitch_y == uint32_t(w) && p.pitch_u == uint32_t(w / 2) &&
            p.pitch_v == uint32_t(w / 2) && p.u == p.y + luma && p.v == p.u + luma / 4 && w % 2 == 0 && h % 2 == 0) {
            put(p.y, luma + luma / 2);
            return;
        }
        frame.clear();
        for (int y = 0; y < h; ++y)
            frame.insert(frame.end(), p.y + (ct + y) * p.pitch_y + cl, p.y + (ct + y) * p.pitch_y + cl + w);
        for (int plane = 0; plane < 2; ++plane) {
            const uint8_t* base = plane == 0 ? p.u : p.v;
            int pitch = plane == 0 ? p.pitch_u : p.pitch_v;
            for (int y = 0; y < h / 2; ++y) {
                const uint8_t* row = base + (ct / 2 + y) * pitch + cl / 2;
                frame.insert(frame.end(), row, row + w / 2);
            }
        }
        put(frame.data(), frame.size());
    }
};

int run_accel(qvtool::InStream& in, Output& out)
{
    if (h264hw_global_init() != 0) {
        std::fprintf(stderr, "qv-h264: the accelerator cannot be initialised\n");
        return 1;
    }
    H264HwOptions opt{0, 1};
    H264HwContext* dec = h264hw_open(&opt);
    if (!dec) {
        std::fprintf(stderr, "qv-h264: the decoder cannot be opened\n");
        return 1;
    }
    int status = 0;
    bool seen_slice = false;
    bool last_failed = false;
    SpsInfo last_sps;
    uint64_t last_at = 0;
    qvtool::AnnexBUnits units(in);
    uint8_t* unit;
    size_t size;
    while (units.next(&unit, &size)) {
        H264HwPicture pic;
        H264HwDecodeInfo info;
        const int type = unit[0] & 31;
        if (type == 7)
            last_sps = peek_sps(unit, size);
        int r = h264hw_decode(dec, unit, int32_t(size), 0, &pic, &info);
        if (info.picture) {
            int cl = 0, cr = 0, ct = 0, cb = 0;
            h264hw_crop_window(dec, &cl, &cr, &ct, &cb);
            out.picture(pic, cl, cr, ct, cb);
        }
        last_failed = r < 0;
        last_at = units.offset();
        if (r < 0) {
            // Parameter sets and slices that cannot be decoded refuse the stream; a
            // damaged slice of a stream already decoding is reported and decoding goes on.
            if (r == H264HW_ERR_SPS || r == H264HW_ERR_PPS || r == H264HW_ERR_NO_MEMORY || !seen_slice) {
                if (r == H264HW_ERR_SPS)
                    say_sps_refused(peek_sps(unit, size), H264HW_MAX_WIDTH, H264HW_MAX_HEIGHT);
                else if (r == H264HW_ERR_PPS && last_sps.valid && last_sps.profile != 66 && last_sps.profile != 77)
                    say_sps_refused(last_sps, H264HW_MAX_WIDTH, H264HW_MAX_HEIGHT);  // the tools of its profile
                else
                    std::fprintf(stderr, "qv-h264: refused (%d): %s (NAL unit type %d)\n", r, result_name(r), type);
                status = -r;
                break;
            }
            std::fprintf(stderr, "qv-h264: %d: %s (NAL unit type %d), decoding goes on\n", r, result_name(r), type);
        } else if (type == 1 || type == 5) {
            seen_slice = true;
        }
    }
    if (!units.ok()) {
        std::fprintf(stderr, "qv-h264: the input cannot be read past byte %ju\n", uintmax_t(in.bytes_read()));
        status = 1;
    } else if (status == 0 && last_failed) {
        // The last unit of a file cut short cannot be decoded: the pictures before it
        // are kept, and the run fails.
        std::fprintf(stderr, "qv-h264: the input ends inside the NAL unit at byte %ju\n", uintmax_t(last_at));
        status = 1;
    }
    h264hw_close(dec);
    h264hw_global_deinit();
    return status;
}

const char* sw_result_name(int32_t r)
{
    switch (r) {
    case H264DEC_ERR_NO_MEMORY: return "out of memory";
    case H264DEC_ERR_UNSUPPORTED: return "unsupported stream";
    case H264DEC_ERR_OUTPUT_SMALL: return "output buffer too small";
    case H264DEC_ERR_NO_PICTURE: return "no sequence started";
    case H264DEC_ERR_BITSTREAM: return "bitstream error";
    default: return "error";
    }
}

// The software decoder takes the rest of the input at every call and says how much it
// used: one picture per call; empty calls at the end drain the picture buffer. It is
// given what is read ahead, up to the last start code held: at least kWindow bytes,
// more than any picture takes, so it always sees the whole of the picture it decodes.
int run_sw(qvtool::InStream& in, Output& out)
{
    constexpr size_t kWindow = size_t{1} << 20;
    H264Dec* dec = h264dec_create();
    if (!dec) {
        std::fprintf(stderr, "qv-h264: the decoder cannot be created\n");
        return 1;
    }
    uint32_t one = 1;
    h264dec_set_param(dec, H264DEC_PARAM_OUTPUT_OPTION, &one);
    // Left uninitialised: only the part a picture fills is ever touched (the largest
    // frame's size cleared would cost thousands of page faults).
    std::unique_ptr<uint8_t[]> pic(new uint8_t[h264sw::kMaxOutputBytes]);
    int status = 0;
    int drained = 0;
    // The input's offset of its last unit, once the rest of the input is held.
    uint64_t last_unit_at = 0;
    bool last_unit_known = false;
    bool ends_inside = false;
    auto emit = [&](int32_t r) {
        int w, h;
        if (r != H264DEC_PICTURE_READY || !h264sw::output_geometry(dec, &w, &h))
            return;
        size_t size = size_t(w) * size_t(h) + size_t(w / 2) * size_t(h / 2) * 2;
        out.put(pic.get(), size);
    };
    for (;;) {
        H264DecIo io{};
        io.out_buffer = pic.get();
        io.out_size = h264sw::kMaxOutputBytes;
        in.fill(kWindow);
        size_t window = in.avail();
        if (!in.at_end()) {
            // up to the last start code: the unit behind it may not be read whole yet
            const size_t last = qvtool::rfind_start_code(in.data(), window);
            if (last > 0 && last < window)
                window = last;
        }
        if (in.at_end() && !last_unit_known && window > 0) {
            // (found before the decoder rewrites the units in place)
            const size_t last = qvtool::rfind_start_code(in.data(), window);
            last_unit_at = in.bytes_taken() + (last < window ? last + 3 : 0);
            last_unit_known = true;
        }
        bool drain = window == 0;
        io.in_data = drain ? nullptr : in.data();
        io.in_size = drain ? 0 : uint32_t(window);
        int32_t r = h264dec_decode(dec, &io);
        emit(r);
        if (drain) {
            if (r != H264DEC_PICTURE_READY)
                break;
            // the picture buffer holds at most 16 pictures: twice that is a decoder fault
            if (++drained > 32) {
                std::fprintf(stderr, "qv-h264: the decoder gave pictures without end after the input; stopped\n");
                status = 1;
                break;
            }
            continue;
        }
        if (r != 0 && r != H264DEC_PICTURE_READY) {
            if (r == H264DEC_ERR_NO_PICTURE || r == H264DEC_ERR_NO_MEMORY) {
                // Said once: a stream of a profile the decoder does not take ends here.
                const SpsInfo sps = r == H264DEC_ERR_NO_PICTURE ? find_sps(in.data(), window) : SpsInfo{};
                if (sps.valid && sps.profile != 66 && sps.profile != 77) {
                    say_sps_refused(sps, 1 << 16, 1 << 16);
                    status = 5;
                    break;
                }
                if (status == 0)
                    std::fprintf(stderr, "qv-h264: refused (%d): %s\n", r, sw_result_name(r));
                status = r == H264DEC_ERR_NO_PICTURE ? 5 : 1;
                if (io.in_size == 0)
                    break;
            } else {
                std::fprintf(stderr, "qv-h264: %d: %s, decoding goes on\n", r, sw_result_name(r));
            }
        }
        if (io.in_size == 0)
            break;  // nothing more can be used
        // The call that used the last of the input finished the last picture: the
        // decoder conceals what a file cut short lacks, and the run fails.
        if (in.at_end() && io.in_size == window && h264sw::last_picture_incomplete(dec))
            ends_inside = true;
        in.take(io.in_size);
    }
    if (ends_inside && status == 0) {
        std::fprintf(stderr, "qv-h264: the input ends inside the NAL unit at byte %ju\n", uintmax_t(last_unit_at));
        status = 1;
    }
    if (!in.ok()) {
        std::fprintf(stderr, "qv-h264: the input cannot be read past byte %ju\n", uintmax_t(in.bytes_read()));
        status = 1;
    }
    h264dec_destroy(dec);
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    std::string decoder = "accel", in, out_path;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--decoder") && i + 1 < argc)
            decoder = argv[++i];
        else if (!std::strcmp(argv[i], "-o") && i + 1 < argc)
            out_path = argv[++i];
        else if (argv[i][0] == '-')
            return usage();
        else
            in = argv[i];
    }
    if (in.empty() || (decoder != "accel" && decoder != "sw"))
        return usage();
    qvtool::InStream input;
    if (!input.open(in.c_str())) {
        std::fprintf(stderr, "qv-h264: cannot open %s\n", in.c_str());
        return 1;
    }
    Output out;
    std::unique_ptr<qvtool::OutFile> file;
    if (!out_path.empty()) {
        file = std::make_unique<qvtool::OutFile>(out_path);
        if (!file->get()) {
            std::fprintf(stderr, "qv-h264: cannot write %s\n", out_path.c_str());
            return 1;
        }
        out.yuv = file.get();
    }
    int r = decoder == "sw" ? run_sw(input, out) : run_accel(input, out);
    // A run that decoded nothing failed, whatever the decoder said.
    if (r == 0 && out.index == 0) {
        std::fprintf(stderr, "qv-h264: %s: no picture decoded (no H.264 stream in it)\n", in.c_str());
        r = 1;
    }
    // the pictures decoded are kept when the stream is refused part way
    if (file && !(out.write_ok && file->finish())) {
        std::fprintf(stderr, "qv-h264: cannot write %s\n", out_path.c_str());
        return 1;
    }
    return r;
}
