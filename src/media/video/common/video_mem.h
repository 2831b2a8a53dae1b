// Memory of the video decoders. Every block a decoder holds comes from here, so the
// decoders can move to the media runtime's allocator in one place.
#pragma once

#include <cstddef>

namespace video {

// A zeroed block from the media runtime's heap, or nullptr.
void* mem_alloc(size_t size);
void mem_free(void* p);

}  // namespace video
