/*
 * Maps a processor level to a table of function pointers for the block kernels, and picks the
 * table for the running machine. jpg_kernels_chosen dereferences what jpg_kernels_for returns for
 * the detected level, so that level must be one whose table is built in.
 */
#include "media/image/jpeg/jpg_kernels.h"

#include "dsp/cpu_level.h"
#include "media/image/jpeg/jpg_idct.h"
#include "media/image/jpeg/jpgenc_block.h"

namespace {

constexpr JpgKernels kPlainTable = {jpg_idct_fast_wide, jpg_fdct_fast_plain, jpgenc_block_plain};
#if defined(__SSE2__)
constexpr JpgKernels kSse2Table = {jpg_idct_fast_sse2, jpg_fdct_fast_sse2, jpgenc_block_sse2};
#endif
#if defined(__x86_64__)
constexpr JpgKernels kAvx2Table = {jpg_idct_fast_avx2, jpg_fdct_fast_avx2, jpgenc_block_avx2};
#endif

}  // namespace

const JpgKernels* jpg_kernels_for(JpgLevel level)
{
    switch (level) {
    case JpgLevel::kPlain: return &kPlainTable;
    case JpgLevel::kSse2:
#if defined(__SSE2__)
        return &kSse2Table;
#else
        return nullptr;
#endif
    case JpgLevel::kAvx2:
#if defined(__x86_64__)
        // Compiled in for x86-64 whatever the processor, so the processor is asked before the
        // table is handed out.
        return dsp::cpu_has(dsp::CpuLevel::kAvx2) ? &kAvx2Table : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

JpgLevel jpg_kernels_level()
{
    switch (dsp::cpu_level()) {
    case dsp::CpuLevel::kPlain: return JpgLevel::kPlain;
    case dsp::CpuLevel::kSse2: return JpgLevel::kSse2;
    case dsp::CpuLevel::kAvx2:
    // AVX-512 machines use the AVX2 table; a null answer drops them to SSE2.
    case dsp::CpuLevel::kAvx512: return jpg_kernels_for(JpgLevel::kAvx2) != nullptr ? JpgLevel::kAvx2 : JpgLevel::kSse2;
    }
    return JpgLevel::kPlain;
}

const char* jpg_level_name(JpgLevel level)
{
    switch (level) {
    case JpgLevel::kPlain: return "plain";
    case JpgLevel::kSse2: return "sse2";
    case JpgLevel::kAvx2: return "avx2";
    }
    return "?";
}

const JpgKernels& jpg_kernels_chosen() { return *jpg_kernels_for(jpg_kernels_level()); }
