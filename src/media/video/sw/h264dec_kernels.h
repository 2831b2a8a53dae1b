// The software decoder's own kernels as one table per processor level: the boundary
// strengths of a macroblock's edges. The table in use is chosen once, on first use,
// from the processor's features (the plain one everywhere when QV_KERNELS=plain);
// every level gives the plain level's strengths.
#pragma once

#include <cstdint>

namespace h264sw {

struct MbInfo;

enum class DecLevel { kPlain, kSse2 };

struct DecKernels {
    // The boundary strengths of q's vertical (v) and horizontal (h) edges,
    // [edge][segment]; left and top are the neighbours across its outer edges (null:
    // not filtered).
    void (*deblock_strengths)(const MbInfo& q, const MbInfo* left, const MbInfo* top, uint8_t v[4][4], uint8_t h[4][4]);
};

// The table of a level, or nullptr where this build lacks it.
const DecKernels* dec_kernels_for(DecLevel level);
DecLevel dec_kernels_level();
const char* dec_level_name(DecLevel level);

const DecKernels& dec_kernels_chosen();
inline const DecKernels& dec_kernels()
{
    static const DecKernels& k = dec_kernels_chosen();
    return k;
}

// The forms behind the entries: the general rule edge by edge, and the masks of a
// whole macroblock at once.
void deblock_strengths_plain(const MbInfo& q, const MbInfo* left, const MbInfo* top, uint8_t v[4][4], uint8_t h[4][4]);
void deblock_strengths_sse2(const MbInfo& q, const MbInfo* left, const MbInfo* top, uint8_t v[4][4], uint8_t h[4][4]);

}  // namespace h264sw
