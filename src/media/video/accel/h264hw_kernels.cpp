/*
 * Maps the processor level reported by dsp to a command level, and that level to a constant table
 * of function pointers. A lookup can yield nullptr, so the level choice tests the AVX2 table
 * before naming it, and the chosen table is then dereferenced without another test.
 */
#include "media/video/accel/h264hw_kernels.h"

#include "dsp/cpu_level.h"

namespace h264hw {

namespace {

constexpr CmdKernels kPlainTable = {mb_edge_words_plain};

#if defined(__SSE2__)
#define QV_CMD_HAVE_SSE2 1
constexpr CmdKernels kSse2Table = {mb_edge_words_sse2};
#endif

#if defined(__x86_64__) && defined(__GNUC__)
#define QV_CMD_HAVE_AVX2 1
// The edge kernel has no AVX2 form here, so this level shares the SSE2 one.
constexpr CmdKernels kAvx2Table = {mb_edge_words_sse2};
#endif

}  // namespace

const CmdKernels* cmd_kernels_for(CmdLevel level)
{
    switch (level) {
    case CmdLevel::kPlain: return &kPlainTable;
    case CmdLevel::kSse2:
#if defined(QV_CMD_HAVE_SSE2)
        return &kSse2Table;
#else
        return nullptr;
#endif
    case CmdLevel::kAvx2:
#if defined(QV_CMD_HAVE_AVX2)
        // Being compiled in does not mean the processor has AVX2, hence the run-time test.
        return dsp::cpu_has(dsp::CpuLevel::kAvx2) ? &kAvx2Table : nullptr;
#else
        return nullptr;
#endif
    }
    return nullptr;
}

CmdLevel cmd_kernels_level()
{
    switch (dsp::cpu_level()) {
    case dsp::CpuLevel::kPlain: return CmdLevel::kPlain;
    case dsp::CpuLevel::kSse2: return CmdLevel::kSse2;
    case dsp::CpuLevel::kAvx2:
    case dsp::CpuLevel::kAvx512: return cmd_kernels_for(CmdLevel::kAvx2) != nullptr ? CmdLevel::kAvx2 : CmdLevel::kSse2;
    }
    return CmdLevel::kPlain;
}

const char* cmd_level_name(CmdLevel level)
{
    switch (level) {
    case CmdLevel::kPlain: return "plain";
    case CmdLevel::kSse2: return "sse2";
    case CmdLevel::kAvx2: return "avx2";
    }
    return "?";
}

const CmdKernels& cmd_kernels_chosen() { return *cmd_kernels_for(cmd_kernels_level()); }

}  // namespace h264hw
