#include "media/audio/aac/aac_blocks.h"

#include "media/audio/aac/aac_core.h"

namespace aac {

AacBlockFinder::AacBlockFinder()
{
    m_core = aac_core_new();
    if (m_core) {
        // Syntax only: the elements are read, nothing is reconstructed.
        m_core->probe_mode = 1;
        m_core->header_type = 0;
    }
}

AacBlockFinder::~AacBlockFinder() { aac_core_free(m_core); }

size_t AacBlockFinder::block_length(const uint8_t* p, size_t n, int rate_index)
{
    if (!m_core || n == 0 || rate_index < 0 || rate_index > 11)
        return 0;
    m_core->sampling_index = rate_index;
    m_core->probe_mode = 1;
    if (m_core->bits.init(p, n) != 0)
        return 0;
    if (aac_decode_raw_data_block(m_core) != kAacOk || m_core->bits.overrun())
        return 0;
    const size_t used = m_core->bits.bytes_consumed();
    return used <= n ? used : 0;
}

bool AacBlockFinder::raw_blocks(const uint8_t* p, size_t n, int rate_index, size_t gap, int max_blocks,
                                std::vector<AacBlockSpan>* out)
{
    out->clear();
    size_t at = 0;
    while (at < n) {
        if (int(out->size()) >= max_blocks)
            return false;
        const size_t len = block_length(p + at, n - at, rate_index);
        if (len == 0 || n - at < len + gap)
            return false;
        out->push_back({uint32_t(at), uint32_t(len)});
        at += len + gap;
    }
    return !out->empty();
}

bool AacBlockFinder::adts_blocks(const uint8_t* p, size_t n, std::vector<AacBlockSpan>* out)
{
    out->clear();
    if (n < 7 || p[0] != 0xFF || (p[1] & 0xF6) != 0xF0)
        return false;
    const size_t length = (size_t(p[3] & 3) << 11) | (size_t(p[4]) << 3) | (p[5] >> 5);
    const bool protect = !(p[1] & 1);
    const int blocks = (p[6] & 3) + 1;
    const int rate_index = (p[2] >> 2) & 0xF;
    // Header, then when protected one position word for each block after the first
    // and the header's check word.
    const size_t head = 7 + (protect ? 2 * size_t(blocks - 1) + 2 : 0);
    if (length != n || n <= head)
        return false;
    if (blocks == 1) {
        // One block: all that follows the header (a protected one has no check word
        // behind its block).
        out->push_back({uint32_t(head), uint32_t(n - head)});
        return true;
    }
    const size_t gap = protect ? 2 : 0;
    if (protect) {
        // Each position is the block's offset from the first block's start.
        std::vector<size_t> starts{0};
        for (int i = 1; i < blocks; ++i)
            starts.push_back(size_t(p[7 + 2 * (i - 1)]) << 8 | p[8 + 2 * (i - 1)]);
        starts.push_back(n - head);
        bool fit = true;
        for (int i = 0; i < blocks && fit; ++i)
            fit = starts[i + 1] >= starts[i] + gap + 1;
        if (fit) {
            for (int i = 0; i < blocks; ++i)
                out->push_back({uint32_t(head + starts[i]), uint32_t(starts[i + 1] - starts[i] - gap)});
            return true;
        }
    }
    if (!raw_blocks(p + head, n - head, rate_index, gap, blocks, out) || int(out->size()) != blocks) {
        out->clear();
        return false;
    }
    for (auto& b : *out)
        b.offset += uint32_t(head);
    return true;
}

}  // namespace aac
