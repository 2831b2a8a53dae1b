// The one switch that runs every kernel family on its plain (portable) kernels: the
// environment variable QV_KERNELS=plain. Read once, on the first call. Each family's
// table consults it when it is filled, so that one process never mixes the two.
#pragma once

namespace dsp {

bool kernels_plain();

}  // namespace dsp
