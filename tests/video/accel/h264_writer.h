// A small H.264 writer for tests: parameter sets, I slices of I_PCM macroblocks and
// P slices made only of P_Skip or only of residual-free 16x16 inter macroblocks, with the reference marking, list modification and
// slice-group syntax that the conformance streams and x264 do not produce.
#pragma once

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace h264test {

class BitWriter {
public:
    void u(uint32_t v, int n);
    void ue(uint32_t v);
    void se(int32_t v);
    void align_zero();
    void trailing();
    bool aligned() const { return m_bits == 0; }
    // The NAL unit with its header byte and emulation prevention, behind 00 00 00 01.
    std::vector<uint8_t> nal(int ref_idc, int type) const;

private:
    std::vector<uint8_t> m_bytes;
    uint32_t m_cur = 0;
    int m_bits = 0;
};

struct SpsParams {
    int profile_idc = 66;
    int level_idc = 30;
    int id = 0;
    int log2_max_frame_num = 4;
    int poc_type = 0;
    int log2_max_poc_lsb = 6;
    int num_ref_frames = 4;
    int gaps_allowed = 0;
    int width_mbs = 4;
    int height_mbs = 3;
};

struct PpsParams {
    int id = 0;
    int sps_id = 0;
    int num_slice_groups = 1;
    int map_type = 0;
    std::vector<uint32_t> run_length_minus1;       // type 0
    std::vector<uint32_t> top_left, bottom_right;  // type 2
    int change_direction = 0;                      // types 3-5
    uint32_t change_rate_minus1 = 0;
    std::vector<uint32_t> slice_group_id;  // type 6
    int num_ref_idx_default_minus1 = 0;
    int pic_init_qp_minus26 = 0;
    int deblocking_control = 1;
    int constrained_intra = 0;
    int redundant_pic_cnt_present = 0;
};

struct Mmco {
    int op;
    uint32_t a = 0;    // difference_of_pic_nums_minus1, long_term_pic_num or max_long_term_frame_idx_plus1
    uint32_t idx = 0;  // long_term_frame_idx
};

struct SliceParams {
    bool idr = false;
    int ref_idc = 1;
    bool p_slice = false;
    int pps_id = 0;
    uint32_t first_mb = 0;
    uint32_t frame_num = 0;
    uint32_t idr_pic_id = 0;
    uint32_t poc_lsb = 0;
    uint32_t redundant_pic_cnt = 0;
    int num_ref_idx_override = -1;                  // num_ref_idx_l0_active_minus1, -1: default
    std::vector<std::pair<int, uint32_t>> reorder;  // (idc, value)
    bool long_term_reference = false;               // IDR
    std::vector<Mmco> mmco;                         // adaptive marking when not empty
    int disable_deblocking = 1;
    uint32_t slice_group_change_cycle = 0;
    int change_cycle_bits = 0;
    std::vector<int> mbs;  // macroblock addresses of the slice, in order
    // P slices: when not empty, each macroblock is a P_L0_16x16 with this vector
    // difference (x, y in quarter samples) and no residual, instead of P_Skip
    std::vector<std::pair<int, int>> mvd;
    uint32_t ref_idx = 0;  // their reference index
};

std::vector<uint8_t> write_sps(const SpsParams& s);
std::vector<uint8_t> write_pps(const PpsParams& p);
// pcm(addr, plane, x, y) gives each sample of the I_PCM macroblocks (I slices).
using PcmFn = std::function<uint8_t(int addr, int plane, int x, int y)>;
std::vector<uint8_t> write_slice(const SpsParams& s, const PpsParams& p, const SliceParams& sl, const PcmFn& pcm);

// The picture in I420 that PCM content gives (width_mbs x height_mbs).
std::vector<uint8_t> pcm_picture(const SpsParams& s, const PcmFn& pcm);

}  // namespace h264test
