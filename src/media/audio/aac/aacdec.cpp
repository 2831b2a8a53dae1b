/*
 * Identifies an AAC source, sets up a decoder for it and turns its frames into PCM. aacdec_open
 * probes either a seekable stream or a configuration record and fills an AacStreamInfo, from which
 * aacdec_create chooses the core's rate index, the SBR mode and the resampling step.
 * aacdec_decode_frame then alternates between the core decoder and the PCM output stage. Samples
 * that do not fit the caller's buffer stay in the core's time buffers, and the pending fields
 * point at them until a later call drains them. Results of 4 and above from decoding also reset
 * the decoder.
 */
#include "media/audio/aac/aacdec.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_alloc.h"
#include "media/audio/aac/aac_output.h"
#include "media/runtime/stream.h"

namespace aac {

namespace {

constexpr size_t kProbeBuffer = 4608;
// Must exceed 8191, the largest length a 13-bit ADTS field can hold, so that a whole frame always
// fits in one chunk.
constexpr size_t kWalkChunk = 38400;

// Maps read errors to 0 bytes. Callers treat any short read as the end of the stream, so an error
// ends a scan just as the end of the file does.
size_t sread(MediaStream* s, void* buf, size_t n)
{
    const int32_t got = stream_read(s, buf, static_cast<uint32_t>(n));
    return got > 0 ? static_cast<size_t>(got) : 0;
}

// Sliding window over the stream. buf holds valid bytes, and consumed says how many of them the
// next refill drops. file_offset counts from the start of the stream with the ID3v2 tag included,
// so buf[i] lies at file_offset + i.
struct FileReader {
    size_t valid;
    size_t consumed;
    long file_offset;  // of buf[0]
    long base;         // bytes of the ID3v2 tag before the audio
    bool eof;
    MediaStream* s;
    uint8_t buf[kProbeBuffer];
};

// Moves the unconsumed bytes to the front and tops the buffer up. Trailing
// ID3v1, Lyrics3 and APE tags end the stream.
void refill(FileReader* r)
{
    // With nothing consumed the buffer is neither moved nor read into, so a caller that needs more
    // data has to give up at least one byte first.
    if (r->consumed) {
        size_t keep = r->valid - r->consumed;
        std::memmove(r->buf, r->buf + r->consumed, keep);
        r->file_offset += static_cast<long>(r->consumed);
        r->valid = keep;
        r->consumed = 0;
        if (!r->eof) {
            size_t want = kProbeBuffer - keep;
            size_t got = sread(r->s, r->buf + keep, want);
            if (got < want)
                r->eof = true;
            r->valid += got;
        }
    }
    // min is one more than the tag's length in each call, which also keeps the compare within the
    // valid bytes.
    auto starts = [&](const char* tag, size_t min) {
        size_t n = std::strlen(tag);
        return r->valid >= min && std::memcmp(r->buf, tag, n) == 0;
    };
    // Only the front of the buffer is tested. Emptying it is what tells scan_adts that no audio
    // follows.
    if (starts("TAG", 4) || starts("LYRICSBEGIN", 12) || starts("APETAGEX", 9))
        r->valid = 0;
}

// Joins the 13-bit length spread over three bytes; it counts the header too. Low bits 0 in p[3],
// 0x2E in p[4] and 0x7F in p[5] give 368 + 3 = 371.
int adts_frame_length(const uint8_t* p) { return ((p[3] & 3) << 11) | (p[4] << 3) | (p[5] >> 5); }

// Raw data blocks in the ADTS frame whose header is at p (1-4).
int adts_blocks(const uint8_t* p) { return (p[6] & 3) + 1; }

// Walks ADTS frames from `start` to the end of the stream (or `limit` frames),
// counting the frames, the raw data blocks they hold and their bytes.
void walk_adts(MediaStream* s, long start, uint32_t limit, uint32_t* count, uint32_t* blocks, uint64_t* sum,
               bool* at_eof)
{
    *count = 0;
    *blocks = 0;
    *sum = 0;
    *at_eof = false;
    uint8_t* chunk = static_cast<uint8_t*>(aac_zalloc(kWalkChunk));
    // A failure leaves all counts at 0, which scan_adts reports as no frames found.
    if (!chunk || stream_seek(s, 0, start) != 0) {
        aac_free(chunk);
        *at_eof = true;
        return;
    }
    size_t have = 0;
    bool eof = false;
    for (;;) {
        if (!eof) {
            size_t got = sread(s, chunk + have, kWalkChunk - have);
            if (got < kWalkChunk - have)
                eof = true;
            have += got;
        }
        size_t pos = 0;
        while (pos < have) {
            // Too few bytes for a header. They are moved to the front and completed by the next
            // read, or dropped at the end of the stream.
            if (have - pos < 7)
                break;
            const uint8_t* p = chunk + pos;
            if (aac_is_adts_header(p, have - pos)) {
                size_t len = static_cast<size_t>(adts_frame_length(p));
                // A frame cut off by the chunk waits for more data, but at the end of the stream
                // it is counted with its full stated length.
                if (pos + len > have && !eof)
                    break;  // keep it for the next read
                ++*count;
                *blocks += static_cast<uint32_t>(adts_blocks(p));
                *sum += len;
                pos += len;
                // A limit of 0 never matches and walks the whole stream. Leaving here keeps at_eof
                // false, so the caller knows the counts cover only a part.
                if (limit && *count >= limit) {
                    aac_free(chunk);
                    return;
                }
            } else {
                // No header at this byte, so the search for the next frame goes on one byte at a
                // time.
                ++pos;
            }
        }
        if (eof)
            break;
        // pos can pass have when the last frame claims more bytes than were read; the subtraction
        // below must not wrap.
        if (pos > have)
            pos = have;
        std::memmove(chunk, chunk + pos, have - pos);
        have -= pos;
        if (have == kWalkChunk)
            have = 0;  // cannot happen with 13-bit lengths; never stall
    }
    *at_eof = true;
    aac_free(chunk);
}

// Reads the ADIF header at the front of the buffer and estimates the length from the bit rate.
// Returns 0, or 10 when the header is cut short or describes something that cannot be decoded.
int read_adif(FileReader* r, AacStreamInfo* info, AacPce* pce, long file_size, long id3_len)
{
    AacBits b;
    if (b.init(r->buf, r->valid) != 0)
        return 10;
    b.skip(32);
    if (b.read1())
        b.skip_long(72);
    b.skip(2);  // original_copy, home
    int bitstream_type = static_cast<int>(b.read1());
    uint32_t bit_rate = b.read(23);
    int num_pce = static_cast<int>(b.read(4)) + 1;
    for (int i = 0; i < num_pce; ++i) {
        // Constant-rate streams carry a 20-bit buffer fullness before each program config element.
        if (bitstream_type == 0)
            b.skip(20);
        AacPce tmp;
        m4a_parse_pce(&tmp, &b, 0);
        // Only the first element is kept, but the others must still be parsed, since the audio
        // starts after the last one.
        if (i == 0)
            *pce = tmp;
        if (b.overrun())
            return 10;
    }
    b.byte_align();
    if (pce->object_type != 2 && pce->object_type != 5)
        return 10;
    int32_t rate = aac_sample_rate_from_index(pce->sampling_frequency_index);
    if (rate == 0)
        return 10;  // no band tables for this rate
    info->header_type = 2;
    info->object_type = pce->object_type;
    info->sample_rate = rate;
    info->channels = pce->channels;
    // Counted from the end of the ID3v2 tag; aacdec_probe_file adds the tag's length.
    info->header_offset = static_cast<uint32_t>(b.bytes_consumed());
    long s = file_size - id3_len;
    if (s > 0 && bit_rate > 0) {
        // Playing time in units of 1/1024 second. For 160000 bytes at 128000 bit/s it is 10240,
        // which gives 10000 ms and, at 44100 Hz, 430 frames.
        double t = static_cast<double>(s) * 8.0 / bit_rate * 1024.0;
        long long tt = static_cast<long long>(t);
        info->duration = static_cast<uint32_t>(tt * 1000 / 1024);
        info->frame_count =
            static_cast<uint32_t>(static_cast<float>(rate) * (1.0f / 1024) * static_cast<float>(tt) * (1.0f / 1024));
    } else {
        info->duration = 0;
        info->frame_count = 0;
    }
    // Kept in kbit/s, rounded to nearest.
    info->bit_rate = static_cast<int32_t>(bit_rate * 0.001 + 0.5);
    return 0;
}

// Looks for the first ADTS header and fills info from it. A scan_limit of 1 estimates length and
// rate from that frame alone, 0 walks the whole stream, and a larger value walks that many frames.
// Returns 11 when no frame is found.
int scan_adts(FileReader* r, AacStreamInfo* info, long file_size, int scan_limit)
{
    for (;;) {
        // Only the first 768 bytes are searched before refilling, so a header found here has
        // plenty of data behind it.
        size_t limit = std::min<size_t>(r->valid, 768);
        size_t i = 0;
        for (; i < limit; ++i) {
            // Stops short of a header that may be incomplete, unless no more data will come.
            if (r->valid - i < 7 && !r->eof)
                break;
            if (aac_is_adts_header(r->buf + i, r->valid - i))
                break;
        }
        // The loop also stops early for lack of bytes, so the header has to be tested again here.
        if (i < limit && r->valid - i >= 7 && aac_is_adts_header(r->buf + i, r->valid - i)) {
            const uint8_t* p = r->buf + i;
            int profile = p[2] >> 6;
            int index = (p[2] >> 2) & 0xF;
            int chan = ((p[2] & 1) << 2) | (p[3] >> 6);
            int32_t rate = aac_sample_rate_from_index(index);
            info->header_type = 1;
            // The two profile bits count from 0 and object types from 1, so profile 1 is object
            // type 2.
            info->object_type = profile + 1;
            info->sample_rate = rate;
            // the stream's channels; what is output (at most two) is the decoder's
            // to say (aacdec_output_channels)
            info->channels = (chan == 0 || chan == 7) ? 2 : chan;
            long header_abs = r->file_offset + static_cast<long>(i);
            // Taken relative to the end of the ID3v2 tag, like the ADIF offset, because the caller
            // adds the tag's length for both.
            info->header_offset = static_cast<uint32_t>(header_abs - r->base);
            const long len = adts_frame_length(p);
            const long remaining = std::max(0L, file_size - header_abs);
            // Rates, durations and frame counts are those of raw data blocks (1024
            // samples each), of which an ADTS frame may hold up to four.
            if (scan_limit == 1) {
                const int blocks = adts_blocks(p);
                // Bits per second from one frame: its bits times the frames per second, shared
                // among its blocks. At 44100 Hz, 371 bytes in one block give 127821.
                const long bps = static_cast<long>(((static_cast<int64_t>(rate) * len * 8) >> 10) / blocks);
                if (bps > 0) {
                    info->duration = static_cast<uint32_t>(remaining * 8.0 / bps * 1000.0);
                    info->bit_rate = static_cast<int32_t>(bps / 1000);
                } else {
                    info->duration = 0;
                    info->bit_rate = 0;
                }
                info->frame_count = static_cast<uint32_t>(remaining / len * blocks);
            } else {
                uint32_t frames, n;
                uint64_t sum;
                bool at_eof;
                walk_adts(r->s, header_abs, static_cast<uint32_t>(scan_limit), &frames, &n, &sum, &at_eof);
                if (frames == 0 || n == 0)
                    return 11;
                // Average bytes per block to kbit/s, rounded. bytes * 8 * rate / 1024 / 1000 is
                // the same as bytes * (rate / 64) / 2000, so 371 bytes at 44100 Hz give 371 * 689
                // / 2000, or 128.
                info->bit_rate = static_cast<int32_t>(((sum / n) * (rate / 64) + 1000) / 2000);
                if (at_eof || scan_limit == 0) {
                    info->frame_count = n - 1;
                    // Length in 1/1024 second. With n = 431 at 44100 Hz this is 430 * 16384 / 689
                    // = 10225, so the duration becomes 9985 ms.
                    uint64_t q = (static_cast<uint64_t>(n - 1) * 16384) / static_cast<uint64_t>(rate / 64);
                    info->duration = static_cast<uint32_t>(q * 1000 / 1024);
                } else if (info->bit_rate > 0) {
                    // The walk stopped early, so the rest is extrapolated from the average rate.
                    // Bits divided by kbit/s give milliseconds directly.
                    info->duration = static_cast<uint32_t>(static_cast<uint64_t>(remaining) * 8 /
                                                           static_cast<uint64_t>(info->bit_rate));
                    info->frame_count =
                        static_cast<uint32_t>((static_cast<uint64_t>(info->duration) * rate / 1024 + 500) / 1000);
                } else {
                    info->duration = 0;
                    info->frame_count = n;
                }
            }
            return 0;
        }
        // nothing here: drop the scanned bytes and read on
        if (r->eof && i >= r->valid)
            return 11;
        if (r->eof && r->valid < 7)
            return 11;
        // At least one byte must go, or refill would do nothing and the loop would not advance.
        size_t drop = i == 0 ? 1 : i;
        r->consumed = drop;
        size_t before = r->valid;
        refill(r);
        // Stops when the buffer is empty, which is also how refill reports a trailing tag, or when
        // a short remainder no longer changes.
        if (r->valid == 0 || (r->eof && r->valid < 7 && before == r->valid))
            return 11;
    }
}

// Decodes the first frame in probe mode; returns 0 and the SBR/PS findings.
int detect_sbr(MediaStream* s, AacStreamInfo* info, int detection, bool* sbr, bool* ps)
{
    AacCore* core = aac_core_new();
    if (!core)
        return 13;
    // A nonzero mode makes the core look for SBR and PS; its findings are read below from
    // sbr_found and ps_found.
    core->probe_mode = detection;
    core->header_type = info->header_type;
    core->sampling_index = aac_sample_rate_to_index(info->sample_rate);
    core->channel_config = std::min(info->channels, 2);  // at most two are decoded
    if (core->sampling_index < 0 || aac_core_alloc_buffers(core, 2) != 0) {
        aac_core_free(core);
        return 13;
    }
    uint8_t* buf = static_cast<uint8_t*>(aac_zalloc(kProbeBuffer));
    // Covers every failure from here on: no buffer, a failed seek or read, or a frame that does
    // not decode. The outputs are written only on success.
    int result = 14;
    // Needs the offset from the start of the stream, so aacdec_probe_file must have added the
    // tag's length before calling.
    if (buf && stream_seek(s, 0, static_cast<long>(info->header_offset)) == 0) {
        size_t n = sread(s, buf, kProbeBuffer);
        if (n > 0 && aac_core_decode_frame(core, nullptr, buf, n) == 0) {
            *sbr = core->sbr_found != 0;
            *ps = core->ps_found != 0;
            result = 0;
        }
    }
    aac_free(buf);
    aac_core_free(core);
    return result;
}

}  // namespace

// Finds the format, rate, channels and length of an ADIF or ADTS stream, then settles how SBR is
// to be handled. Returns 0 or a positive code that tells which step failed. info may be partly
// filled on failure, but info->pce is written only on success.
int aacdec_probe_file(MediaStream* s, AacStreamInfo* info, int scan_limit, int detection)
{
    if (!s || !info)
        return 1;
    if (detection > 2 || detection < 0)
        return 2;
    // Remembered so that the caller's position can be put back at the end.
    const long pos0 = stream_tell(s);
    if (pos0 < 0)
        return 4;
    auto* r = static_cast<FileReader*>(aac_zalloc(sizeof(FileReader)));
    if (!r)
        return 5;
    r->s = s;
    AacPce* pce = nullptr;
    int result = 0;
    long id3_len = 0;
    long file_size = 0;
    // Origin 1 is the end of the stream here and origin 2 further down is the current position,
    // the reverse of stdio's numbering. If the seek fails, the size stays 0 and estimates based on
    // it come out as 0.
    if (stream_seek(s, 1, 0) == 0)
        file_size = stream_tell(s);
    stream_seek(s, 0, 0);
    if (scan_limit < 0)
        scan_limit = 0;
    // Runs once. Each break leads to the shared cleanup below, which frees the buffers and
    // restores the position.
    do {
        if (sread(s, r->buf, 10) < 10) {
            result = 7;
            break;
        }
        r->valid = 10;
        if (std::memcmp(r->buf, "ID3", 3) == 0) {
            // The tag size is stored with 7 bits per byte and leaves out the 10-byte tag header.
            // Bytes 0, 0, 2, 1 mean 257, so the audio starts at 267.
            long size = ((r->buf[6] & 0x7F) << 21) | ((r->buf[7] & 0x7F) << 14) | ((r->buf[8] & 0x7F) << 7) |
                        (r->buf[9] & 0x7F);
            if (stream_seek(s, 2, size) != 0) {
                result = 8;
                break;
            }
            id3_len = size + 10;
            // The 10 bytes belonged to the tag and are dropped. Without a tag they are the first
            // audio bytes and are kept.
            r->valid = 0;
        }
        r->file_offset = id3_len;
        r->base = id3_len;
        size_t want = kProbeBuffer - r->valid;
        size_t got = sread(s, r->buf + r->valid, want);
        if (got < want)
            r->eof = true;
        r->valid += got;
        info->config = info->config;  // owned by the caller
        if (r->valid >= 4 && std::memcmp(r->buf, "ADIF", 4) == 0) {
            pce = static_cast<AacPce*>(aac_zalloc(sizeof(AacPce)));
            if (!pce) {
                result = 9;
                break;
            }
            result = read_adif(r, info, pce, file_size, id3_len);
        } else {
            result = scan_adts(r, info, file_size, scan_limit);
        }
        if (result)
            break;
        // Types above 5 are merged into 6, which aacdec_create refuses.
        if (info->object_type > 5)
            info->object_type = 6;
        // From here on the offset counts from the start of the stream.
        info->header_offset += static_cast<uint32_t>(id3_len);
        if (info->header_type == 0) {
            result = 12;
            break;
        }
        info->flags = 0;
        if (!kAacSbrAvailable)
            break;  // the core's own rate and channels
        if ((detection == 1 || detection == 2) && info->object_type == 2) {
            bool sbr = false, ps = false;
            result = detect_sbr(s, info, detection, &sbr, &ps);
            if (result)
                break;
            if (sbr) {
                // Up to 24000 Hz the output runs at twice the core rate, so a 24000 Hz core
                // reports 48000. Above that the rate is left as it is and SBR is marked as
                // downsampled.
                if (info->sample_rate <= 24000) {
                    info->sample_rate *= 2;
                    info->flags = kAacSbrUpsampled;
                    // Detection mode 1 announces stereo without waiting for PS data; mode 2 does
                    // so only if the first frame had some.
                    if (detection == 1 || ps) {
                        if (info->channels == 1)
                            info->channels = 2;
                        info->flags |= kAacPsStereo;
                    }
                } else {
                    info->flags = kAacSbrDownsampled;
                }
            }
        } else if (detection == 0 || info->object_type != 2) {
            if (info->object_type == 5) {
                info->flags = info->sample_rate <= 24000   ? kAacSbrExplicit
                              : info->sample_rate <= 48000 ? kAacSbrDownsampled
                                                           : 0;
            } else if (info->sample_rate <= 24000) {
                // Nothing was decoded, so SBR is assumed from the rate alone.
                info->sample_rate *= 2;
                info->flags = kAacSbrUpsampled;
            } else if (info->sample_rate <= 48000) {
                info->flags = kAacSbrDownsampled;
            }
            // Mono is announced as stereo in case parametric stereo turns up later.
            if (info->channels == 1) {
                info->channels = 2;
                info->flags |= kAacPsStereo;
            }
        }
    } while (false);
    if (result == 0) {
        // Set only for ADIF, the one format here whose header carries the channel layout.
        if (pce) {
            if (info->pce)
                *info->pce = *pce;
        }
    }
    aac_free(pce);
    aac_free(r);
    stream_seek(s, 0, pos0);
    return result;
}

// Fills info from a stored configuration, and from the first access unit if one is given and
// detection asks for it. Every failure returns -1. A positive length means in->config holds that
// many raw bytes; -1 means it points to an AacConfig that is already parsed.
int aacdec_probe_config(AacStreamInfo* info, const AacConfigInput* in, int detection)
{
    if (!info || !in || !in->config || in->length == 0 || in->length < -1 || detection > 2 || detection < 0)
        return -1;
    auto* cfg = static_cast<AacConfig*>(aac_zalloc(sizeof(AacConfig)));
    if (!cfg)
        return -1;
    if (in->length > 0) {
        int r = m4a_parse_audio_specific_config(in->config, in->length, cfg);
        if (r == -1 || r == -2) {
            // minimal reading: the core's rate and channels as an LC stream
            std::memset(cfg, 0, sizeof(*cfg));
            AacBits b;
            // Reads only the leading fields: 5 bits of object type, 4 of rate index and 4 of
            // channels. Bytes 0x12 0x10 give index 4, which is 44100 Hz, and 2 channels.
            b.init(static_cast<const uint8_t*>(in->config), static_cast<size_t>(in->length));
            b.skip(5);
            int index = static_cast<int>(b.read(4));
            cfg->sampling_index = index;
            // Index 15 is an escape: the rate itself follows in 24 bits.
            cfg->sampling_rate = index == 15 ? static_cast<int32_t>(b.read(24)) : aac_sample_rate_from_index(index);
            cfg->channel_config = static_cast<int32_t>(b.read(4));
            cfg->object_type = 2;
            // Neither present nor absent, so explicit_sbr below comes out false.
            cfg->sbr_present = -1;
        } else if (r != 0) {
            aac_free(cfg);
            return -1;
        }
    } else {
        *cfg = *static_cast<const AacConfig*>(in->config);
    }
    if (cfg->sampling_rate <= 0 || aac_sample_rate_to_index(cfg->sampling_rate) < 0) {
        // no band tables for this rate (an explicit rate off the table, or 0)
        aac_free(cfg);
        return -1;
    }
    info->frame_count = in->frame_count;
    info->object_type = cfg->object_type;
    info->sample_rate = cfg->sampling_rate;
    // Channel configuration 0 means the layout is given by the program config element.
    info->channels = cfg->channel_config ? cfg->channel_config : cfg->pce.channels;
    info->header_type = 0;
    info->flags = 0;
    const bool explicit_sbr = cfg->sbr_present == 1 && cfg->extension_object_type == 5;
    if (kAacSbrAvailable) {
        // Mode 2 decodes the first unit even if the configuration already signals SBR; mode 1 does
        // so only when it does not.
        bool detect =
            in->first_unit && in->first_unit_length > 0 && (detection == 2 || (detection == 1 && !explicit_sbr));
        if (detect) {
            AacCore* core = aac_core_new();
            if (!core) {
                aac_free(cfg);
                return -1;
            }
            core->probe_mode = detection;
            core->sampling_index = cfg->sampling_index;
            core->channel_config = cfg->channel_config;
            const uint8_t* u = in->first_unit;
            // The unit starts with an ADTS sync word, so it is decoded as ADTS and its own rate
            // index replaces the configured one.
            if (in->first_unit_length >= 2 && u[0] == 0xFF && (u[1] & 0xF0) == 0xF0) {
                core->header_type = 1;
                core->sampling_index = (u[2] >> 2) & 0xF;
            }
            int r = aac_core_alloc_buffers(core, 2);
            if (r == 0)
                r = aac_core_decode_frame(core, nullptr, u, static_cast<size_t>(in->first_unit_length));
            // Copied out before the core that holds them is freed.
            bool sbr = core->sbr_found, ps = core->ps_found;
            aac_core_free(core);
            if (r != 0) {
                aac_free(cfg);
                return -1;
            }
            if (explicit_sbr) {
                if (cfg->sampling_rate <= 24000) {
                    info->flags = kAacSbrExplicit;
                    // The signalled extension rate is used only if it is not below the core rate.
                    info->sample_rate = std::max(cfg->extension_sampling_rate, cfg->sampling_rate);
                } else {
                    info->flags = kAacSbrDownsampled;
                }
            } else if (sbr) {
                if (cfg->sampling_rate <= 24000) {
                    info->sample_rate *= 2;
                    info->flags = kAacSbrUpsampled;
                } else {
                    info->flags = kAacSbrDownsampled;
                }
            }
            // Detection mode 1 announces two channels whenever SBR is in use at a low core rate;
            // mode 2 requires PS to have been found.
            if ((sbr || explicit_sbr) && cfg->sampling_rate < 24001 && (detection == 1 || ps)) {
                info->flags |= kAacPsStereo;
                if (info->channels == 1)
                    info->channels = 2;
            }
        } else {
            if (explicit_sbr) {
                if (cfg->sampling_rate < 32000) {
                    info->flags = kAacSbrExplicit;
                    info->sample_rate = std::max(cfg->extension_sampling_rate, cfg->sampling_rate);
                } else {
                    info->flags = kAacSbrDownsampled;
                }
            } else if (cfg->sampling_rate < 24001) {
                info->sample_rate *= 2;
                info->flags = kAacSbrUpsampled;
            } else {
                info->flags = kAacSbrDownsampled;
            }
            // With no unit to look at, mono is announced as stereo in case parametric stereo
            // follows.
            if (info->channels == 1) {
                info->channels = 2;
                info->flags |= kAacPsStereo;
            }
        }
    }
    int32_t rate = info->sample_rate;
    // frame_count counts frames of 1024 samples at the core rate, so the output rate is halved
    // first when SBR doubled it.
    if (info->flags & (kAacSbrUpsampled | kAacSbrExplicit))
        rate /= 2;
    // Milliseconds are frames * 1024 * 1000 / rate: 430 frames at 44100 Hz last 9984 ms.
    info->duration = rate > 0 ? static_cast<uint32_t>(static_cast<double>(in->frame_count) / rate * 1024000.0) : 0;
    if (info->config) {
        *info->config = *cfg;
    }
    aac_free(cfg);
    return 0;
}

namespace {

// The SBR reconstruction the stream's flags call for (none without the tool).
void set_sbr_mode(AacCore* c)
{
    if (!kAacSbrAvailable) {
        c->sbr_mode = 0;
    } else if (c->sbr_assumed || c->sbr_found) {
        // Bit 0 of flags asks for SBR output at the core's own rate, which is mode 2. Without it
        // mode 1 doubles the rate.
        c->sbr_mode = (c->flags & 1) ? 2 : 1;
    } else {
        c->sbr_mode = c->downsampled_sbr ? 2 : 0;
    }
}

}  // namespace

// The type behind source depends on mode: a MediaStream for 1, an AacConfigInput for 0. scan_limit
// counts only for streams. An unknown mode returns -1, while the stream probe reports positive
// codes.
int aacdec_open(int mode, void* source, AacStreamInfo* info, int scan_limit, int detection)
{
    if (mode == 1)
        return aacdec_probe_file(static_cast<MediaStream*>(source), info, scan_limit, detection);
    if (mode == 0)
        return aacdec_probe_config(info, static_cast<const AacConfigInput*>(source), detection);
    return -1;
}

// Builds a decoder from the results of a probe, or returns null. info is read only during the
// call. When oc names an output rate, the resampling step is derived from it.
AacDecoder* aacdec_create(const AacStreamInfo* info, const AacOutputConfig* oc)
{
    if (!info)
        return nullptr;
    if (info->object_type != 1 && info->object_type != 2 && info->object_type != 5)
        return nullptr;
    if (info->channels >= 65 || info->channels < 0 || info->sample_rate <= 0)
        return nullptr;
    auto* out = static_cast<AacOutputState*>(aac_zalloc(sizeof(AacOutputState)));
    auto* h = static_cast<AacDecoder*>(aac_zalloc(sizeof(AacDecoder)));
    AacCore* core = aac_core_new();
    // Also used when an allocation failed, so any of the three pointers may be null here.
    auto fail = [&]() -> AacDecoder* {
        aac_free(out);
        aac_free(h);
        aac_core_free(core);
        return nullptr;
    };
    if (!out || !h || !core)
        return fail();
    core->header_type = info->header_type == 2 ? 2 : info->header_type == 1 ? 1 : 0;
    int index;
    // info->sample_rate is the output rate, but the core needs its own. With doubled output a rate
    // of 48000 selects the index of 24000; with downsampled SBR both are equal.
    if (info->flags & kAacSbrDownsampled) {
        index = aac_sample_rate_to_index(info->sample_rate);
        core->downsampled_sbr = 1;
    } else if (info->flags & (kAacSbrUpsampled | kAacSbrExplicit)) {
        index = aac_sample_rate_to_index(info->sample_rate / 2);
        if (info->flags & kAacSbrUpsampled)
            core->sbr_assumed = 1;
        else
            core->sbr_found = 1;
    } else {
        index = aac_sample_rate_to_index(info->sample_rate);
    }
    if (index < 0)
        return fail();  // no band tables for this rate
    core->sampling_index = index;
    core->object_type = info->object_type;
    if (info->channels == 1)
        core->flags |= 2;
    // The stored configuration may say 0 here, in which case the layout comes from the element
    // copied below.
    core->channel_config = info->config ? info->config->channel_config : std::min(info->channels, 2);
    // The element of an ADIF header takes precedence over the one in the configuration.
    if (info->pce && info->header_type == 2) {
        core->pce = *info->pce;
        core->pce_present = 1;
    } else if (info->config && info->config->pce_present) {
        core->pce = info->config->pce;
        core->pce_present = 1;
    }
    aac_core_map_pce_channels(core);
    if (aac_core_alloc_buffers(core, 2) != 0)
        return fail();
    core->sample_rate = info->sample_rate;
    h->core = core;
    h->out = out;
    h->buffer_size = 4608;
    out->mode = oc ? oc->channel_mode : 0;
    // The step is the input rate over the output rate in units of 1/128, so 128 means no
    // resampling.
    out->step = 128;
    if (oc && oc->rate > 0) {
        out->step = static_cast<int32_t>((static_cast<int64_t>(info->sample_rate) * 128 + oc->rate / 2) / oc->rate);
        // When the output needs half the rate or less and SBR is in use, SBR runs without doubling
        // and the resampler has half as much to do. From 44100 to 22050 the step is 256 and
        // becomes 128.
        if (out->step >= 256 && (core->sbr_assumed || core->sbr_found)) {
            core->flags |= 1;
            out->step /= 2;
        }
    }
    out->src_channels = std::clamp(info->channels, 1, 2);
    // Has to come after the SBR fields and bit 0 of flags are settled, since the mode is derived
    // from them.
    set_sbr_mode(core);
    return h;
}

// Drops undelivered samples and the resampler's history but keeps its mode and step, so decoding
// can go on at another place in the same stream. The pending pointers are cleared because they
// refer to the core's buffers.
int aacdec_reset(AacDecoder* h)
{
    if (!h)
        return -1;
    aac_core_reset(h->core);
    h->buffer_size = 4608;
    h->pending = 0;
    h->pending_left = h->pending_right = nullptr;
    h->out->phase = 0;
    h->out->offset = 0;
    h->out->have_prev = 0;
    return 0;
}

void aacdec_destroy(AacDecoder* h)
{
    if (!h)
        return;
    aac_core_free(h->core);
    aac_free(h->out);
    aac_free(h);
}

// The answer can change after a frame, because decoding updates src_channels with what the core
// produced.
int aacdec_output_channels(const AacDecoder* h)
{
    if (!h)
        return 0;
    const AacOutputState* o = h->out;
    if (o->mode == 1)
        return 1;
    // Two channels are put out even from mono, except when a mono source is also being reduced in
    // rate.
    if (o->mode == 2)
        return o->step > 128 && o->src_channels == 1 ? 1 : 2;
    return o->src_channels;
}

namespace {

// The ADTS re-check of a decoder made from a raw configuration.
int check_adts_header(AacDecoder* h, const uint8_t* p, size_t n)
{
    AacCore* c = h->core;
    // Runs only until the first frame is decoded, and no longer once an ADTS header has been
    // accepted.
    if (c->frames_decoded != 0 || c->header_type != 0)
        return 0;
    if (n < 4 || p[0] != 0xFF || (p[1] & 0xF0) != 0xF0)
        return 0;
    if (n < 7 || !aac_is_adts_header(p, n))
        return 0;
    c->header_type = 1;
    // Repeated because header_type has changed since aacdec_create allocated the buffers.
    if (aac_core_alloc_buffers(c, 2) != 0)
        return 4;
    const int index = (p[2] >> 2) & 0xF;
    const int chan = ((p[2] & 1) << 2) | (p[3] >> 6);
    const int32_t hr = aac_sample_rate_from_index(index);
    const int32_t cr = aac_sample_rate_from_index(c->sampling_index);
    if (hr != cr) {
        c->sampling_index = index;
        // A header rate below the configured one is taken as the core rate of an SBR stream. If
        // even its double falls short of the configured rate, the two cannot be matched.
        if (hr < cr) {
            if (2 * hr < cr)
                return 6;
            c->flags = 0;
            c->sbr_assumed = 1;
            // The doubled rate misses the configured one, so the resampler makes up the
            // difference. For 32000 against 44100 the step is 64000 * 128 / 44100, rounded to 186.
            if (2 * hr != cr)
                h->out->step = static_cast<int32_t>((static_cast<int64_t>(hr) * 256 + cr / 2) / cr);
        } else {
            // If SBR was already doubling the configured rate to what the header states, the
            // output rate is right and the step stays as it is.
            if (!((c->sbr_assumed || c->sbr_found) && hr == 2 * cr)) {
                if (hr > cr)
                    h->out->step = static_cast<int32_t>((static_cast<int64_t>(hr) * 128 + cr / 2) / cr);
            }
            c->sbr_found = c->sbr_assumed = 0;
            c->flags = 1;
        }
    }
    // The branches above may have changed the SBR fields, so the mode has to be derived again.
    set_sbr_mode(c);
    if (chan != 0 && chan != c->channel_config) {
        if (c->channel_config == 1)
            c->flags |= 2;
        // Sets the output to the configured number of channels although the stream has another, so
        // the caller's format holds. Must come before channel_config is overwritten.
        h->out->mode = std::min(c->channel_config, 2);
        h->out->src_channels = std::min(chan, 2);
        c->channel_config = chan;
    }
    return 0;
}

}  // namespace

// Decodes frames until the input is used up or the output is full. Returns 0 when done and 1 when
// more output is waiting, in which case the caller goes on with the input not yet used. in->used
// and out->used are set on every return after the argument check. An in->data of null is allowed
// and only drains pending samples.
int aacdec_decode_frame(AacDecoder* h, AacIo* in, AacIo* out, uint32_t* frames_decoded)
{
    if (!h || !in || !out || !frames_decoded || !out->data)
        return 6;
    AacCore* c = h->core;
    uint8_t* op = static_cast<uint8_t*>(out->data);
    uint8_t* const op0 = op;
    const uint8_t* ip = static_cast<const uint8_t*>(in->data);
    size_t in_left = in->data ? in->size : 0;
    size_t in_used = 0;
    in->used = 0;
    out->used = 0;
    auto finish = [&](int result) {
        in->used = in_used;
        out->used = static_cast<size_t>(op - op0);
        // The input ran into this code after earlier frames had been consumed, so the call counts
        // as a success and no reset follows.
        if (result == 5 && in_used > 0)
            result = 0;
        if (result > 6)
            result = 6;
        // Happens before the frame count is read, so the caller gets the count the core holds
        // after the reset.
        if (result >= 4)
            aacdec_reset(h);
        *frames_decoded = c->frames_decoded;
        return result;
    };
    auto space = [&]() {
        // Capped so that the size fits an int.
        return static_cast<int>(std::min<size_t>(out->size - static_cast<size_t>(op - op0), 1 << 30));
    };

    // Leftover samples go out first: they still lie in the core's time buffers, which the next
    // decoded frame would overwrite.
    if (h->pending > 0) {
        int n = aac_output_pcm(h->pending_left, h->pending_right, &op, h->out, h->pending, space());
        // The return value counts source samples taken, not bytes written, so it can be compared
        // with pending.
        if (n < h->pending) {
            h->pending -= n;
            h->pending_left += n;
            if (h->pending_right)
                h->pending_right += n;
            return finish(1);
        }
        h->pending = 0;
        h->pending_left = h->pending_right = nullptr;
        if (space() < 4 || in_left == 0)
            return finish(0);
    }
    if (in_left == 0)
        return finish(0);
    int r = check_adts_header(h, ip, in_left);
    if (r)
        return finish(r);

    for (;;) {
        uint32_t word = 0;
        int err = aac_core_decode_frame(c, &word, ip, in_left);
        // The core packs bytes used in the low half and samples per channel in the high half:
        // 0x04000173 means 371 bytes and 1024 samples.
        size_t consumed = word & 0xFFFF;
        int samples = static_cast<int>(word >> 16);
        if (err) {
            // A syntax error uses the frame up, and so does an ADTS frame that fails:
            // left unused, a caller that steps over it a byte at a time would find
            // and decode the same frame again from every byte before its header.
            if (err == 2 || err == 3 || (c->header_type == 1 && err != kAacErrNoMemory && err != kAacErrOverrun)) {
                in_used += consumed;
            }
            return finish(err);
        }
        in_used += consumed;
        ip += consumed;
        in_left -= consumed;
        if (samples > 0) {
            const int chans = c->slots_filled >= 2 ? 2 : 1;
            // Follows the channels actually decoded, which can differ from what the probe
            // announced.
            h->out->src_channels = chans;
            const int16_t* l = c->time[0];
            const int16_t* rgt = chans == 2 ? c->time[1] : nullptr;
            int n = aac_output_pcm(l, rgt, &op, h->out, samples, space());
            if (n < samples) {
                // Remembers where output stopped. These point into the core's buffers, so they
                // last only until the next decode or reset.
                h->pending = samples - n;
                h->pending_left = l + n;
                h->pending_right = rgt ? rgt + n : nullptr;
                return finish(1);
            }
        }
        if (c->adts_next_block > 0) {
            // the frame's next block: decoded now when there is room, else on the
            // next call with the same input
            if (space() < 4)
                return finish(1);
            continue;
        }
        // Ending when no bytes were consumed keeps the loop from running forever on the same
        // input.
        if (in_left == 0 || consumed == 0 || space() < 4)
            break;
    }
    return finish(0);
}

}  // namespace aac
