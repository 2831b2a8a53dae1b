// Data carousel download: the modules of the data service's carousel streams,
// collected block by block into download slots that the viewing screen writes out.
#pragma once

#include <cstdint>

namespace si {

// Frees the module buffers of every download slot (the demultiplexer's filters are
// all going away).
void carousel_release_all();

}  // namespace si
