/*
 * Maps a processor level to its kernel table and picks the level in use: SSE2 when the processor
 * reports more than the plain level and this build has the table, otherwise plain.
 */
#include "media/video/sw/h264dec_kernels.h"

#include "dsp/cpu_level.h"

namespace h264sw {

namespace {

constexpr DecKernels kPlainTable = {deblock_strengths_plain};

#if defined(__SSE2__)
#define QV_DEC_HAVE_SSE2 1
constexpr DecKernels kSse2Table = {deblock_strengths_sse2};
#endif

}  // namespace

const DecKernels* dec_kernels_for(DecLevel level)
{
    switch (level) {
    case DecLevel::kPlain: return &kPlainTable;
    case DecLevel::kSse2:
#if defined(QV_DEC_HAVE_SSE2)
        return &kSse2Table;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

DecLevel dec_kernels_level()
{
    if (dsp::cpu_level() != dsp::CpuLevel::kPlain && dec_kernels_for(DecLevel::kSse2) != nullptr)
        return DecLevel::kSse2;
    return DecLevel::kPlain;
}

const char* dec_level_name(DecLevel level) { return level == DecLevel::kSse2 ? "sse2" : "plain"; }

// Never dereferences null: kSse2 is chosen only after its table was found, and the plain table is
// in every build.
const DecKernels& dec_kernels_chosen() { return *dec_kernels_for(dec_kernels_level()); }

}  // namespace h264sw
