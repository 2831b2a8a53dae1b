// Bit reader, CRC, frame header, frame search with two-frame sync lock, free-format
// bitrate measurement and the per-frame dispatch to the layers.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "media/audio/alloc_refusal.h"
#include "media/audio/mpa/mpa_internal.h"
#include "media/audio/mpa/mpa_tables.h"
#include "media/runtime/memory.h"

// Passes a count of one to the hook shared with the other audio decoder, so allocations made there
// count towards nth too. Passing 0 cancels a refusal still waiting.
void mpa_test_fail_alloc(uint32_t nth) { audio::refuse_allocations(nth, 1); }

// Every buffer of the decoder comes from the process heap through the media runtime,
// placed on a 64-byte boundary (a cache line: the vector loads of the synthesis
// ring then never straddle two lines). The block's own address is kept just
// before the buffer.
void* mpa_alloc(uint32_t n)
{
    if (audio::allocation_refused())
        return nullptr;
    // A request for zero bytes still gets a block of its own, so a null result means failure and
    // nothing else.
    const size_t size = n ? n : 1;
    // The size is narrowed to 32 bits below; without this test a huge request would wrap to a
    // small block.
    if (size > UINT32_MAX - 64 - sizeof(void*))
        return nullptr;
    uint8_t* raw = static_cast<uint8_t*>(mem_alloc(0, static_cast<uint32_t>(size + 64 + sizeof(void*))));
    if (!raw)
        return nullptr;
    // Room for the saved address is added before rounding up, so it fits even if raw is already
    // aligned. With 8-byte pointers, raw at 0x1008 gives 0x1040, a gap of 56 bytes.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(raw) + sizeof(void*) + 63) & ~uintptr_t{63};
    uint8_t* p = raw + (at - reinterpret_cast<uintptr_t>(raw));
    std::memcpy(p - sizeof(void*), &raw, sizeof raw);
    memset(p, 0, size);
    return p;
}

// Takes only pointers returned by mpa_alloc, because it reads the block's own address from the
// bytes just before p. Null is accepted.
void mpa_free(void* p)
{
    if (!p)
        return;
    void* raw;
    std::memcpy(&raw, static_cast<uint8_t*>(p) - sizeof(void*), sizeof raw);
    mem_free(0, raw);
}

// Builds a big-endian 64-bit window near the end of the data, with zeros in place of bytes past
// the end. Two remaining bytes AB CD give 0xABCD000000000000.
uint64_t mpa_bit_window_tail(const uint8_t* p, const uint8_t* end)
{
    uint64_t w = 0;
    for (int i = 0; i < 8; ++i)
        w = (w << 8) | (p + i < end ? p[i] : 0);
    return w;
}

// The sum is 64 bits wide so that a large n cannot wrap. From bit 5, skipping 14 gives 19: two
// bytes on, at bit 3.
void mpa_bit_skip(MpaBitPtr* bp, uint32_t n)
{
    uint64_t adv = static_cast<uint64_t>(bp->bit) + n;
    bp->p += adv >> 3;
    bp->bit = static_cast<uint32_t>(adv & 7);
}

// Reads through a copy, so the caller's position stays put. Whole bytes go through the table and
// the last 0 to 7 bits one at a time with polynomial 0x8005; 12 bits take one table step and four
// single steps. Passing an earlier result as init continues a checksum.
uint16_t mpa_crc16(const MpaBitPtr* bp, uint32_t nbits, uint16_t init)
{
    MpaBitPtr r = *bp;
    uint32_t crc = init;
    while (nbits >= 8) {
        uint32_t b = mpa_bit_read(&r, 8);
        crc = ((crc << 8) ^ mpa_tab::kCrc16[((crc >> 8) ^ b) & 0xFF]) & 0xFFFF;
        nbits -= 8;
    }
    while (nbits-- > 0) {
        uint32_t b = mpa_bit_read(&r, 1);
        uint32_t top = ((crc >> 15) ^ b) & 1;
        crc = (crc << 1) & 0xFFFF;
        if (top)
            crc ^= 0x8005;
    }
    return static_cast<uint16_t>(crc);
}

// Points the reader at new data but leaves the sync lock, the measured free-format rate and
// main_data alone, so decoding carries on across a refill. Null data makes mpa_header_decode
// report MPA_ERR_NO_BUFFER.
void mpa_stream_set_buffer(MpaBitStream* s, const uint8_t* data, uint32_t len)
{
    s->start = data;
    s->end = data ? data + len : nullptr;
    s->this_frame = data;
    s->next_frame = data;
    s->bp = MpaBitPtr{data, s->end, 0};
}

void mpa_stream_free(MpaBitStream* s)
{
    mpa_free(s->main_data);
    s->main_data = nullptr;
    s->main_fill = 0;
}

// mode holds 3 minus the header's two-bit field, so single channel, coded as 3, becomes 0.
uint32_t mpa_frame_channels(const MpaFrame* f) { return f->mode == 0 ? 1 : 2; }

// Bytes that must follow a free-format header before its rate can be called
// unmeasurable: the largest free-format frame (640 kbit/s at 8 kHz), the next header
// and the guard.
constexpr ptrdiff_t kFreeFormatSpan = 5761 + 4 + 8;

// Tests 11 bits, not 12, because MPEG-2.5 headers clear the twelfth. Two bytes must be readable at
// p.
static bool is_sync(const uint8_t* p) { return p[0] == 0xFF && (p[1] & 0xE0) == 0xE0; }

// Parses one header without searching. f is written only after every rejecting test has passed,
// and s changes only in its error code. On success bp stands at the first bit after the header and
// any CRC word; the frame length is left to the caller.
int mpa_header_parse(MpaFrame* f, MpaBitStream* s, const uint8_t* at, MpaBitPtr* bp)
{
    MpaBitPtr r{at, s->end, 0};
    mpa_bit_skip(&r, 8);
    uint32_t b = mpa_bit_read(&r, 8);
    uint32_t flags = 0;
    if (!(b & 0x10))
        flags |= MPA_F_MPEG25;
    // The two version bits read 11 for MPEG-1, 10 for MPEG-2 and 00 for MPEG-2.5. The remaining
    // pair, 01, is reserved and rejected.
    if (!(b & 0x08)) {
        flags |= MPA_F_LSF;
    } else if (flags & MPA_F_MPEG25) {
        s->error = MPA_ERR_SYNC;
        return -1;
    }
    uint32_t layer_field = (b >> 1) & 3;
    if (layer_field == 0) {
        s->error = MPA_ERR_LAYER;
        return -1;
    }
    uint16_t crc = 0;
    if (!(b & 1)) {
        flags |= MPA_F_CRC;
        // The checksum starts with the last two header bytes. mpa_crc16 works on a copy of the
        // reader, so those bytes are still there to be parsed next.
        crc = mpa_crc16(&r, 16, 0xFFFF);
    }
    b = mpa_bit_read(&r, 8);
    uint32_t bri = b >> 4, sri = (b >> 2) & 3;
    // Index 15 is forbidden, while index 0 means free format and passes; mpa_header_decode then
    // finds the rate.
    if (bri == 15) {
        s->error = MPA_ERR_BITRATE;
        return -1;
    }
    if (sri == 3) {
        s->error = MPA_ERR_RATE;
        return -1;
    }
    if (b & 2)
        flags |= MPA_F_PADDING;
    uint32_t priv = (b & 1) ? 0x100 : 0;
    b = mpa_bit_read(&r, 8);
    f->layer = 4 - layer_field;
    f->mode = 3 - (b >> 6);
    f->mode_ext = (b >> 4) & 3;
    if (b & 8)
        flags |= MPA_F_COPYRIGHT;
    if (b & 4)
        flags |= MPA_F_ORIGINAL;
    f->emphasis = b & 3;
    f->version = (flags & MPA_F_MPEG25) ? 2 : (flags & MPA_F_LSF) ? 1 : 0;
    f->rate_index = sri;
    f->rate = mpa_tab::kSampleRate[f->version][sri];
    f->bitrate_index = bri;
    f->bitrate = mpa_tab::kBitrate[f->version ? 1 : 0][f->layer - 1][bri];
    f->flags = flags;
    f->private_bits = priv;
    f->crc = crc;
    f->crc_target = 0;
    if (flags & MPA_F_CRC)
        f->crc_target = static_cast<uint16_t>(mpa_bit_read(&r, 16));
    // Each version has three sampling rates, so MPEG-2 with rate index 1 uses entry 4.
    f->bands = mpa_tab::kBandTable[f->version * 3 + sri];
    *bp = r;
    return 0;
}

static uint32_t frame_length(const MpaFrame* f)
{
    uint32_t pad = (f->flags & MPA_F_PADDING) ? 1 : 0;
    if (f->layer == 1)
        return (12000 * f->bitrate / f->rate + pad) * 4;
    uint32_t k = (f->layer == 3 && (f->flags & MPA_F_LSF)) ? 72000 : 144000;
    return k * f->bitrate / f->rate + pad;
}

// Measures a free-format bitrate from the distance to the next header of the same
// layer and rate. The largest whole kbit/s whose frame length is that distance is
// taken, so that the length formula gives the distance back. Sync patterns inside the
// audio data are passed over: the header found must be free format too, and when the
// buffer holds it, a sync word must follow the frame that header starts.
static uint32_t free_bitrate(MpaFrame* f, MpaBitStream* s)
{
    // The search begins behind the current header, which would otherwise match itself.
    const uint8_t* p = s->bp.p;
    uint32_t pad = (f->flags & MPA_F_PADDING) ? 1 : 0;
    for (; p + 4 <= s->end; ++p) {
        if (!is_sync(p))
            continue;
        MpaFrame g;
        MpaBitPtr tmp;
        // Rejected trial headers set the error code; it is put back so that a failed guess does
        // not show up as a stream error.
        uint32_t saved = s->error;
        int bad = mpa_header_parse(&g, s, p, &tmp);
        s->error = saved;
        if (bad || g.layer != f->layer || g.rate != f->rate || g.version != f->version || g.bitrate_index != 0)
            continue;
        uint64_t n = static_cast<uint64_t>(p - s->this_frame);
        uint64_t kbps;
        if (f->layer == 1) {
            // A distance shorter than the padding slot would wrap the unsigned subtraction below.
            if (n < 4 * pad)
                continue;
            kbps = ((n - 4 * pad + 4) * f->rate - 1) / 48000;
        } else {
            uint64_t div = (f->layer == 3 && (f->flags & MPA_F_LSF)) ? 72 : 144;
            // Inverts the length formula, using n + 1 and the final - 1 to get the largest rate
            // that still truncates to n. For 417 bytes at 44100 Hz in MPEG-1, (418 * 44100 - 1) /
            // 144 / 1000 is 128.
            kbps = ((n - pad + 1) * f->rate - 1) / div / 1000;
        }
        if (kbps < 8)
            continue;
        if (kbps > 0xFFFF)
            kbps = 0xFFFF;
        g.bitrate = static_cast<uint32_t>(kbps);
        const uint64_t next_len = frame_length(&g);
        // When the buffer ends before that position, the header is accepted without this check.
        if (p + next_len + 2 <= s->end && !is_sync(p + next_len))
            continue;
        return static_cast<uint32_t>(kbps);
    }
    return 0;
}

// With the lock held, a header must stand exactly at next_frame; otherwise the buffer is searched
// for consecutive frames. On success this_frame and next_frame bracket the frame and bp is past
// its header. On MPA_ERR_SHORT, next_frame marks the first byte to keep for the next call.
int mpa_header_decode(MpaFrame* f, MpaBitStream* s)
{
    if (!s->next_frame || !s->start) {
        s->error = MPA_ERR_NO_BUFFER;
        return -1;
    }
    const uint8_t* cand = s->next_frame;
    const uint8_t* first = nullptr;
    MpaFrame first_hdr;
    MpaBitPtr first_bp{};
    for (;;) {
        if (!first) {
            if (s->sync) {
                if (s->end - cand < 8) {
                    s->error = MPA_ERR_SHORT;
                    return -1;
                }
                // Losing the lock is reported once; the next call searches from one byte further
                // on.
                if (!is_sync(cand)) {
                    s->this_frame = cand;
                    s->next_frame = cand + 1;
                    s->sync = 0;
                    s->error = MPA_ERR_SYNC;
                    return -1;
                }
            } else {
                const uint8_t* p = cand;
                while (p + 1 < s->end && !is_sync(p))
                    ++p;
                if (p + 1 >= s->end || s->end - p < 8) {
                    // Everything but the last 8 bytes has been scanned and can be dropped, while a
                    // header cut off by the buffer's end is kept. With 100 bytes and no sync word,
                    // next_frame moves to offset 92.
                    if (s->end - s->start > 8) {
                        const uint8_t* back = s->end - 8;
                        if (back > cand)
                            cand = back;
                    }
                    s->next_frame = cand;
                    s->this_frame = cand;
                    s->error = MPA_ERR_SHORT;
                    return -1;
                }
                cand = p;
            }
        }
        s->this_frame = cand;
        s->next_frame = cand + 1;
        MpaBitPtr bp;
        if (mpa_header_parse(f, s, cand, &bp)) {
            if (s->sync) {
                s->sync = 0;
                return -1;
            }
            // If the second header fails, the first was a false match. The search resumes one byte
            // after the first, since a real header may lie between the two.
            cand = first ? first + 1 : cand + 1;
            first = nullptr;
            continue;
        }
        s->bp = bp;
        if (f->bitrate_index == 0) {
            // A locked stream reuses the measured rate; during a search it is measured afresh for
            // each candidate.
            if (s->free_kbps && s->sync && !(f->layer == 3 && s->free_kbps > 640)) {
                f->bitrate = s->free_kbps;
            } else {
                uint32_t kbps = free_bitrate(f, s);
                if (kbps == 0 && s->end - cand < kFreeFormatSpan) {
                    // the next header may simply not be in the buffer yet
                    const uint8_t* back = first ? first : cand;
                    s->this_frame = back;
                    s->next_frame = back;
                    s->error = MPA_ERR_SHORT;
                    return -1;
                }
                if (kbps < 8 || (f->layer == 3 && kbps > 640)) {
                    s->error = MPA_ERR_SYNC;
                    if (s->sync) {
                        s->sync = 0;
                        return -1;
                    }
                    cand = first ? first + 1 : cand + 1;
                    first = nullptr;
                    continue;
                }
                s->free_kbps = kbps;
                f->bitrate = kbps;
            }
            f->flags |= MPA_F_FREE;
        }
        f->length = frame_length(f);
        // Eight bytes beyond the frame must be present, so the sync test on the following header
        // stays inside the buffer. A 417-byte frame needs 425 bytes from cand.
        if (f->length < 4 || static_cast<uint64_t>(s->end - cand) < f->length + 8ull) {
            if (f->length < 4) {  // cannot be a frame; keep searching
                if (s->sync) {
                    s->sync = 0;
                    s->error = MPA_ERR_SYNC;
                    return -1;
                }
                cand = first ? first + 1 : cand + 1;
                first = nullptr;
                continue;
            }
            // Goes back to the first of the pair, so that both headers are checked again once more
            // data arrives.
            const uint8_t* back = first ? first : cand;
            s->this_frame = back;
            s->next_frame = back;
            s->error = MPA_ERR_SHORT;
            return -1;
        }
        if (s->sync) {
            s->next_frame = cand + f->length;
            return 0;
        }
        const uint8_t* nxt = cand + f->length;
        if (!is_sync(nxt)) {
            cand = first ? first + 1 : cand + 1;
            first = nullptr;
            continue;
        }
        // The second frame passes through the same tests, including the sync word after it.
        // Locking onto two 417-byte frames therefore takes 842 bytes.
        if (!first) {
            first = cand;
            first_hdr = *f;
            first_bp = bp;
            cand = nxt;
            continue;
        }
        // two frames in a row check out: locked
        s->sync = 1;
        // f and bp now describe the second frame, so the saved first header is restored and the
        // second is left for the next call.
        const uint8_t* second = cand;
        *f = first_hdr;
        s->bp = first_bp;
        s->this_frame = first;
        s->next_frame = second;
        return 0;
    }
}

int mpa_frame_decode(MpaFrame* f, MpaBitStream* s, MpaPcmBlock* pcm, uint32_t rate_step)
{
    f->options = s->options;
    s->anc_bits = 0;
    if (mpa_header_decode(f, s))
        return -1;
    // The layer must equal the one the frame was made for, but fewer channels are fine. next_frame
    // is already past this frame, so a mismatch skips it.
    if (f->layer != f->made_layer || mpa_frame_channels(f) > f->made_channels) {
        s->error = MPA_ERR_MISMATCH;
        return -1;
    }
    int r;
    if (f->layer == 3) {
        r = mpa_layer3_decode(f, s, pcm);
    } else {
        r = f->layer == 2 ? mpa_layer2_decode(f, s) : mpa_layer1_decode(f, s);
        if (r == 0) {
            s->anc = s->bp;
            uint64_t used = mpa_bit_pos(s->bp, s->this_frame);
            uint64_t total = static_cast<uint64_t>(f->length) * 8;
            // What the layer left unread up to the frame's end is ancillary data: 3336 bits with
            // 3200 used leaves 136. Reading past the end gives 0 instead of wrapping.
            s->anc_bits = used < total ? static_cast<uint32_t>(total - used) : 0;
            if (mpa_synth_frame(pcm, f, rate_step)) {
                s->error = MPA_ERR_NO_BUFFER;
                r = -1;
            }
        }
    }
    if (r) {
        s->anc_bits = 0;
        // After a recoverable error next_frame stays behind the damaged frame, which is skipped.
        // After others it is moved back, so the next call meets the same frame again.
        if (!mpa_recoverable(s->error))
            s->next_frame = s->this_frame;
    }
    return r;
}
