/*
 * Picks the table of row-conversion functions that suits the processor. The level is derived from
 * the CPU and from whether an AVX2 table was built in, and the table is then looked up by level.
 */
#include "media/image/cvt/imgcvt_kernels.h"

#include "dsp/cpu_level.h"

namespace cvtrows {

namespace {

// The last entry is null here, so callers must test it before calling.
constexpr Kernels kPlainTable = {yuv_row_to_rgb_plain, yuv_row_to_rgb565_plain, yuv_row_to_rgb16_plain,
                                 store_row16_plain, nullptr};

// The AVX2 file is compiled where GCC carries its target into lambdas (see there).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_CVT_HAVE_AVX2 1
constexpr Kernels kAvx2Table = {yuv_row_to_rgb_avx2, yuv_row_to_rgb565_avx2, yuv_row_to_rgb16_avx2, store_row16_avx2,
                                turned_rgb565_avx2};
#endif

}  // namespace

const Kernels* kernels_for(Level level)
{
    switch (level) {
    case Level::kPlain: return &kPlainTable;
    case Level::kAvx2:
#if defined(QV_CVT_HAVE_AVX2)
        return dsp::cpu_has(dsp::CpuLevel::kAvx2) ? &kAvx2Table : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

Level kernels_level()
{
    const dsp::CpuLevel cpu = dsp::cpu_level();
    // AVX-512 processors also take the AVX2 table.
    if ((cpu == dsp::CpuLevel::kAvx2 || cpu == dsp::CpuLevel::kAvx512) && kernels_for(Level::kAvx2) != nullptr)
        return Level::kAvx2;
    return Level::kPlain;
}

const char* level_name(Level level) { return level == Level::kAvx2 ? "avx2" : "plain"; }

// The dereference holds because kernels_level gives kAvx2 only after a non-null lookup.
const Kernels& kernels_chosen() { return *kernels_for(kernels_level()); }

}  // namespace cvtrows
