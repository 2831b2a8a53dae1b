// Where the raw data blocks of AAC access units lie, found by reading their syntax
// without decoding them: for those who store or move blocks one by one (an ADTS
// frame may carry up to four blocks, and a protected one check words between them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace aac {

struct AacCore;

struct AacBlockSpan {
    uint32_t offset = 0;  // from the start of the data given
    uint32_t size = 0;    // the block's bytes, without a check word
};

// One reader per user (it keeps a parsing core); not shared between threads.
class AacBlockFinder {
public:
    AacBlockFinder();
    ~AacBlockFinder();
    AacBlockFinder(const AacBlockFinder&) = delete;
    AacBlockFinder& operator=(const AacBlockFinder&) = delete;

    // The blocks of one whole ADTS frame (p[0..n) is the frame): after the header
    // (and, when protected, the block positions and the header's check word), each
    // block without the check word behind it. The positions of a protected frame are
    // taken when they describe blocks that fit; else the blocks are read. False when
    // the data is not one ADTS frame or its blocks cannot be found.
    bool adts_blocks(const uint8_t* p, size_t n, std::vector<AacBlockSpan>* out);

    // Consecutive raw data blocks of a stream with this sampling-rate index, each
    // followed by `gap` bytes (2: check words), filling p[0..n) exactly with at most
    // `max_blocks` blocks. False when they do not.
    bool raw_blocks(const uint8_t* p, size_t n, int rate_index, size_t gap, int max_blocks,
                    std::vector<AacBlockSpan>* out);

private:
    // The bytes of the block at p (byte-aligned end), 0 when it cannot be read.
    size_t block_length(const uint8_t* p, size_t n, int rate_index);
    AacCore* m_core = nullptr;
};

}  // namespace aac
