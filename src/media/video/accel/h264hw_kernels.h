// The accelerator's command kernels as one table per processor level: a block's
// coefficient words and a macroblock's deblocking edge halfwords. The table in use
// is chosen once, on first use, from the processor's features (the plain one
// everywhere when QV_KERNELS=plain); every level writes the plain level's words.
#pragma once

#include <cstdint>

#include "dsp/cavlc.h"

namespace h264hw {

struct Ctx;

enum class CmdLevel { kPlain, kSse2, kAvx2 };

struct CmdKernels {
    // The coefficient words of a block of at least one coefficient, lowest frequency
    // first; returns their number. A form may store up to kCoeffScratchWords words
    // whatever the count (those past it are overwritten by the words that follow), so
    // a writer keeps that much room beyond a macroblock's words.
    int (*coeff_words)(uint32_t* out, const dsp::h264::CavlcBlock& b, bool last_of_residual);
    // The edge halfwords of macroblock q whose slice filters: the outer edges only
    // towards a neighbour that takes part (left, top), the inner edges always. luma:
    // vertical edges 0, 4, 8, 12, then horizontal; chroma (one plane): vertical 0, 4,
    // horizontal 0, 4.
    void (*mb_edge_words)(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4]);
};

// The table of a level, or nullptr where this build or this processor lacks it.
const CmdKernels* cmd_kernels_for(CmdLevel level);
CmdLevel cmd_kernels_level();
const char* cmd_level_name(CmdLevel level);

const CmdKernels& cmd_kernels_chosen();
inline const CmdKernels& cmd_kernels()
{
    static const CmdKernels& k = cmd_kernels_chosen();
    return k;
}

// The forms behind the entries.
int coeff_words_plain(uint32_t* out, const dsp::h264::CavlcBlock& b, bool last_of_residual);
int coeff_words_avx2(uint32_t* out, const dsp::h264::CavlcBlock& b, bool last_of_residual);
void mb_edge_words_plain(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4]);
void mb_edge_words_sse2(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4]);

}  // namespace h264hw
