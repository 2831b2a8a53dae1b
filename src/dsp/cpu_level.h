// The processor levels the kernel families are built for, and the one a process runs:
// the widest the processor has, or the plain (portable) level everywhere when
// QV_KERNELS=plain. Each family maps the level onto the tables it has (a family
// without a table of some level takes the next one down).
#pragma once

namespace dsp {

enum class CpuLevel { kPlain, kSse2, kAvx2, kAvx512 };

// Whether this build holds kernels of the level and the processor runs them
// (regardless of QV_KERNELS). kAvx2 means AVX2 with FMA; kAvx512 the F, DQ, VL and
// BW subsets, with AVX2 and FMA.
bool cpu_has(CpuLevel level);

// The level every family runs on: the widest cpu_has() level, kPlain under
// QV_KERNELS=plain. Read once.
CpuLevel cpu_level();

const char* cpu_level_name(CpuLevel level);

}  // namespace dsp
