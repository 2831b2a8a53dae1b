// The plain form of the payload scan: byte by byte (nal_scan.h).
#include "dsp/h264_kernels.h"
#include "dsp/nal_scan.h"

namespace dsp::h264 {

size_t escape_free_c(const uint8_t* p, size_t n) { return escape_free_plain(p, n); }

}  // namespace dsp::h264
