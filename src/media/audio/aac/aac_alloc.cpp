/*
 * Forwards the decoder's allocation test hook to the audio code's shared one, keeping no state.
 */
#include "media/audio/aac/aac_alloc.h"

#include "media/audio/alloc_refusal.h"

namespace aac {

void aac_test_fail_alloc(uint32_t nth, uint32_t count) { audio::refuse_allocations(nth, count); }

bool aac_alloc_refused() { return audio::allocation_refused(); }

}  // namespace aac
