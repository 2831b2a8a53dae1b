// The MPEG audio sample kernels as one table per processor level: the synthesis
// filterbank, Layer III's requantisation, mid/side stereo, alias reduction and
// 36-point IMDCT, and Layer II's requantisation. The table the decoder runs on is
// chosen once, on first use, from the processor's features (the plain one
// everywhere when QV_KERNELS=plain); mpa_kernels() hands it out. Each entry works
// on a whole slot, subband or run of lines.
//
// Every level gives exactly the bits of the plain level: the plain forms are the
// integer reference, the vector forms reach the same sums exactly (see the files
// of each level).
#pragma once

#include <cstdint>

struct MpaSynth;

enum class MpaLevel { kPlain, kSse2, kAvx2, kAvx512 };

struct MpaKernels {
    // One time slot: 32 subband samples with `frac` fraction bits into `out`
    // (every `stride`-th sample), full or half rate (the 16 even samples).
    void (*synth_slot)(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride);
    // One full-rate slot of two channels (st[0] left, st[1] right) into 32
    // interleaved pairs: what two synth_slot() calls with a stride of 2 give.
    void (*synth_slot2)(MpaSynth* st, const int32_t* left, const int32_t* right, int frac, int16_t* out);
    // Layer III's windowed 36-point IMDCT of one subband of block type bt (0, 1 or
    // 3): out = overlap + the first half, overlap = the second half.
    void (*imdct36)(const int32_t* in, int bt, int32_t* overlap, int32_t* out);
    // Alias reduction of the 576 lines at the boundaries between subbands 0..nsb-1.
    void (*alias_reduce)(int32_t* xr, uint32_t nsb);
    // Requantised Layer III lines [from, to) of one exponent e (magnitudes with the
    // sign in bit 31, as the Huffman decoding gives them).
    void (*requant_lines)(const uint32_t* lines, uint32_t from, uint32_t to, int e, int32_t* xr);
    // Mid/side stereo of lines [0, n): left = mid + side, right = mid - side, each
    // saturated to +-INT32_MAX.
    void (*mid_side)(int32_t* left, int32_t* right, uint32_t n);
    // Layer II requantisation of one channel's 36 rows of fractions: each times its
    // subband's factor, then its scale factor for the third of the frame (scale[t /
    // 12]), subbands [0, limit) (the rows above the limit hold zeros, and keep them).
    void (*l2_scale)(int32_t (*rows)[32], const int32_t* factor, const int32_t (*scale)[32], uint32_t limit);
};

// The table of a level, or nullptr where this build or this processor lacks it.
const MpaKernels* mpa_kernels_for(MpaLevel level);
MpaLevel mpa_kernels_level();
const char* mpa_level_name(MpaLevel level);

const MpaKernels& mpa_kernels_chosen();
inline const MpaKernels& mpa_kernels()
{
    static const MpaKernels& k = mpa_kernels_chosen();
    return k;
}

// The forms behind the entries.
void mpa_synth_slot_plain(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride);
void mpa_synth_slot2_plain(MpaSynth* st, const int32_t* left, const int32_t* right, int frac, int16_t* out);
void mpa_imdct36_plain(const int32_t* in, int bt, int32_t* overlap, int32_t* out);
void mpa_alias_reduce_plain(int32_t* xr, uint32_t nsb);
void mpa_requant_lines_plain(const uint32_t* lines, uint32_t from, uint32_t to, int e, int32_t* xr);
void mpa_mid_side_plain(int32_t* left, int32_t* right, uint32_t n);
void mpa_l2_scale_plain(int32_t (*rows)[32], const int32_t* factor, const int32_t (*scale)[32], uint32_t limit);

void mpa_synth_slot_sse2(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride);
void mpa_synth_slot2_sse2(MpaSynth* st, const int32_t* left, const int32_t* right, int frac, int16_t* out);
void mpa_imdct36_sse2(const int32_t* in, int bt, int32_t* overlap, int32_t* out);

void mpa_synth_slot_avx2(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride);
void mpa_synth_slot2_avx2(MpaSynth* st, const int32_t* left, const int32_t* right, int frac, int16_t* out);
void mpa_imdct36_avx2(const int32_t* in, int bt, int32_t* overlap, int32_t* out);
// The window half of mpa_synth_slot_avx2(): the ring as it stands into the samples.
void mpa_synth_window_avx2(const MpaSynth* st, bool half, int16_t* out, int stride);

void mpa_synth_slot_avx512(MpaSynth* st, const int32_t* in, int frac, bool half, int16_t* out, int stride);
void mpa_synth_slot2_avx512(MpaSynth* st, const int32_t* left, const int32_t* right, int frac, int16_t* out);
void mpa_imdct36_avx512(const int32_t* in, int bt, int32_t* overlap, int32_t* out);
void mpa_alias_reduce_avx512(int32_t* xr, uint32_t nsb);
void mpa_requant_lines_avx512(const uint32_t* lines, uint32_t from, uint32_t to, int e, int32_t* xr);
void mpa_mid_side_avx512(int32_t* left, int32_t* right, uint32_t n);
void mpa_l2_scale_avx512(int32_t (*rows)[32], const int32_t* factor, const int32_t (*scale)[32], uint32_t limit);
