/*
 * Compiles the shared lane header under names that end in _sse2.
 */
#include "media/image/jpeg/jpg_kernels.h"

#if defined(__SSE2__)

#define JPG_LANES(name) name##_sse2
#include "media/image/jpeg/jpg_dct_lanes.h"

#endif
