/*
 * Binds the AAC kernel functions into constant tables, one per processor level, and picks the one
 * to run. A lookup by level gives null where the build left a table out or, for AVX2, the
 * processor lacks the feature. The choice maps the detected processor level to a kernel level and
 * dereferences that lookup.
 */
#include "media/audio/aac/aac_core_kernels.h"

#include "dsp/cpu_level.h"

namespace aac {

namespace {

constexpr CoreKernels kPlainTable = {imdct_plain, window_long_plain, interleave_plain};

#if defined(__SSE2__)
#define QV_AAC_HAVE_SSE2 1
// Only the interleaving has an SSE2 form, so the transform and windowing stay plain.
constexpr CoreKernels kSse2Table = {imdct_plain, window_long_plain, interleave_sse2};
#endif

// The AVX2 file is compiled with GCC only (see there).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_AAC_HAVE_AVX2 1
constexpr CoreKernels kAvx2Table = {imdct_avx2, window_long_avx2, interleave_sse2};
#endif

}  // namespace

const CoreKernels* core_kernels_for(CoreLevel level)
{
    switch (level) {
    case CoreLevel::kPlain: return &kPlainTable;
    case CoreLevel::kSse2:
#if defined(QV_AAC_HAVE_SSE2)
        return &kSse2Table;
#else
        return nullptr;
#endif
    case CoreLevel::kAvx2:
#if defined(QV_AAC_HAVE_AVX2)
        return dsp::cpu_has(dsp::CpuLevel::kAvx2) ? &kAvx2Table : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

CoreLevel core_kernels_level()
{
    switch (dsp::cpu_level()) {
    case dsp::CpuLevel::kPlain: return CoreLevel::kPlain;
    case dsp::CpuLevel::kSse2: return CoreLevel::kSse2;
    case dsp::CpuLevel::kAvx2:
    case dsp::CpuLevel::kAvx512:
        // AVX-512 shares the AVX2 table; when that lookup is null the level drops to SSE2, so the
        // null is not dereferenced.
        return core_kernels_for(CoreLevel::kAvx2) != nullptr ? CoreLevel::kAvx2 : CoreLevel::kSse2;
    }
    return CoreLevel::kPlain;
}

const char* core_level_name(CoreLevel level)
{
    switch (level) {
    case CoreLevel::kPlain: return "plain";
    case CoreLevel::kSse2: return "sse2";
    case CoreLevel::kAvx2: return "avx2";
    }
    return "?";
}

const CoreKernels& core_kernels_chosen() { return *core_kernels_for(core_kernels_level()); }

}  // namespace aac
