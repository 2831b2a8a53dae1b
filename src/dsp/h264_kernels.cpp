/*
 * Binds the sample kernels into one constant table per processor level and selects the one to run.
 * kernels_level turns the detected processor level into a table level, kernels_for maps that to a
 * table, and kernels_chosen joins the two to supply the reference that kernels() keeps.
 */
#include "dsp/h264_kernels.h"

#include "dsp/cpu_level.h"

namespace dsp::h264 {

namespace {

// The entries are positional and must follow the member order of Kernels; neighbours with the same
// signature would swap without a compile error.
constexpr Kernels kPlainTable = {
    mc_luma_core_c,   mc_chroma_core_c,      mc_chroma_core2_c,     idct4x4_add_c,           idct4x4_add_pair_c,
    idct4x4_dc_add_c, idct4x4_dc_add_quad_c, deblock_luma_edge_ref, deblock_chroma_edge_ref, deblock_chroma_edges_c,
    pred4x4_c,        pred16x16_c,           pred_chroma8x8_c,      escape_free_c,           idct4x4_add_quad_c,
};

#if defined(__SSE2__)
constexpr Kernels kSse2Table = {
    mc_luma_core_sse2,         mc_chroma_core_sse2,    mc_chroma_core2_sse2,
    idct4x4_add_sse2,          idct4x4_add_pair_sse2,  idct4x4_dc_add_sse2,
    idct4x4_dc_add_quad_sse2,  deblock_luma_edge_sse2, deblock_chroma_edge_sse2,
    deblock_chroma_edges_sse2, pred4x4_sse2,           pred16x16_sse2,
    pred_chroma8x8_sse2,       escape_free_sse2,       idct4x4_add_quad_sse2,
};
#endif

#if defined(__x86_64__)
// Kernels without an AVX2 form use their SSE2 one here.
constexpr Kernels kAvx2Table = {
    mc_luma_core_avx2,         mc_chroma_core_sse2,    mc_chroma_core2_avx2,
    idct4x4_add_sse2,          idct4x4_add_pair_avx2,  idct4x4_dc_add_sse2,
    idct4x4_dc_add_quad_sse2,  deblock_luma_edge_avx2, deblock_chroma_edge_sse2,
    deblock_chroma_edges_avx2, pred4x4_sse2,           pred16x16_sse2,
    pred_chroma8x8_sse2,       escape_free_sse2,       idct4x4_add_quad_avx2,
};
#endif

}  // namespace

const Kernels* kernels_for(Level level)
{
    switch (level) {
    case Level::kPlain: return &kPlainTable;
    case Level::kSse2:
#if defined(__SSE2__)
        return &kSse2Table;
#else
        return nullptr;
#endif
    case Level::kAvx2:
#if defined(__x86_64__)
        // The build having the table is not enough: the processor is asked too, so callers must
        // handle nullptr.
        return cpu_has(CpuLevel::kAvx2) ? &kAvx2Table : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

Level kernels_level()
{
    switch (cpu_level()) {
    case CpuLevel::kPlain: return Level::kPlain;
    case CpuLevel::kSse2: return Level::kSse2;
    case CpuLevel::kAvx2:
    // AVX-512 has no table of its own and shares the AVX2 one.
    case CpuLevel::kAvx512: return kernels_for(Level::kAvx2) != nullptr ? Level::kAvx2 : Level::kSse2;
    }
    return Level::kPlain;
}

const char* level_name(Level level)
{
    switch (level) {
    case Level::kPlain: return "plain";
    case Level::kSse2: return "sse2";
    case Level::kAvx2: return "avx2";
    }
    return "?";
}

// Dereferences unchecked, so kernels_level must name a level that has a table.
const Kernels& kernels_chosen() { return *kernels_for(kernels_level()); }

}  // namespace dsp::h264
