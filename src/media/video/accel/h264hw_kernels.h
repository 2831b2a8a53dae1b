// The accelerator's command kernels as one table per processor level: a macroblock's
// deblocking edge halfwords. The table in use
// is chosen once, on first use, from the processor's features (the plain one
// everywhere when QV_KERNELS=plain); every level writes the plain level's words.
#pragma once

#include <array>
#include <cstdint>

#include "dsp/cavlc.h"
#include "dsp/cavlc_fast.h"

namespace h264hw {

struct Ctx;

enum class CmdLevel { kPlain, kSse2, kAvx2 };

struct CmdKernels {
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
void mb_edge_words_plain(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4]);
void mb_edge_words_sse2(const Ctx* c, int q, bool left, bool top, uint16_t luma[8], uint16_t chroma[4]);

// A block's coefficient words, lowest frequency first, its last word marked as the
// last of the block (the last of a residual is the writer's to mark). The plain way
// reads the block as (level, run) pairs and writes them word by word; the parser
// writes each word as soon as its run is known (read_block_words). The test holds the
// two equal.
int coeff_words_plain(uint32_t* out, const dsp::h264::CavlcBlock& b, bool last_of_residual);

// The words of the trailing ones by their sign bits (as kTrailingOnes).
inline constexpr auto kTrailingWords = [] {
    std::array<std::array<uint32_t, 3>, 8> t{};
    for (int s = 0; s < 8; ++s)
        for (int k = 0; k < 3; ++k)
            t[s][k] = static_cast<uint32_t>(dsp::h264::cavlc_fast::kTrailingOnes[s][k]) << 16;
    return t;
}();

// The word of coefficient i (decoding order: 0 the highest frequency) is top[-i]: its
// level when read, its run added when that is known (runs left out are 0).
struct WordsOut {
    explicit WordsOut(uint32_t* out) : words(out) {}
    uint32_t* words;
    uint32_t* top = nullptr;
    static constexpr bool kRunsZeroed = true;
    void counts(int total, int) { top = words + total - 1; }
    // Three words whatever t1, the later ones first, none before the block: where the
    // block has fewer than three coefficients the extra ones land on its lowest, whose
    // own word comes after them. Those from t1 on are overwritten by their levels.
    void trailing_ones(uint32_t signs, int total)
    {
        const int lowest = total - 1;
        top[-(lowest < 2 ? lowest : 2)] = kTrailingWords[signs][2];
        top[-(lowest < 1 ? lowest : 1)] = kTrailingWords[signs][1];
        top[0] = kTrailingWords[signs][0];
    }
    void set_level(int i, int32_t v) { top[-i] = static_cast<uint32_t>(v) << 16; }
    void first(int) {}
    void put(int i, int run, int) { top[-i] |= static_cast<uint32_t>(run) << 2; }
};

// One block of a residual as its words at out (as cavlc_fast::read_coded: nothing is
// written for a block without coefficients); returns their number, or -1.
[[gnu::always_inline]] inline int read_block_words(dsp::h264::cavlc_fast::CacheBits& br, int nC, int max_coeff,
                                                   uint32_t* out)
{
    WordsOut sink(out);
    const int n = dsp::h264::cavlc_fast::read_coded(br, nC, max_coeff, sink);
    if (n > 0)
        out[n - 1] |= 2u;
    return n;
}

}  // namespace h264hw
