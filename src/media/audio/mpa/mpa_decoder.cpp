// The decoder's public face: probing, creation, the decode call with its input
// buffering, and the PCM writer with its down-mix and linear-interpolation converter.
#include <bit>
#include <cstdint>
#include <cstring>
#include <new>

#include "media/audio/mpa/mpa_internal.h"

// Turns MPEG audio bytes into 16-bit PCM over calls that may cut frames and output blocks
// anywhere. The decode call first drains samples left from the block before, then decodes frames
// from the caller's memory, or from a private copy once a frame came in incomplete, until the
// output fills or the input runs short. Unread bytes, the unfinished block and the converter's
// position carry over between calls in this struct. Creation fixes the layer, channel count, rate
// step and down-mix. The probe stands apart: it walks frame headers of a seekable stream with its
// own scratch state.
struct MpaDecoder {
    // input state
    uint8_t* buf = nullptr;
    // Valid bytes in buf; the undecoded ones are its tail, so the next byte to decode is at buf +
    // (fill - unconsumed).
    uint32_t fill = 0;
    uint32_t unconsumed = 0;
    // Meaningful once owned is set; the caller's memory is never appended to.
    uint32_t capacity = 0;
    // 0 while buf points into the caller's input, 1 once it is our allocation; free_core frees buf
    // on this flag.
    uint8_t owned = 0;
    // output of the current call
    uint8_t* out_start = nullptr;
    uint32_t out_cursor = 0;
    uint32_t out_capacity = 0;
    // The block in pcm still has samples to deliver, so it must be drained before another frame
    // overwrites it.
    bool pending = false;
    // Sample frame at which the plain copy resumes; the converter resumes from phase instead.
    uint32_t pending_index = 0;
    // core
    MpaBitStream stream;
    MpaFrame frame;
    MpaPcmBlock pcm;
    // Input samples per output sample in 1/128: 128 keeps the rate, 256 halves it.
    uint32_t rate_step = 128;
    uint32_t downmix = 0;
    int32_t phase = 0;         // converter position in 1/128 input samples
    int16_t last[2] = {0, 0};  // last input sample frame of the previous block
};

namespace {

// Checked before the buffer grows, not after: a capacity of 4000 may still become 16000, but that
// one grows no further.
constexpr uint32_t kCopyCap = 6912;

inline void put16(uint8_t* p, int32_t v)
{
    p[0] = static_cast<uint8_t>(v & 0xFF);
    p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

// Writes PCM of the current block; true when the output is full.
bool write_pcm(MpaDecoder* d)
{
    const MpaPcmBlock& b = d->pcm;
    const uint32_t nch = b.channels;
    const bool mix = nch == 2 && d->downmix;
    const uint32_t out_ch = mix ? 1 : nch;
    const uint32_t fbytes = out_ch * 2;
    uint8_t* out = d->out_start;
    const int16_t* s = b.pcm;
    uint32_t step = d->rate_step;
    const uint32_t len = b.length;

    // No conversion is left to do at equal rates, or at 2:1 when the block was already made at
    // half rate.
    if (step == 128 || (step == 256 && b.half)) {
        uint32_t idx = d->pending_index;
        // Rounds down to whole sample frames: 7 free bytes hold one stereo frame, and 3 stay
        // unused.
        uint32_t room = (d->out_capacity - d->out_cursor) / fbytes;
        uint32_t n = len - idx;
        if (n > room)
            n = room;
        if (!mix && std::endian::native == std::endian::little) {
            // the block already holds the output's little-endian samples
            memcpy(out + d->out_cursor, s + idx * nch, n * fbytes);
            d->out_cursor += n * fbytes;
            idx += n;
            // Leaves the loop below nothing to do; the resume check after it still sees the
            // advanced idx.
            n = 0;
        }
        for (uint32_t i = 0; i < n; ++i, ++idx) {
            uint8_t* o = out + d->out_cursor;
            if (nch == 1) {
                put16(o, s[idx]);
            } else if (mix) {
                // The sum is formed in int, so it cannot overflow; the shift rounds down, giving
                // -2 for 3 and -6.
                put16(o, (s[2 * idx] + s[2 * idx + 1]) >> 1);
            } else {
                put16(o, s[2 * idx]);
                put16(o + 2, s[2 * idx + 1]);
            }
            d->out_cursor += fbytes;
        }
        if (idx < len) {
            d->pending = true;
            d->pending_index = idx;
            return true;
        }
    } else {
        // The block has already been halved, so half the step remains: 384 (3:1) becomes 192, or
        // 1.5 samples of this block.
        if (b.half && step > 256)
            step /= 2;
        // Positions run from the previous block's last sample (index -1) so that the
        // fraction left at a block's end carries into the next one.
        int32_t p = d->phase;
        // Index -1 is the previous block's last sample. Nothing lower occurs, because phase never
        // falls below -128.
        auto at = [&](int32_t i, uint32_t ch) -> int32_t {
            return i < 0 ? d->last[ch] : s[static_cast<uint32_t>(i) * nch + ch];
        };
        for (;;) {
            // The arithmetic shift rounds down, so p = -64 gives i = -1 and fr = 64, halfway
            // between the carried sample and sample 0.
            int32_t i = p >> 7;
            int32_t fr = p & 127;
            // Interpolation needs sample i + 1; an output point past the last sample waits for the
            // next block.
            if (i + 1 >= static_cast<int32_t>(len))
                break;
            // Saves the exact position and leaves last alone, so the next call resumes this block
            // as if it had not stopped.
            if (d->out_capacity - d->out_cursor < fbytes) {
                d->phase = p;
                d->pending = true;
                return true;
            }
            uint8_t* o = out + d->out_cursor;
            if (nch == 1) {
                // Weighted mean in 1/128 with 64 added for rounding: samples 100 and 200 at fr =
                // 32 give 16064 >> 7 = 125. The result lies between its two neighbours, so it
                // needs no clamping.
                put16(o, ((at(i + 1, 0) - at(i, 0)) * fr + at(i, 0) * 128 + 64) >> 7);
            } else if (mix) {
                int32_t m0 = at(i, 0) + at(i, 1), m1 = at(i + 1, 0) + at(i + 1, 1);
                // m0 and m1 are sums of two channels, so the shift by 8 divides by 128 for the
                // fraction and by 2 for the average.
                put16(o, (m0 * 128 + 128 + (m1 - m0) * fr) >> 8);
            } else {
                for (uint32_t ch = 0; ch < 2; ++ch)
                    put16(o + 2 * ch, ((at(i + 1, ch) - at(i, ch)) * fr + at(i, ch) * 128 + 64) >> 7);
            }
            d->out_cursor += fbytes;
            p += static_cast<int32_t>(step);
        }
        // Makes the position relative to the next block. With 1152 samples and step 176 the loop
        // stops at 147488, leaving 147488 - 147456 = 32, a quarter sample into that block.
        d->phase = p - static_cast<int32_t>(len) * 128;
        for (uint32_t ch = 0; ch < nch; ++ch)
            d->last[ch] = s[(len - 1) * nch + ch];
    }
    d->pending = false;
    d->pending_index = 0;
    // True with pending clear means the block ended just as the output filled; callers use pending
    // to tell this from a cut block.
    return d->out_cursor >= d->out_capacity;
}

// True when the next frame can be made in the output buffer itself: PCM at the
// input's rate, not mixed down, little-endian like the output, at an aligned
// place with room for the largest frame (1152 samples of two channels).
bool made_in_place(const MpaDecoder* d)
{
    if (std::endian::native != std::endian::little || d->rate_step != 128 || d->downmix || !d->out_start)
        return false;
    const uint8_t* at = d->out_start + d->out_cursor;
    return d->out_capacity - d->out_cursor >= 4608 && (reinterpret_cast<uintptr_t>(at) & 1) == 0;
}

// Releases what the decoder holds but not the decoder itself. mpa_create also calls it on a
// half-made decoder, relying on the null member defaults. Caller-owned input is left alone.
void free_core(MpaDecoder* d)
{
    mpa_stream_free(&d->stream);
    mpa_free(d->frame.sb);
    mpa_l3_free(&d->frame);
    mpa_free(d->pcm.pcm);
    mpa_free(d->pcm.synth);
    if (d->owned)
        mpa_free(d->buf);
}

}  // namespace

MpaDecoder* mpa_create(const MpaStreamInfo* info, const MpaOutputParams* params)
{
    const uint32_t layer = info ? info->layer : 3;
    // A count other than 1 is taken as stereo; without info the decoder is made for stereo Layer
    // III.
    const uint32_t nch = info ? (info->channels == 1 ? 1 : 2) : 2;
    if (layer < 1 || layer > 3)
        return nullptr;
    void* mem = mpa_alloc(sizeof(MpaDecoder));
    if (!mem)
        return nullptr;
    // Placement new sets the member defaults, so teardown must run the destructor by hand and then
    // mpa_free.
    MpaDecoder* d = new (mem) MpaDecoder();
    // No output parameters means the input format.
    const uint32_t in_rate = info ? info->rate : 0;
    uint32_t step = 128;
    // The rate can only be lowered; a higher request keeps the input rate. 44100 to 32000 gives
    // (16000 + 5644800) / 32000 = 176.
    if (params && params->rate && in_rate && params->rate <= in_rate)
        step = (params->rate / 2 + in_rate * 128) / params->rate;
    d->rate_step = step > 0xFFFF ? 0xFFFF : step;
    d->downmix = params && params->downmix ? 1 : 0;
    d->frame.made_layer = layer;
    d->frame.made_channels = nch;
    bool ok = true;
    // 1152 samples of two bytes per channel.
    d->pcm.pcm = static_cast<int16_t*>(mpa_alloc(nch * 2304));
    ok = ok && d->pcm.pcm;
    if (ok && layer < 3) {
        d->frame.sb = static_cast<int32_t(*)[36][32]>(mpa_alloc(nch * sizeof(int32_t[36][32])));
        d->pcm.synth = static_cast<MpaSynth*>(mpa_alloc(nch * sizeof(MpaSynth)));
        ok = d->frame.sb && d->pcm.synth;
    } else if (ok) {
        ok = mpa_l3_make(&d->frame, nch);
    }
    if (!ok) {
        free_core(d);
        d->~MpaDecoder();
        mpa_free(d);
        return nullptr;
    }
    return d;
}

void mpa_destroy(MpaDecoder* d)
{
    if (!d)
        return;
    free_core(d);
    d->~MpaDecoder();
    mpa_free(d);
}

uint32_t mpa_last_error(const MpaDecoder* d) { return d ? d->stream.error : 0; }

// MPA_PENDING means the output is full with samples still held, MPA_OK_FULL that it filled
// exactly, and MPA_NEED_INPUT that more bytes are wanted. The caller must offer again whatever
// lies beyond in->used, and out->used can be nonzero even with MPA_NEED_INPUT or MPA_NO_MEMORY.
int mpa_decode_frame(MpaDecoder* d, MpaIoBuffer* in, MpaIoBuffer* out)
{
    if (!d || !in || !out)
        return MPA_BAD_ARGUMENT;
    // Cleared first, so that early returns report nothing taken and nothing written.
    in->used = 0;
    out->used = 0;
    if (!out->data || (!in->data && in->size > 0))
        return MPA_BAD_ARGUMENT;
    d->out_start = out->data;
    d->out_cursor = 0;
    d->out_capacity = out->data ? out->size : 0;

    // Older samples go out first. If they fill the output, the call ends with the input untouched.
    if (d->pending) {
        bool full = write_pcm(d);
        if (full) {
            out->used = d->out_cursor;
            return d->pending ? MPA_PENDING : MPA_OK_FULL;
        }
    }

    const uint32_t in_size = in->data ? in->size : 0;
    bool input_taken = false;
    // Without a buffer of our own, frames are decoded in the caller's memory; buf is set afresh on
    // each such call, so it need not outlive it.
    if (!d->owned) {
        if (in_size == 0) {
            out->used = d->out_cursor;
            return MPA_NEED_INPUT;
        }
        d->buf = in->data;
        d->fill = d->unconsumed = in_size;
        input_taken = true;
    } else {
        if (d->unconsumed == 0 && in_size == 0) {
            out->used = d->out_cursor;
            return MPA_NEED_INPUT;
        }
        // Moves the undecoded tail to the front to make room; the ranges may overlap, hence
        // memmove.
        memmove(d->buf, d->buf + (d->fill - d->unconsumed), d->unconsumed);
        d->fill = d->unconsumed;
        uint32_t take = d->capacity - d->fill;
        if (take > in_size)
            take = in_size;
        if (take)
            memcpy(d->buf + d->fill, in->data, take);
        d->fill += take;
        d->unconsumed = d->fill;
        in->used = take;
        // Remembered for the end of the call, where it decides between waiting for more input and
        // growing the buffer.
        input_taken = take == in_size;
        // An empty input marks the end of the data. Padding at other times would put zeros in the
        // middle of the stream.
        if (in_size == 0 && d->capacity - d->fill >= 9) {
            // lets the last frame pass the guard that wants 8 bytes behind a frame
            memset(d->buf + d->fill, 0, 9);
            d->fill += 9;
            d->unconsumed = d->fill;
        }
    }

    const uint8_t* base = d->buf + (d->fill - d->unconsumed);
    mpa_stream_set_buffer(&d->stream, base, d->unconsumed);
    bool wrote = false;
    for (;;) {
        // Output in the block's own form with room for any frame: the frame is
        // made straight in the output buffer, not copied there after. Failed
        // frames leave what they wrote beyond the output's used part.
        int16_t* const own = d->pcm.pcm;
        const bool direct = made_in_place(d);
        if (direct)
            d->pcm.pcm = reinterpret_cast<int16_t*>(d->out_start + d->out_cursor);
        int r = mpa_frame_decode(&d->frame, &d->stream, &d->pcm, d->rate_step);
        // Restored before anything else can run: write_pcm reads the decoder's own block and
        // free_core frees it, so the caller's pointer must not stay here.
        d->pcm.pcm = own;
        if (r) {
            // A damaged frame is skipped and the next one tried; codes without bits 8-15, such as
            // MPA_ERR_SHORT, end the loop.
            if (mpa_recoverable(d->stream.error))
                continue;
            break;
        }
        wrote = true;
        d->pending_index = 0;
        bool full;
        if (direct) {
            // Length counts sample frames, so 1152 in stereo advances the cursor by 4608 bytes.
            d->out_cursor += static_cast<uint32_t>(d->pcm.length) * d->pcm.channels * 2;
            d->pending = false;
            full = d->out_cursor >= d->out_capacity;
        } else {
            full = write_pcm(d);
        }
        if (full) {
            // The frame counts as consumed even if part of its PCM is pending, since those samples
            // are kept in pcm.
            uint32_t consumed = static_cast<uint32_t>(d->stream.next_frame - base);
            if (d->owned)
                d->unconsumed -= consumed;
            else
                in->used = consumed;
            out->used = d->out_cursor;
            return d->pending ? MPA_PENDING : MPA_OK_FULL;
        }
    }

    out->used = d->out_cursor;
    const uint32_t consumed = static_cast<uint32_t>(d->stream.next_frame - base);
    if (d->stream.error == MPA_ERR_NO_MEMORY) {
        // the frame that could not get its buffer stays unconsumed for another try
        if (d->owned)
            d->unconsumed -= consumed;
        else
            in->used = consumed;
        return MPA_NO_MEMORY;
    }
    if (d->stream.error != MPA_ERR_SHORT) {
        // no buffer: everything is taken
        if (d->owned)
            d->unconsumed = 0;
        else
            in->used = in_size;
        return MPA_NEED_INPUT;
    }
    // Something was consumed or produced, so a cut frame at the end can wait: in our buffer, or
    // with the caller, who offers it again.
    if (consumed > 0 || wrote) {
        if (d->owned)
            d->unconsumed -= consumed;
        else
            in->used = consumed;
        return MPA_NEED_INPUT;
    }
    // an incomplete frame: keep it in a buffer of our own
    if (!d->owned) {
        // Leaves room for later pieces: 100 bytes get a 400-byte buffer, which three more calls of
        // 100 fill before it has to grow.
        uint32_t cap = in_size * 4;
        uint8_t* nb = static_cast<uint8_t*>(mpa_alloc(cap));
        if (!nb)
            return MPA_NO_MEMORY;
        memcpy(nb, in->data, in_size);
        d->buf = nb;
        d->capacity = cap;
        d->fill = d->unconsumed = in_size;
        d->owned = 1;
        in->used = in_size;
        return MPA_NEED_INPUT;
    }
    // There is still room and the whole input was stored, so more bytes may complete the frame
    // without growing.
    if (d->fill < d->capacity && input_taken)
        return MPA_NEED_INPUT;
    if (d->capacity >= kCopyCap)
        return MPA_NO_MEMORY;
    uint32_t cap = d->capacity * 4;
    uint8_t* nb = static_cast<uint8_t*>(mpa_alloc(cap));
    if (!nb)
        return MPA_NO_MEMORY;
    memcpy(nb, d->buf + (d->fill - d->unconsumed), d->unconsumed);
    uint32_t nfill = d->unconsumed;
    // Input that did not fit the old buffer follows the kept bytes at once, preserving stream
    // order; in->used grows by what was added.
    if (!input_taken) {
        uint32_t rest = in_size - in->used;
        uint32_t take = cap - nfill < rest ? cap - nfill : rest;
        memcpy(nb + nfill, in->data + in->used, take);
        nfill += take;
        in->used += take;
    }
    // Freed after the copy above, which still reads from it.
    mpa_free(d->buf);
    d->buf = nb;
    d->capacity = cap;
    d->fill = d->unconsumed = nfill;
    return MPA_NEED_INPUT;
}

namespace {

// Probing decodes headers alone, so it needs no PCM or synthesis buffers.
struct ProbeScratch {
    MpaBitStream stream;
    MpaFrame frame;
    uint8_t* work = nullptr;
};

// Has to exceed the largest frame and its guard, or a kept partial frame could fill the buffer and
// leave no room to read its rest.
constexpr uint32_t kProbeChunk = 32000;

}  // namespace

// Returns 0 with info filled, or -1 with info untouched. It scans from the stream's start wherever
// the stream stood. A limit of 0 counts all frames; otherwise it stops after that many and
// estimates the totals from the stream size.
int mpa_probe(MediaStream* src, MpaStreamInfo* info, uint32_t limit)
{
    if (!src || !info)
        return -1;
    const int32_t pos0 = stream_tell(src);
    if (pos0 < 0)
        return -1;
    int64_t size = 0;
    if (limit > 0) {
        if (stream_seek(src, 1, 0) != 0)
            return -1;
        int32_t e = stream_tell(src);
        size = e < 0 ? 0 : e;
        if (stream_seek(src, 0, 0) != 0)
            return -1;
    } else if (pos0 != 0) {
        if (stream_seek(src, 0, 0) != 0)
            return -1;
    }
    uint8_t* work = static_cast<uint8_t*>(mpa_alloc(kProbeChunk));
    if (!work) {
        stream_seek(src, 0, pos0);
        return -1;
    }
    int result = -1;
    ProbeScratch ps;
    uint32_t fill = 0;
    uint64_t data_start = 0;
    uint64_t total_read = 0;    // bytes read behind the data start
    uint64_t examined_end = 0;  // data bytes up to the end of the last examined frame
    uint32_t count = 0, highest = 0, lowest = 448;
    uint32_t layer = 0, channels = 0, version = 0, rate = 0;
    bool last = false, stop = false;

    int32_t got = stream_read(src, work, 10);
    if (got < 10)
        goto done;
    // The ID3 tag size has seven bits per byte and excludes the 10-byte header: bytes 0, 0, 2, 1
    // give 257, so audio starts at 267.
    if (work[0] == 'I' && work[1] == 'D' && work[2] == '3') {
        uint32_t tag = (static_cast<uint32_t>(work[6] & 0x7F) << 21) | ((work[7] & 0x7F) << 14) |
                       ((work[8] & 0x7F) << 7) | (work[9] & 0x7F);
        if (stream_seek(src, 2, static_cast<int32_t>(tag)) != 0)
            goto done;
        data_start = tag + 10ull;
        // The tag must not count as audio in the size-based estimate.
        size -= static_cast<int64_t>(data_start);
        if (size < 0)
            size = 0;
    } else {
        // Without a tag these ten bytes are already audio, so they stay at the front of work.
        fill = 10;
        total_read = 10;
    }

    while (!last && !stop) {
        int32_t n = stream_read(src, work + fill, kProbeChunk - fill);
        if (n <= 0) {
            // Zeros behind the data let the last frame pass the 8-byte guard, which is why this
            // round offers the whole chunk.
            memset(work + fill, 0, kProbeChunk - fill);
            last = true;
        } else {
            fill += static_cast<uint32_t>(n);
            total_read += static_cast<uint32_t>(n);
        }
        const uint32_t len = last ? kProbeChunk : fill;
        mpa_stream_set_buffer(&ps.stream, work, len);
        ps.stream.error = 0;
        ps.frame.made_layer = 0;
        for (;;) {
            if (mpa_header_decode(&ps.frame, &ps.stream)) {
                if (mpa_recoverable(ps.stream.error))
                    continue;
                if (ps.stream.error == MPA_ERR_SHORT && !last) {
                    // Carries the cut frame to the front so the next read completes it. The clamp
                    // keeps the unsigned subtraction from wrapping.
                    uint32_t keep_from = static_cast<uint32_t>(ps.stream.next_frame - work);
                    if (keep_from > fill)
                        keep_from = fill;
                    memmove(work, work + keep_from, fill - keep_from);
                    fill -= keep_from;
                } else {
                    fill = 0;
                }
                break;
            }
            const MpaFrame& f = ps.frame;
            // The first frame sets the reported format; later ones add to the count and the
            // bitrate range.
            if (count == 0) {
                layer = f.layer;
                channels = f.mode == 0 ? 1 : 2;
                version = f.version;
                rate = f.rate;
            }
            ++count;
            if (f.bitrate > highest)
                highest = f.bitrate;
            if (f.bitrate < lowest)
                lowest = f.bitrate;
            if (limit > 0 && count >= limit) {
                // Bytes read but lying behind this frame are taken off: with 32000 read and the
                // frame ending at 4170, examined_end is 4170.
                uint64_t behind = fill - static_cast<uint64_t>(ps.stream.this_frame + f.length - work);
                examined_end = total_read - behind;
                stop = true;
                break;
            }
        }
    }
    if (count == 0 || rate == 0)
        goto done;
    {
        const uint64_t spf = layer == 1 ? 384 : (layer == 3 && version > 0) ? 576 : 1152;
        // Milliseconds: 1000 frames of 1152 samples at 44100 Hz give 26122.
        uint64_t duration = spf * count * 1000 / rate;
        uint64_t frames = count;
        if (limit > 0) {
            uint64_t avg = highest;
            // With varying bitrates the average comes from the examined part; bits divided by
            // milliseconds is kbit/s.
            if (highest != lowest)
                avg = duration ? examined_end * 8 / duration : 0;
            // With no usable average, the figures of the examined frames stand.
            if (avg > 0) {
                // Bits over kbit/s gives milliseconds: 4000000 bytes at 128 make 250000 ms, or
                // 9570 frames of 1152 samples at 44100 Hz.
                duration = static_cast<uint64_t>(size) * 8 / avg;
                frames = duration * rate / spf / 1000;
            }
        }
        info->layer = layer;
        info->channels = channels;
        info->version = version;
        // Highest in the low half, lowest in the high half: 320 and 128 pack to 0x00800140.
        info->bitrates = (highest & 0xFFFF) | (lowest << 16);
        info->rate = rate;
        info->duration_ms = static_cast<uint32_t>(duration > 0xFFFFFFFFull ? 0xFFFFFFFFull : duration);
        info->frames = static_cast<uint32_t>(frames > 0xFFFFFFFFull ? 0xFFFFFFFFull : frames);
        result = 0;
    }
done:
    // Success and failure both end here once work is allocated, so the buffers are freed and the
    // stream is sent back to where the caller had it.
    mpa_stream_free(&ps.stream);
    mpa_free(work);
    stream_seek(src, 0, pos0);
    return result;
}
