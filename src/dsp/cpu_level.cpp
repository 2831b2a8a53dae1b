/*
 * Reports which kernel levels the running processor can use and picks one for the process. cpu_has
 * combines what the compiler target fixes at build time with processor feature tests at run time,
 * and cpu_level tries the levels through it from the widest down. Both keep their run-time answers
 * in function statics, so the tests run once.
 */
#include "dsp/cpu_level.h"

#include "dsp/kernels_env.h"

namespace dsp {

bool cpu_has(CpuLevel level)
{
    switch (level) {
    case CpuLevel::kPlain: return true;
    case CpuLevel::kSse2:
#if defined(__SSE2__)
        return true;
#else
        return false;
#endif
    case CpuLevel::kAvx2: {
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool yes = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma");
        return yes;
#else
        return false;
#endif
    }
    case CpuLevel::kAvx512: {
#if defined(__x86_64__) && defined(__GNUC__)
        static const bool yes = cpu_has(CpuLevel::kAvx2) && __builtin_cpu_supports("avx512f") &&
                                __builtin_cpu_supports("avx512dq") && __builtin_cpu_supports("avx512vl") &&
                                __builtin_cpu_supports("avx512bw");
        return yes;
#else
        return false;
#endif
    }
    }
    return false;
}

CpuLevel cpu_level()
{
    static const CpuLevel level = [] {
        // The plain setting is checked first, so it wins over anything the processor supports.
        if (kernels_plain())
            return CpuLevel::kPlain;
        constexpr CpuLevel kWidestFirst[] = {CpuLevel::kAvx512, CpuLevel::kAvx2, CpuLevel::kSse2};
        for (CpuLevel l : kWidestFirst)
            if (cpu_has(l))
                return l;
        return CpuLevel::kPlain;
    }();
    return level;
}

const char* cpu_level_name(CpuLevel level)
{
    switch (level) {
    case CpuLevel::kPlain: return "plain";
    case CpuLevel::kSse2: return "sse2";
    case CpuLevel::kAvx2: return "avx2";
    case CpuLevel::kAvx512: return "avx512";
    }
    return "?";
}

}  // namespace dsp
