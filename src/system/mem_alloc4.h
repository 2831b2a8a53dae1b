// Heap blocks rounded up to a multiple of 4 bytes, freed with std::free. Used for
// section buffers, carousel module buffers and decompressed carousel files.
#pragma once

#include <cstddef>

// Returns null when memory is short (or the rounded size would overflow).
void* mem_alloc4(size_t count);
