#include "media/mp4/playback/playback_units.h"

#include <cstring>

#include "media/audio/aac/aac_blocks.h"

// Length-prefixed NAL units (4-byte lengths) -> Annex B. A sample whose length
// fields do not add up to its size but that starts with a start code is taken as
// Annex B already. *idr tells whether any NAL unit is an IDR slice.
bool playback_video_unit(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, bool* idr, uint32_t length_size)
{
    static const uint8_t sc[4] = {0, 0, 0, 1};
    auto scan_idr = [&](size_t from, size_t to) {
        for (size_t i = from; i + 3 < to; ++i)
            if (in[i] == 0 && in[i + 1] == 0 && in[i + 2] == 1 && (in[i + 3] & 0x1F) == 5)
                *idr = true;
    };
    *idr = false;
    out->clear();
    const size_t n = in.size();
    size_t at = 0;
    const size_t ls = (length_size == 1 || length_size == 2) ? length_size : 4;
    while (at + ls <= n) {
        uint32_t len = 0;
        for (size_t i = 0; i < ls; ++i)
            len = len << 8 | in[at + i];
        if (len == 0 || len > n - at - ls)
            break;
        out->insert(out->end(), sc, sc + 4);
        out->insert(out->end(), in.begin() + long(at + ls), in.begin() + long(at + ls + len));
        if ((in[at + ls] & 0x1F) == 5)
            *idr = true;
        scan_idr(at + ls, at + ls + len);  // an older form keeps start codes under one length
        at += ls + len;
    }
    if (at == n && n > 0) {
        // Units start at their first slice, as the live framer cuts them (what comes
        // before it, such as SEI, is not needed; parameter sets go to the store).
        for (size_t i = 0; i + 4 < out->size(); ++i) {
            const uint8_t* p = out->data() + i;
            if (p[0] == 0 && p[1] == 0 && p[2] == 0 && p[3] == 1 && ((p[4] & 0x1F) == 1 || (p[4] & 0x1F) == 5)) {
                out->erase(out->begin(), out->begin() + long(i));
                break;
            }
        }
        return true;
    }
    *idr = false;
    out->clear();
    if (n >= 4 && in[0] == 0 && in[1] == 0 && (in[2] == 1 || (in[2] == 0 && in[3] == 1))) {
        *out = in;
        scan_idr(0, n);
        return true;
    }
    return false;
}

namespace {

// An ADTS header for a frame of `length` bytes and `blocks` raw data blocks.
void adts_header(const PlaybackAdts& adts, uint32_t length, uint32_t blocks, bool protect, uint8_t* h)
{
    h[0] = 0xFF;
    h[1] = protect ? 0xF0 : 0xF1;  // MPEG-4
    h[2] = uint8_t(adts.profile << 6 | adts.sfi << 2 | adts.channels >> 2);
    h[3] = uint8_t((adts.channels & 3) << 6 | length >> 11);
    h[4] = uint8_t(length >> 3);
    h[5] = uint8_t((length & 7) << 5 | 0x1F);
    h[6] = uint8_t(0xFC | (blocks - 1));
}

}  // namespace

// A raw AAC access unit gets an ADTS header; a frame that has one passes. A sample of
// several blocks is one frame of that many blocks: the plain blocks one after the
// other, or protected ones as a frame without its header and first position word
// (each block followed by its check word; the remaining positions and the header's
// check word in front), whose first position is the second block's offset.
bool playback_audio_unit(const std::vector<uint8_t>& in, const PlaybackAdts& adts, std::vector<uint8_t>* out)
{
    const size_t n = in.size();
    if (adts.pass_through) {
        *out = in;
        return n > 0;
    }
    if (n >= 7 && in[0] == 0xFF && (in[1] & 0xF6) == 0xF0) {
        const uint32_t len = ((in[3] & 3u) << 11) | (uint32_t(in[4]) << 3) | (in[5] >> 5);
        if (len == n) {
            *out = in;
            return true;
        }
    }
    uint32_t blocks = 1;
    bool protect = false;
    uint32_t first_position = 0;
    if (adts.blocks && n > 0) {
        std::vector<aac::AacBlockSpan> spans;
        if (adts.blocks->raw_blocks(in.data(), n, int(adts.sfi), 0, 4, &spans)) {
            blocks = uint32_t(spans.size());
        } else {
            for (uint32_t k = 2; k <= 4 && blocks == 1; ++k) {
                const size_t head = 2 * (k - 2) + 2;
                if (n > head && adts.blocks->raw_blocks(in.data() + head, n - head, int(adts.sfi), 2, int(k), &spans) &&
                    spans.size() == k) {
                    blocks = k;
                    protect = true;
                    first_position = spans[1].offset;
                }
            }
        }
    }
    const uint32_t extra = protect ? 2 : 0;
    const uint32_t len = uint32_t(n + 7 + extra);
    if (n == 0 || len > 0x1FFF)
        return false;
    out->resize(len);
    uint8_t* h = out->data();
    adts_header(adts, len, blocks, protect, h);
    if (protect) {
        h[7] = uint8_t(first_position >> 8);
        h[8] = uint8_t(first_position);
    }
    std::memcpy(h + 7 + extra, in.data(), n);
    return true;
}
