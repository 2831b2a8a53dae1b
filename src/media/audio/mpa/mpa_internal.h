// Internal records of the MPEG audio decoder, shared by its source files.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

#include "media/audio/mpa/mpa.h"

// Stream error codes. Codes with any of bits 8-15 set are recoverable: the frame is
// skipped and decoding goes on.
enum : uint32_t {
    MPA_ERR_SHORT = 0x0001,  // fewer than 8 bytes, or frame + 8 guard bytes not in the buffer
    MPA_ERR_NO_BUFFER = 0x0002,
    MPA_ERR_NO_MEMORY = 0x0031,
    MPA_ERR_SYNC = 0x0101,
    MPA_ERR_LAYER = 0x0102,
    MPA_ERR_BITRATE = 0x0103,
    MPA_ERR_RATE = 0x0104,
    MPA_ERR_MISMATCH = 0x0105,  // layer or channel count other than the decoder was made for
    MPA_ERR_CRC = 0x0201,
    MPA_ERR_L1_ALLOC = 0x0211,
    MPA_ERR_L2_MONO = 0x0222,
    MPA_ERR_L3_SHORT = 0x0231,
    MPA_ERR_L3_BIG_VALUES = 0x0232,
    MPA_ERR_L3_BLOCK_TYPE = 0x0233,
    MPA_ERR_L3_SCFSI = 0x0234,
    MPA_ERR_L3_BEGIN = 0x0235,
    MPA_ERR_L3_HUFFMAN = 0x0238,
};

inline bool mpa_recoverable(uint32_t err) { return (err & 0xFF00u) != 0; }

// A 64-bit product or sum stored back in 32 bits by the layer III stages and the
// kernels: saturated symmetrically (-INT32_MAX..INT32_MAX), so that any stored value
// can be negated (the frequency inversion, the synthesis's negated vectors).
inline int32_t sat32(int64_t v)
{
    if (v > INT32_MAX)
        return INT32_MAX;
    if (v < -INT32_MAX)
        return -INT32_MAX;
    return static_cast<int32_t>(v);
}

// MSB-first bit position; reads at or past end give zero bits.
struct MpaBitPtr {
    const uint8_t* p;
    const uint8_t* end;
    uint32_t bit;  // bits already taken from *p (0 = on a byte boundary)
};

// The 64 bits at p, MSB first, bytes at or past `end` read as zero: the slow
// path of mpa_bit_read near the end of the data.
uint64_t mpa_bit_window_tail(const uint8_t* p, const uint8_t* end);

inline uint32_t mpa_bit_read(MpaBitPtr* bp, int n)
{  // n = 0..32
    if (n == 0)
        return 0;
    const uint8_t* p = bp->p;
    uint64_t w;
    if (p + 8 <= bp->end) {
        std::memcpy(&w, p, sizeof w);
        if constexpr (std::endian::native == std::endian::little)
            w = __builtin_bswap64(w);
    } else {
        w = mpa_bit_window_tail(p, bp->end);
    }
    const uint32_t v = static_cast<uint32_t>((w << bp->bit) >> (64 - n));
    const uint32_t adv = bp->bit + static_cast<uint32_t>(n);
    bp->p += adv >> 3;
    bp->bit = adv & 7;
    return v;
}
void mpa_bit_skip(MpaBitPtr* bp, uint32_t n);
inline uint64_t mpa_bit_pos(const MpaBitPtr& bp, const uint8_t* base)
{
    return static_cast<uint64_t>(bp.p - base) * 8 + bp.bit;
}
uint16_t mpa_crc16(const MpaBitPtr* bp, uint32_t nbits, uint16_t init);

// Layer III main-data buffer: 511 bytes of reservoir, the largest frame (free format at
// 640 kbit/s and 8 kHz: 5761 bytes) and a guard.
constexpr uint32_t kMainDataSize = 511 + 5761 + 8;

struct MpaBitStream {
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    uint8_t sync = 0;
    uint32_t free_kbps = 0;
    const uint8_t* this_frame = nullptr;
    const uint8_t* next_frame = nullptr;
    MpaBitPtr bp{};
    MpaBitPtr anc{};
    uint32_t anc_bits = 0;
    uint8_t* main_data = nullptr;
    uint32_t main_fill = 0;
    uint32_t options = 0;  // bit 0: a CRC mismatch is not an error
    uint32_t error = 0;
};

void mpa_stream_set_buffer(MpaBitStream* s, const uint8_t* data, uint32_t len);
void mpa_stream_free(MpaBitStream* s);

// Frame header flags.
enum : uint32_t {
    MPA_F_CRC = 0x10,
    MPA_F_COPYRIGHT = 0x20,
    MPA_F_ORIGINAL = 0x40,
    MPA_F_PADDING = 0x80,
    MPA_F_INTENSITY = 0x100,
    MPA_F_FREE = 0x400,
    MPA_F_LSF = 0x1000,
    MPA_F_MPEG25 = 0x4000,
};

// Per-channel state of the synthesis filterbank: the last 16 matrixed vectors. The
// values are 32-bit integers, kept as doubles (which hold them exactly) so that the
// window can run on vectors of doubles.
struct alignas(64) MpaSynth {
    double v[16][64];
    uint32_t pos;  // the slot written last
};

struct MpaL3State;

struct MpaFrame {
    // header
    uint32_t layer = 0;
    uint32_t mode = 0;  // 0 single, 1 dual, 2 joint, 3 stereo
    uint32_t mode_ext = 0;
    uint32_t emphasis = 0;
    uint32_t bitrate = 0;  // kbit/s
    uint32_t rate = 0;     // Hz
    uint32_t version = 0;  // 0, 1, 2
    uint32_t rate_index = 0;
    uint32_t bitrate_index = 0;
    uint16_t crc = 0;
    uint16_t crc_target = 0;
    uint32_t flags = 0;
    uint32_t private_bits = 0;
    uint32_t length = 0;  // bytes
    const uint16_t* bands = nullptr;
    uint32_t options = 0;
    // buffers, made for one layer and channel count
    uint32_t made_layer = 0;
    uint32_t made_channels = 0;
    int32_t (*sb)[36][32] = nullptr;  // Layers I and II: subband samples per channel, Q28
    MpaL3State* l3 = nullptr;
};

uint32_t mpa_frame_channels(const MpaFrame* f);

struct MpaPcmBlock {
    uint32_t rate = 0;
    uint16_t channels = 0;
    uint16_t length = 0;        // sample frames
    uint8_t half = 0;           // made at half rate
    int16_t* pcm = nullptr;     // channels x 1152, interleaved
    MpaSynth* synth = nullptr;  // Layers I and II, one per channel
};

int mpa_header_parse(MpaFrame* f, MpaBitStream* s, const uint8_t* at, MpaBitPtr* bp);
int mpa_header_decode(MpaFrame* f, MpaBitStream* s);
int mpa_frame_decode(MpaFrame* f, MpaBitStream* s, MpaPcmBlock* pcm, uint32_t rate_step);
int mpa_layer1_decode(MpaFrame* f, MpaBitStream* s);
int mpa_layer2_decode(MpaFrame* f, MpaBitStream* s);
int mpa_layer3_decode(MpaFrame* f, MpaBitStream* s, MpaPcmBlock* pcm);

// Layers I/II synthesis of the frame's subband samples into the PCM block.
int mpa_synth_frame(MpaPcmBlock* pcm, const MpaFrame* f, uint32_t rate_step);
// One Layer II codeword of class c (0..16), or its three codes, as three Q28
// samples before scaling: the table-driven form and the plain one it matches.
void mpa_l2_triplet(MpaBitPtr* bp, uint32_t c, int32_t out[3]);
void mpa_l2_triplet_plain(MpaBitPtr* bp, uint32_t c, int32_t out[3]);
// Layer III Huffman decoding of `len` bytes as one granule's big values (all
// three regions with one table) and count1 quadruples: the lines reached, the
// bits taken and the lines (magnitudes, sign in bit 31); the fast lookups or the
// plain walk of the code tables.
int mpa_l3_huffman(const uint8_t* data, uint32_t len, uint32_t big_values, uint32_t table, uint32_t count1_table,
                   uint32_t* lines, uint64_t* bits_used, bool fast);

bool mpa_l3_make(MpaFrame* f, uint32_t channels);
void mpa_l3_free(MpaFrame* f);

void* mpa_alloc(uint32_t n);  // zeroed
void mpa_free(void* p);
