/*
 * Compares QV_KERNELS with the exact, case-sensitive word plain; an unset variable gives false.
 */
#include "dsp/kernels_env.h"

#include <cstdlib>
#include <cstring>

namespace dsp {

bool kernels_plain()
{
    static const bool plain = [] {
        const char* v = std::getenv("QV_KERNELS");
        return v != nullptr && std::strcmp(v, "plain") == 0;
    }();
    return plain;
}

}  // namespace dsp
