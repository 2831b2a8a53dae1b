/*
 * Picks the kernel table that suits both the build and the processor, and builds the constant
 * tables shared by the kernel forms. Selection starts at the processor's level and steps down
 * until a table is found, ending at the plain one. The coefficient tables are filled on first use
 * and stay constant afterwards.
 */
#include "media/audio/mpa/mpa_kernels.h"

#include "dsp/cpu_level.h"
#include "media/audio/mpa/mpa_kernels_common.h"

// Levels are cast between the two enums in both directions below, so a mismatch in numbering would
// select or name the wrong table.
static_assert(static_cast<int>(MpaLevel::kAvx512) == static_cast<int>(dsp::CpuLevel::kAvx512) &&
                  static_cast<int>(MpaLevel::kAvx2) == static_cast<int>(dsp::CpuLevel::kAvx2) &&
                  static_cast<int>(MpaLevel::kSse2) == static_cast<int>(dsp::CpuLevel::kSse2),
              "the family's levels are the processor's");

const mpa_k::FastTables& mpa_k::fast_tables()
{
    static const FastTables t = [] {
        const CosMatrix mx = make_matrix();
        FastTables f{};
        for (int k = 0; k < 16; ++k)
            for (int r = 0; r < 16; ++r) {
                const int32_t ce = mx.c[2 * r][k], co = mx.c[2 * r + 1][k];
                // The arithmetic shift floors, so ce = hi * 4096 + lo holds for negatives too,
                // with lo in 0..4095: -5 splits into -1 and 4091.
                f.hi_even[k][r] = ce >> 12;
                f.lo_even[k][r] = ce & 4095;
                f.hi_odd[k][r] = co >> 12;
                f.lo_odd[k][r] = co & 4095;
            }
        for (int i = 0; i < 512; ++i)
            f.win[i] = mpa_tab::kSynthWindow[i];
        return f;
    }();
    return t;
}

const mpa_k::Imdct36Split& mpa_k::imdct36_split()
{
    static const Imdct36Split t = [] {
        Imdct36Split s{};
        for (int k = 0; k < 18; ++k)
            for (int n = 0; n < 18; ++n) {
                const int32_t c = mpa_tab::kImdct36[n][k];
                s.hi[k][n] = c >> 15;
                s.lo[k][n] = c & 32767;
                // The low 8 bits of a product depend only on the low 8 bits of its factors, so
                // these suffice to find what a shift by 8 drops.
                s.low8[k][n] = c & 255;
            }
        return s;
    }();
    return t;
}

namespace {

constexpr MpaKernels kPlainTable = {
    mpa_synth_slot_plain,    mpa_synth_slot2_plain, mpa_imdct36_plain,  mpa_alias_reduce_plain,
    mpa_requant_lines_plain, mpa_mid_side_plain,    mpa_l2_scale_plain,
};

#if defined(__SSE2__)
#define QV_MPA_HAVE_SSE2 1
constexpr MpaKernels kSse2Table = {
    mpa_synth_slot_sse2,     mpa_synth_slot2_sse2, mpa_imdct36_sse2,   mpa_alias_reduce_plain,
    mpa_requant_lines_plain, mpa_mid_side_plain,   mpa_l2_scale_plain,
};
#endif

// The AVX2 and AVX-512 files are compiled where GCC's vector types and intrinsics
// are at hand (see there).
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QV_MPA_HAVE_AVX 1
constexpr MpaKernels kAvx2Table = {
    mpa_synth_slot_avx2,     mpa_synth_slot2_avx2, mpa_imdct36_avx2,   mpa_alias_reduce_plain,
    mpa_requant_lines_plain, mpa_mid_side_plain,   mpa_l2_scale_plain,
};
// The slot forms here fall back on the AVX2 ones, for half rate for instance, so both tables share
// one build condition.
constexpr MpaKernels kAvx512Table = {
    mpa_synth_slot_avx512,    mpa_synth_slot2_avx512, mpa_imdct36_avx512,  mpa_alias_reduce_avx512,
    mpa_requant_lines_avx512, mpa_mid_side_avx512,    mpa_l2_scale_avx512,
};
#endif

}  // namespace

const MpaKernels* mpa_kernels_for(MpaLevel level)
{
    switch (level) {
    case MpaLevel::kPlain: return &kPlainTable;
    case MpaLevel::kSse2:
#if defined(QV_MPA_HAVE_SSE2)
        // No processor check: a build with __SSE2__ defined already requires SSE2 to run.
        return &kSse2Table;
#else
        return nullptr;
#endif
    case MpaLevel::kAvx2:
#if defined(QV_MPA_HAVE_AVX)
        return dsp::cpu_has(dsp::CpuLevel::kAvx2) ? &kAvx2Table : nullptr;
#else
        return nullptr;
#endif
    case MpaLevel::kAvx512:
#if defined(QV_MPA_HAVE_AVX)
        return dsp::cpu_has(dsp::CpuLevel::kAvx512) ? &kAvx512Table : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

MpaLevel mpa_kernels_level()
{
    // the processor's level, or the widest table below it that this build has
    int want = static_cast<int>(dsp::cpu_level());
    // With no AVX tables built, an AVX-512 processor steps 3, 2, 1 and gets SSE2. Level 0 needs no
    // test, as the plain table always exists.
    for (; want > 0; --want)
        if (mpa_kernels_for(static_cast<MpaLevel>(want)) != nullptr)
            break;
    return static_cast<MpaLevel>(want);
}

const char* mpa_level_name(MpaLevel level) { return dsp::cpu_level_name(static_cast<dsp::CpuLevel>(level)); }

// The dereference relies on mpa_kernels_level() returning only levels that have a table.
const MpaKernels& mpa_kernels_chosen() { return *mpa_kernels_for(mpa_kernels_level()); }
