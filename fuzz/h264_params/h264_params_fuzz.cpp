// The parameter-set layer on arbitrary RBSP bytes: the same bytes as a sequence set, a
// picture set and a slice header (under the sets read, or small fixed ones). The first
// byte chooses whether the tails are read. A value given as whole must keep the
// layer's bounds: the arrays it indexes and the sizes it derives.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "media/video/h264/params.h"

namespace {

void check(bool ok)
{
    if (!ok)
        std::abort();
}

void check_sps(const h264::Sps& s)
{
    check(s.seq_parameter_set_id >= 0 && s.seq_parameter_set_id < h264::kMaxSpsCount);
    check(s.log2_max_frame_num_minus4 <= 12 && s.pic_order_cnt_type <= 2);
    check(s.num_ref_frames_in_pic_order_cnt_cycle <= 255 && s.num_ref_frames <= 16);
    const h264::CropWindow c = h264::crop_window(s);
    check(h264::frame_width(s) <= 16 * h264::kMaxWidthMbs && h264::frame_height(s) <= 32 * h264::kMaxHeightMapUnits);
    check(c.left >= 0 && c.right >= 0 && c.top >= 0 && c.bottom >= 0);
    check(c.left + c.right < h264::frame_width(s) && c.top + c.bottom < h264::frame_height(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 16384)
        return 0;
    const h264::Tail tail = data[0] & 1 ? h264::Tail::kRead : h264::Tail::kIgnore;
    // Exactly sized, so that a read past the end is caught.
    std::vector<uint8_t> rbsp(data + 1, data + size);
    const uint8_t* bytes = rbsp.empty() ? nullptr : rbsp.data();

    // The sets a slice header is read under when the bytes make none: 20x15 frames,
    // order counts of type 0, one slice group of map type 4.
    static const uint8_t kSps[] = {0x42, 0x00, 0x1E, 0xED, 0x02, 0x83, 0xF2};
    static const uint8_t kPps[] = {0xC4, 0x57, 0x1E, 0x40};
    h264::Sps fallback_sps;
    h264::Pps fallback_pps;
    check(h264::parse_sps(kSps, sizeof kSps, h264::Tail::kRead, &fallback_sps) == h264::Error::kNone);
    check(h264::parse_pps(kPps, sizeof kPps, h264::Tail::kRead, nullptr, &fallback_pps) == h264::Error::kNone);

    static h264::Sps sps;
    static h264::Pps pps;
    const h264::Sps* sets[h264::kMaxSpsCount] = {};
    const bool have_sps = h264::parse_sps(bytes, rbsp.size(), tail, &sps) == h264::Error::kNone;
    if (have_sps) {
        check_sps(sps);
        check(h264::sps_id_of(bytes, rbsp.size()) == sps.seq_parameter_set_id);
        sets[sps.seq_parameter_set_id] = &sps;
    }
    const bool have_pps = h264::parse_pps(bytes, rbsp.size(), tail, sets, &pps) == h264::Error::kNone;
    if (have_pps) {
        check(h264::pps_id_of(bytes, rbsp.size()) == pps.pic_parameter_set_id);
        check(pps.num_slice_groups_minus1 < h264::kMaxSliceGroups);
        check(pps.pic_size_in_map_units_minus1 < uint32_t(h264::kMaxMapUnits));
    }

    for (int nal_type : {1, 5}) {
        dsp::BitReader br;
        br.init(bytes, rbsp.size());
        h264::SliceHeader sh;
        if (h264::parse_slice_header_start(br, {1, nal_type}, &sh) != h264::Error::kNone)
            continue;
        check(sh.pic_parameter_set_id < h264::kMaxPpsCount && (sh.slice_type == 0 || sh.slice_type == 2));
        const h264::Sps& s = have_sps ? sps : fallback_sps;
        const h264::Pps& p = have_pps ? pps : fallback_pps;
        if (h264::parse_slice_header_rest(br, s, p, &sh) != h264::Error::kNone)
            continue;
        const uint32_t mbs = uint32_t(s.pic_width_in_mbs_minus1 + 1) * uint32_t(s.pic_height_in_map_units_minus1 + 1);
        check(sh.first_mb_in_slice < mbs);
        check(sh.modification_count <= h264::kMaxSliceOps && sh.marking.count <= h264::kMaxSliceOps);
        check(sh.disable_deblocking_filter_idc <= 2 && sh.slice_qp_delta >= -87 && sh.slice_qp_delta <= 77);
        (void)h264::more_rbsp_data(br);
    }
    return 0;
}
