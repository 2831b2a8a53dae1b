// The audio decoders' one test hook on their allocations: from the n-th allocation of
// either decoder on, a number of them are refused, so that a test can walk every
// allocation a decode makes and see each failure reported.
#pragma once

#include <cstdint>

namespace audio {

// From the nth allocation from now on, `count` allocations are refused (nth or count 0:
// none).
void refuse_allocations(uint32_t nth, uint32_t count);
// Whether the hook refuses this allocation (counts it).
bool allocation_refused();

}  // namespace audio
