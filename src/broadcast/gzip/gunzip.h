// Decompression of a gzip stream (RFC 1952) held wholly in memory, for files that
// arrive compressed over the data carousel.
#pragma once

#include <cstddef>
#include <cstdint>

// Hard ceiling on what one call produces: a hostile carousel module must not be
// able to exhaust memory. Output beyond it is cut off, as after a data error.
inline constexpr size_t kGunzipMaxOutput = 32u * 1024 * 1024;

// Decompresses input[0, input_length) into a new block from mem_alloc4 (the caller
// frees it with std::free) and stores its pointer and length. Concatenated members
// decompress to their concatenation; input that is not gzip comes back unchanged;
// a corrupt, truncated or CRC-failing member ends decompression and the bytes
// produced before it are kept. A null or empty input gives an empty output (a valid
// pointer of length 0, or null when memory is short).
void gunzip_memory(const uint8_t* input, size_t input_length, uint8_t** out_pointer, size_t* out_length);

// The same, with a caller-chosen output ceiling (tests use small ones).
void gunzip_memory_capped(const uint8_t* input, size_t input_length, uint8_t** out_pointer, size_t* out_length,
                          size_t max_output);
