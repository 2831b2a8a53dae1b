// The player's conversions of stored samples into live units, and its walk over the
// sample tables, on small hand-made cases.
#include <gtest/gtest.h>

#include "media/mp4/playback/playback_units.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Joins the parts in the order given, so a table row can spell out a sample as length fields,
// start codes and NAL units.
Bytes cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const Bytes& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The low five bits of a NAL unit's first byte give its type: 0x06 is 6 (SEI), 0x65 is 5 (IDR
// slice), 0x41 is 1 (other slice).
const Bytes kSc = {0, 0, 0, 1};
const Bytes kSei = {0x06, 0x05, 0x01, 0x80};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x21, 0xA0};
const Bytes kSlice = {0x41, 0x9A, 0x02, 0x03};

// Writes n big-endian in size bytes: len(2, 4) gives 00 04. Testing i before the decrement lets
// the unsigned counter stop at zero.
Bytes len(size_t size, size_t n)
{
    Bytes out;
    for (size_t i = size; i-- > 0;)
        out.push_back(uint8_t(n >> (8 * i)));
    return out;
}

TEST(PlaybackUnits, VideoSamplesBecomeLiveUnits)
{
    // In the older form row the single length is 13 = 4 + 4 + 5: a slice, a start code and an IDR
    // slice. Its idr flag is true although the IDR slice comes second.
    struct Case {
        const char* name;
        Bytes sample;
        uint32_t length_size;
        bool ok;
        Bytes unit;
        bool idr;
    } cases[] = {
        {"SEI then IDR: the unit starts at the slice", cat({len(4, 4), kSei, len(4, 5), kIdr}), 4, true,
         cat({kSc, kIdr}), true},
        {"two slices, 2-byte lengths", cat({len(2, 4), kSlice, len(2, 4), kSlice}), 2, true,
         cat({kSc, kSlice, kSc, kSlice}), false},
        {"1-byte lengths", cat({len(1, 5), kIdr}), 1, true, cat({kSc, kIdr}), true},
        {"older form: start codes under one length", cat({len(4, 13), kSlice, kSc, kIdr}), 4, true,
         cat({kSc, kSlice, kSc, kIdr}), true},
        {"Annex B already", cat({kSc, kIdr, kSc, kSlice}), 4, true, cat({kSc, kIdr, kSc, kSlice}), true},
        {"a length past the end", cat({len(4, 50), kIdr}), 4, false, {}, false},
        {"empty", {}, 4, false, {}, false},
    };
    for (const Case& c : cases) {
        Bytes out;
        bool idr = false;
        EXPECT_EQ(playback_video_unit(c.sample, &out, &idr, c.length_size), c.ok) << c.name;
        // A refused sample has no defined output here, so neither the unit nor the flag is
        // compared.
        if (!c.ok)
            continue;
        EXPECT_EQ(out, c.unit) << c.name;
        EXPECT_EQ(idr, c.idr) << c.name;
    }
}

TEST(PlaybackUnits, AudioSamplesBecomeAdtsFrames)
{
    PlaybackAdts adts;
    adts.profile = 1;  // LC
    adts.sfi = 6;      // 24 kHz
    adts.channels = 2;
    const Bytes raw = {0x21, 0x10, 0x05, 0x00, 0xA0};
    Bytes out;
    ASSERT_TRUE(playback_audio_unit(raw, adts, &out));
    ASSERT_EQ(out.size(), raw.size() + 7);
    EXPECT_EQ(out[0], 0xFF);
    // The mask drops bit 3, the MPEG version, so either version passes; the lowest bit set means
    // the header is 7 bytes.
    EXPECT_EQ(out[1] & 0xF7, 0xF1);  // sync, no CRC
    EXPECT_EQ(out[2] >> 6, 1u);
    EXPECT_EQ((out[2] >> 2) & 15, 6u);
    // The channel count straddles two bytes: for 2 (binary 010) the low bit of byte 2 is 0 and the
    // top bits of byte 3 are 10.
    EXPECT_EQ(((out[2] & 1) << 2) | (out[3] >> 6), 2u);
    // The 13-bit length counts the header too: 5 + 7 = 12 is stored as 0, 1 and 4, since 1 << 3 |
    // 4 is 12. It can hold 8191 at most, so 8185 bytes plus 7 is one too many.
    EXPECT_EQ(((out[3] & 3u) << 11) | (uint32_t(out[4]) << 3) | (out[5] >> 5), uint32_t(out.size()));
    EXPECT_EQ(Bytes(out.begin() + 7, out.end()), raw);
    // A whole ADTS frame passes as it is; so does MPEG audio.
    Bytes again;
    ASSERT_TRUE(playback_audio_unit(out, adts, &again));
    EXPECT_EQ(again, out);
    PlaybackAdts mpeg;
    mpeg.pass_through = true;
    ASSERT_TRUE(playback_audio_unit(raw, mpeg, &again));
    EXPECT_EQ(again, raw);
    // Too long for an ADTS frame, or nothing at all.
    EXPECT_FALSE(playback_audio_unit(Bytes(8185, 0x11), adts, &out));
    EXPECT_FALSE(playback_audio_unit({}, adts, &out));
}

TEST(PlaybackUnits, CursorWalksTheTablesAndStopsWhereTheyEnd)
{
    PlaybackTrack t;
    t.time_scale = 90000;
    t.sample_sizes = {10, 20, 30, 40, 50, 60};
    // Chunks count from 1 and an entry holds until the next one's first chunk: chunks 1 and 2 have
    // two samples, 3 and 4 have one.
    t.stsc = {{1, 2, 1}, {3, 1, 1}};
    t.chunk_offsets = {1000, 2000, 3000, 4000};  // 2 + 2 + 1 + 1 samples
    t.stts_counts = {3, 3};
    t.stts_deltas = {6000, 3003};
    PlaybackCursor c;
    // The cursor keeps a pointer, so t must outlive it, and the edits to t further down reach it
    // after a rewind.
    c.t = &t;
    struct Want {
        uint64_t offset;
        uint32_t size, ms;
    } want[] = {{1000, 10, 0}, {1010, 20, 66}, {2000, 30, 133}, {2030, 40, 200}, {3000, 50, 233}, {4000, 60, 266}};
    // Expected times are rounded down from the running tick sum: sample 4 starts at 3 * 6000 +
    // 3003 = 21003 ticks, which is 233.4 ms and reads 233.
    PlaybackSample s;
    for (const Want& w : want) {
        ASSERT_TRUE(c.next(&s));
        EXPECT_EQ(s.offset, w.offset);
        EXPECT_EQ(s.size, w.size);
        EXPECT_EQ(s.time_ms, w.ms);
    }
    EXPECT_FALSE(c.next(&s));
    c.rewind();
    ASSERT_TRUE(c.next(&s));
    EXPECT_EQ(s.index, 0u);
    // Chunk offsets that run out end the walk early; a zero time scale gives nothing.
    t.chunk_offsets.resize(2);
    c.rewind();
    int n = 0;
    while (c.next(&s))
        ++n;
    // The two chunks left hold two samples each, though sizes and durations for six remain.
    EXPECT_EQ(n, 4);
    t.time_scale = 0;
    c.rewind();
    EXPECT_FALSE(c.next(&s));
}

}  // namespace
