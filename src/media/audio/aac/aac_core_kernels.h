// The AAC core's sample kernels as one table per processor level: the inverse
// transform of a block, the windowing and overlap-add of a long block, and the
// interleaving of two channels' samples into the output. The table the decoder runs
// on is chosen once, on first use, from the processor's features (the plain one
// everywhere when QV_KERNELS=plain); core_kernels() hands it out.
//
// Every level gives exactly the bits of the plain level.
#pragma once

#include <cstdint>

namespace aac {

enum class CoreLevel { kPlain, kSse2, kAvx2 };

struct CoreKernels {
    // y[j] = -DCT-IV(X)[j] / N for N = 2048 (long, 1024 lines) or 256 (short, 128
    // lines); scratch holds N / 2 values. spec is read only.
    void (*imdct)(bool long_block, int32_t* spec, int32_t* out, int32_t* scratch);
    // A long block (window sequence 0) from its transform y (1024 values): the 1024
    // samples from the overlap and y's second half under the previous shape's
    // rising window, the new overlap (1024 values) from y's first half under the
    // current shape's falling window.
    void (*window_long)(const int32_t* y, int32_t* ovl, int prev, int cur, int16_t* out);
    // n samples of each channel as little-endian left-right pairs (4 n bytes).
    void (*interleave)(const int16_t* left, const int16_t* right, int n, uint8_t* out);
};

// The table of a level, or nullptr where this build or this processor lacks it.
const CoreKernels* core_kernels_for(CoreLevel level);
CoreLevel core_kernels_level();
const char* core_level_name(CoreLevel level);

const CoreKernels& core_kernels_chosen();
inline const CoreKernels& core_kernels()
{
    static const CoreKernels& k = core_kernels_chosen();
    return k;
}

// The forms behind the entries.
void imdct_plain(bool long_block, int32_t* spec, int32_t* out, int32_t* scratch);
void window_long_plain(const int32_t* y, int32_t* ovl, int prev, int cur, int16_t* out);
void interleave_plain(const int16_t* left, const int16_t* right, int n, uint8_t* out);
void interleave_sse2(const int16_t* left, const int16_t* right, int n, uint8_t* out);
void imdct_avx2(bool long_block, int32_t* spec, int32_t* out, int32_t* scratch);
void window_long_avx2(const int32_t* y, int32_t* ovl, int prev, int cur, int16_t* out);

}  // namespace aac
