/*
 * Turns parameter structs into complete H.264 NAL units that can be joined into an Annex B stream.
 * Each write_ function fills a fresh BitWriter field by field, closes it with trailing() and wraps
 * the bytes with nal(). A slice does not state its own field widths, so write_slice must get the
 * same SPS and PPS values that the decoder was given. pcm_picture lays the samples of a PcmFn out
 * as a whole picture, which is what I_PCM slices written from that function should decode to.
 */
#include "h264_writer.h"

namespace h264test {

// Bits go in most significant first, and bits of v above the low n are dropped: 17 in a 4-bit
// field goes out as 1. Up to seven bits wait in m_cur until later ones complete their byte.
void BitWriter::u(uint32_t v, int n)
{
    for (int i = n - 1; i >= 0; --i) {
        m_cur = (m_cur << 1) | ((v >> i) & 1);
        if (++m_bits == 8) {
            m_bytes.push_back(static_cast<uint8_t>(m_cur));
            m_cur = 0;
            m_bits = 0;
        }
    }
}

void BitWriter::ue(uint32_t v)
{
    // Exp-Golomb: v + 1 in binary behind len zeros. For v = 3, x is 4 and len is 2, so 00 and then
    // 100 are written.
    uint64_t x = uint64_t(v) + 1;
    int len = 0;
    while ((x >> len) > 1)
        ++len;
    u(0, len);
    u(static_cast<uint32_t>(x), len + 1);
}

// Positive values take the odd codes and the others the even ones: 1 gives 1, -1 gives 2, 2 gives
// 3.
void BitWriter::se(int32_t v) { ue(v > 0 ? uint32_t(2 * int64_t(v) - 1) : uint32_t(-2 * int64_t(v))); }

void BitWriter::align_zero()
{
    while (m_bits)
        u(0, 1);
}

void BitWriter::trailing()
{
    // The stop bit is written even when the data is already aligned, which then adds a whole byte
    // 0x80. The last byte is therefore never zero.
    u(1, 1);
    align_zero();
}

// Only whole bytes are taken; bits still waiting in m_cur are left out, so trailing() has to come
// first.
std::vector<uint8_t> BitWriter::nal(int ref_idc, int type) const
{
    std::vector<uint8_t> out = {0, 0, 0, 1, static_cast<uint8_t>(ref_idc << 5 | type)};
    int zeros = 0;
    for (uint8_t b : m_bytes) {
        // Keeps start codes out of the payload: 00 00 01 becomes 00 00 03 01. The count restarts
        // at the inserted byte and then includes b itself, so four zeros become 00 00 03 00 00.
        if (zeros >= 2 && b <= 3) {
            out.push_back(3);
            zeros = 0;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

std::vector<uint8_t> write_sps(const SpsParams& s)
{
    BitWriter w;
    w.u(s.profile_idc, 8);
    w.u(0, 8);
    w.u(s.level_idc, 8);
    w.ue(s.id);
    w.ue(s.log2_max_frame_num - 4);
    w.ue(s.poc_type);
    if (s.poc_type == 0)
        w.ue(s.log2_max_poc_lsb - 4);
    w.ue(s.num_ref_frames);
    w.u(s.gaps_allowed, 1);
    w.ue(s.width_mbs - 1);
    w.ue(s.height_mbs - 1);
    w.u(1, 1);  // frame_mbs_only_flag
    w.u(1, 1);  // direct_8x8_inference_flag
    w.u(0, 1);  // frame_cropping_flag
    w.u(0, 1);  // vui_parameters_present_flag
    w.trailing();
    return w.nal(3, 7);
}

namespace {

int bits_for(uint32_t v)
{
    // The smallest n with 2^n >= v: 3 groups need 2 bits, 8 need 3.
    int n = 0;
    while ((uint32_t(1) << n) < v)
        ++n;
    return n;
}

}  // namespace

std::vector<uint8_t> write_pps(const PpsParams& p)
{
    BitWriter w;
    w.ue(p.id);
    w.ue(p.sps_id);
    w.u(0, 1);  // entropy_coding_mode_flag
    w.u(0, 1);  // bottom_field_pic_order_in_frame_present_flag
    w.ue(p.num_slice_groups - 1);
    if (p.num_slice_groups > 1) {
        w.ue(p.map_type);
        if (p.map_type == 0) {
            // The list's length is not written. The decoder expects one run per slice group, so it
            // must match num_slice_groups.
            for (uint32_t r : p.run_length_minus1)
                w.ue(r);
        } else if (p.map_type == 2) {
            for (size_t i = 0; i < p.top_left.size(); ++i) {
                w.ue(p.top_left[i]);
                w.ue(p.bottom_right[i]);
            }
        } else if (p.map_type >= 3 && p.map_type <= 5) {
            w.u(p.change_direction, 1);
            w.ue(p.change_rate_minus1);
        } else if (p.map_type == 6) {
            w.ue(uint32_t(p.slice_group_id.size() - 1));
            int bits = bits_for(uint32_t(p.num_slice_groups));
            for (uint32_t id : p.slice_group_id)
                w.u(id, bits);
        }
    }
    w.ue(p.num_ref_idx_default_minus1);
    w.ue(0);
    w.u(0, 1);  // weighted_pred_flag
    w.u(0, 2);  // weighted_bipred_idc
    w.se(p.pic_init_qp_minus26);
    w.se(0);
    w.se(0);
    w.u(p.deblocking_control, 1);
    w.u(p.constrained_intra, 1);
    w.u(p.redundant_pic_cnt_present, 1);
    w.trailing();
    return w.nal(3, 8);
}

std::vector<uint8_t> write_slice(const SpsParams& s, const PpsParams& p, const SliceParams& sl, const PcmFn& pcm)
{
    BitWriter w;
    w.ue(sl.first_mb);
    // 5 is P and 7 is I, in the forms that also promise the same type for all slices of the
    // picture.
    w.ue(sl.p_slice ? 5 : 7);
    w.ue(sl.pps_id);
    w.u(sl.frame_num, s.log2_max_frame_num);
    if (sl.idr)
        w.ue(sl.idr_pic_id);
    if (s.poc_type == 0)
        w.u(sl.poc_lsb, s.log2_max_poc_lsb);
    if (p.redundant_pic_cnt_present)
        w.ue(sl.redundant_pic_cnt);
    if (sl.p_slice) {
        w.u(sl.num_ref_idx_override >= 0, 1);
        if (sl.num_ref_idx_override >= 0)
            w.ue(sl.num_ref_idx_override);
        w.u(!sl.reorder.empty(), 1);
        if (!sl.reorder.empty()) {
            for (auto [idc, v] : sl.reorder) {
                w.ue(idc);
                w.ue(v);
            }
            // Ends the list; without it the decoder would read the following fields as more
            // modifications.
            w.ue(3);
        }
    }
    if (sl.ref_idc) {
        if (sl.idr) {
            w.u(0, 1);
            w.u(sl.long_term_reference, 1);
        } else {
            w.u(!sl.mmco.empty(), 1);
            for (const Mmco& m : sl.mmco) {
                w.ue(m.op);
                // Operands depend on the operation: 3 takes both a and idx, 6 only idx, and 5
                // none.
                if (m.op == 1 || m.op == 3 || m.op == 2 || m.op == 4)
                    w.ue(m.a);
                if (m.op == 3 || m.op == 6)
                    w.ue(m.idx);
            }
            if (!sl.mmco.empty())
                w.ue(0);
        }
    }
    w.se(0);  // slice_qp_delta
    if (p.deblocking_control) {
        w.ue(sl.disable_deblocking);
        if (sl.disable_deblocking != 1) {
            w.se(0);
            w.se(0);
        }
    }
    // The decoder derives this field's width from the picture size and the change rate, so
    // change_cycle_bits must agree with that.
    if (p.num_slice_groups > 1 && p.map_type >= 3 && p.map_type <= 5)
        w.u(sl.slice_group_change_cycle, sl.change_cycle_bits);
    if (sl.p_slice && !sl.mvd.empty()) {
        // Decides how the reference index is coded below; with a single active reference it is not
        // written at all.
        const int active_minus1 = sl.num_ref_idx_override >= 0 ? sl.num_ref_idx_override : p.num_ref_idx_default_minus1;
        for (auto [dx, dy] : sl.mvd) {
            w.ue(0);  // mb_skip_run
            w.ue(0);  // P_L0_16x16
            if (active_minus1 == 1)
                w.u(!sl.ref_idx, 1);  // te() of a two-entry list
            else if (active_minus1 > 1)
                w.ue(sl.ref_idx);
            w.se(dx);
            w.se(dy);
            w.ue(0);  // coded_block_pattern 0
        }
    } else if (sl.p_slice) {
        w.ue(uint32_t(sl.mbs.size()));  // every macroblock skipped
    } else {
        for (int addr : sl.mbs) {
            w.ue(25);  // I_PCM
            // PCM samples start on a byte boundary. They are whole bytes, so the next macroblock
            // type follows aligned too.
            w.align_zero();
            for (int plane = 0; plane < 3; ++plane) {
                int n = plane ? 8 : 16;
                for (int y = 0; y < n; ++y)
                    for (int x = 0; x < n; ++x)
                        w.u(pcm(addr, plane, x, y), 8);
            }
        }
    }
    w.trailing();
    return w.nal(sl.ref_idc, sl.idr ? 5 : 1);
}

std::vector<uint8_t> pcm_picture(const SpsParams& s, const PcmFn& pcm)
{
    int w = 16 * s.width_mbs, h = 16 * s.height_mbs;
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
    for (int plane = 0; plane < 3; ++plane) {
        int n = plane ? 8 : 16;
        int pw = plane ? w / 2 : w;
        // U follows the luma and V follows U, a quarter of the luma size later: for 64x48 they
        // start at 3072 and 3840.
        uint8_t* base = out.data() + (plane == 0 ? 0 : plane == 1 ? w * h : w * h * 5 / 4);
        for (int a = 0; a < s.width_mbs * s.height_mbs; ++a)
            for (int y = 0; y < n; ++y)
                for (int x = 0; x < n; ++x)
                    base[((a / s.width_mbs) * n + y) * pw + (a % s.width_mbs) * n + x] = pcm(a, plane, x, y);
    }
    return out;
}

}  // namespace h264test
