// ADTS frames of several raw data blocks made from one-block frames, plain or
// protected, as a broadcast may send them.
#pragma once

#include <cstdint>
#include <vector>

#include "source_units.h"

namespace rectest {

// The raw block of a one-block frame without check word (what the peer encoder writes).
inline std::vector<uint8_t> raw_block(const Unit& u)
{
    return std::vector<uint8_t>(u.bytes.begin() + 7, u.bytes.end());
}

// Frames of `blocks` raw data blocks made from consecutive one-block frames; a
// protected frame lists where its blocks 2..n start (bytes from the first block) and
// has a check word behind the header and behind each block. The check words are not
// computed: nothing that reads these frames checks them.
inline std::vector<Unit> repack(const std::vector<Unit>& frames, int blocks, bool protect)
{
    std::vector<Unit> out;
    for (size_t first = 0; first + size_t(blocks) <= frames.size(); first += size_t(blocks)) {
        std::vector<uint8_t> body;
        std::vector<size_t> starts;
        for (int k = 0; k < blocks; ++k) {
            starts.push_back(body.size());
            const std::vector<uint8_t> raw = raw_block(frames[first + size_t(k)]);
            body.insert(body.end(), raw.begin(), raw.end());
            if (protect && blocks > 1) {
                body.push_back(0xC3);
                body.push_back(0x3C);
            }
        }
        std::vector<uint8_t> check;
        if (protect) {
            for (int k = 1; k < blocks; ++k) {
                check.push_back(uint8_t(starts[size_t(k)] >> 8));
                check.push_back(uint8_t(starts[size_t(k)]));
            }
            check.push_back(0xA5);
            check.push_back(0x5A);
        }
        const size_t len = 7 + check.size() + body.size();
        Unit u = frames[first];
        u.bytes.assign(frames[first].bytes.begin(), frames[first].bytes.begin() + 7);
        u.bytes[1] = uint8_t(protect ? u.bytes[1] & 0xFE : u.bytes[1] | 1);
        u.bytes[3] = uint8_t((u.bytes[3] & 0xFC) | (len >> 11));
        u.bytes[4] = uint8_t(len >> 3);
        u.bytes[5] = uint8_t((u.bytes[5] & 0x1F) | (len & 7) << 5);
        u.bytes[6] = uint8_t((u.bytes[6] & 0xFC) | (blocks - 1));
        u.bytes.insert(u.bytes.end(), check.begin(), check.end());
        u.bytes.insert(u.bytes.end(), body.begin(), body.end());
        out.push_back(u);
    }
    return out;
}

}  // namespace rectest
