// The sample tables and CDecodeIndexMgr: edge cases on small tables, and a
// differential test of the windowed tables (more entries than the windows hold)
// against a plain per-sample model.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "media/mp4/reader/boxes.h"

namespace {

// Appends x with its highest byte first, the byte order of box fields. The shift is signed so that
// the loop can end below zero.
void put32(std::vector<uint8_t>& v, uint32_t x)
{
    for (int s = 24; s >= 0; s -= 8)
        v.push_back(uint8_t(x >> s));
}

// The size field counts itself, the type and the version word, 12 bytes in all, plus the table:
// three words make a 24-byte box. Exactly four characters of type are copied.
std::vector<uint8_t> full_box(const char* type, const std::vector<uint32_t>& words)
{
    std::vector<uint8_t> b;
    put32(b, uint32_t(12 + 4 * words.size()));
    b.insert(b.end(), type, type + 4);
    put32(b, 0);  // version and flags
    for (uint32_t w : words)
        put32(b, w);
    return b;
}

// One description feeds both Tables, which goes through the real boxes, and Model, which expands
// it sample by sample. Chunk numbers in stsc and sample numbers in stss count from 1, while sizes
// and chunks are indexed from 0.
struct Movie {
    std::vector<std::pair<uint32_t, uint32_t>> stts;  // count, delta
    std::vector<StscEntry> stsc;
    std::vector<uint32_t> sizes;
    std::vector<uint32_t> chunks;
    std::vector<uint32_t> stss;
};

// The boxes read from bytes, as a track would hold them.
struct Tables {
    // The memory stream reads straight from this vector, so it must stay alive and unchanged while
    // the boxes can still load entries.
    std::vector<uint8_t> bytes;
    mp4io::Stream* file = nullptr;
    CBoxStream stream;
    // These own the boxes; index gets plain pointers to them and, declared later, is destroyed
    // first.
    std::unique_ptr<CBox> stts, stsc, stsz, stco;
    CDecodeIndexMgr index;

    explicit Tables(const Movie& m)
    {
        std::vector<uint32_t> w{uint32_t(m.stts.size())};
        for (auto [c, d] : m.stts) {
            w.push_back(c);
            w.push_back(d);
        }
        auto a = full_box("stts", w);
        w = {uint32_t(m.stsc.size())};
        for (auto e : m.stsc) {
            w.push_back(e.first_chunk);
            w.push_back(e.samples_per_chunk);
            w.push_back(e.description_index);
        }
        auto b = full_box("stsc", w);
        // The leading zero is the common sample size; zero says that a size for each sample
        // follows the count.
        w = {0, uint32_t(m.sizes.size())};
        w.insert(w.end(), m.sizes.begin(), m.sizes.end());
        auto c = full_box("stsz", w);
        w = {uint32_t(m.chunks.size())};
        w.insert(w.end(), m.chunks.begin(), m.chunks.end());
        auto d = full_box("stco", w);
        // The boxes are laid end to end in the order in which the loop below reads them back; the
        // casts given to Setup rely on that order too.
        for (auto* part : {&a, &b, &c, &d})
            bytes.insert(bytes.end(), part->begin(), part->end());
        file = mp4io::open_memory(bytes.data(), bytes.size());
        EXPECT_EQ(stream.Open(file, 1), 0);
        for (auto* slot : {&stts, &stsc, &stsz, &stco}) {
            uint32_t size, type;
            EXPECT_EQ(stream.ReadU32(&size), 0);
            EXPECT_EQ(stream.ReadU32(&type), 0);
            // The 8 header bytes are already read, so they come off the size: a 24-byte box at
            // offset 0 leaves the position at 8 and ends at 8 + 24 - 8 = 24.
            uint64_t end = stream.Position() + size - 8;
            EXPECT_EQ(CBox::Create(size, type, slot, &stream, 0), 0);
            EXPECT_EQ((*slot)->Read(size), 0);
            // Go to the box's end whatever Read consumed, so that the next header is read from the
            // right place.
            EXPECT_EQ(stream.Seek(CBoxStream::kSeekAbsolute, int64_t(end)), 0);
        }
        index.Setup(static_cast<CTimeToSampleBox*>(stts.get()), static_cast<CSampleToChunkBox*>(stsc.get()),
                    static_cast<CSampleSizeBox*>(stsz.get()), static_cast<CChunkOffsetBox*>(stco.get()));
        if (!m.stss.empty())
            index.BuildSyncTimes(uint32_t(m.stss.size()), m.stss.data(), false);
    }
    ~Tables()
    {
        stream.Close();
        mp4io::close(file);
    }
};

// Per-sample truth.
struct Model {
    std::vector<uint64_t> time, pos;
    std::vector<uint32_t> size, delta;
    std::vector<uint64_t> sync_times;

    explicit Model(const Movie& m)
    {
        uint64_t t = 0;
        // Expands the runs: {6, 10} gives the start times 0, 10, 20, 30, 40 and 50.
        for (auto [c, d] : m.stts)
            for (uint32_t i = 0; i < c; ++i) {
                time.push_back(t);
                delta.push_back(d);
                t += d;
            }
        size = m.sizes;
        size_t s = 0;
        for (uint32_t chunk = 1; chunk <= m.chunks.size() && s < size.size(); ++chunk) {
            uint32_t spc = 0;
            // Entries ascend by first chunk, so the last one that matches is the one in force.
            for (auto e : m.stsc)
                if (e.first_chunk <= chunk)
                    spc = e.samples_per_chunk;
            uint64_t p = m.chunks[chunk - 1];
            // Samples lie back to back inside a chunk: sizes 100, 200 and 300 at offset 1000 start
            // at 1000, 1100 and 1300. The check on s ends the walk if the last chunk is described
            // as fuller than it is.
            for (uint32_t k = 0; k < spc && s < size.size(); ++k, ++s) {
                pos.push_back(p);
                p += size[s];
            }
        }
        for (uint32_t n : m.stss)
            sync_times.push_back(time[n - 1]);
    }
    // Finds the first sample that starts after t and steps back one: with starts 0, 10, 20, 30,
    // time 25 gives sample 2. A time past the end would give the last sample, so callers stay
    // below the total.
    int64_t sample_at(uint64_t t) const
    {
        auto it = std::upper_bound(time.begin(), time.end(), t);
        return int64_t(it - time.begin()) - 1;
    }
};

// The seed fixes the whole movie, so a failing step can be repeated.
Movie big_movie(uint32_t seed)
{
    std::mt19937 rng(seed);
    Movie m;
    const uint32_t samples = 6000;  // more than the 5120 "stsz" entries kept
    uint32_t left = samples;
    while (left > 0) {  // about 4500 "stts" entries, more than the 4096 kept
        // Counts average 4/3, hence about 4500 entries for 6000 samples; the minimum keeps the
        // last run from passing the sample count.
        uint32_t c = std::min<uint32_t>(left, rng() % 3 == 0 ? 2 : 1);
        m.stts.push_back({c, 1 + rng() % 100});
        left -= c;
    }
    for (uint32_t i = 0; i < samples; ++i)
        m.sizes.push_back(1 + rng() % 1000);
    m.sizes[5500] = 100000;  // beyond the first window: not seen at open
    uint32_t s = 0, chunk = 1, last_spc = 0;
    uint32_t offset = 1000;
    while (s < samples) {  // about 4500 chunks, more than the 3072 offsets kept
        uint32_t spc = chunk % 3 == 0 ? 2 : 1;
        // An entry is added only when the chunk size changes, at chunks 1, 3, 4, 6, 7 and so on,
        // so a lookup has to cross many short runs.
        if (spc != last_spc)
            m.stsc.push_back({chunk, spc, 1});
        last_spc = spc;
        m.chunks.push_back(offset);
        for (uint32_t k = 0; k < spc && s < samples; ++k)
            offset += m.sizes[s++];
        // Because of the gap, adding up sample sizes across chunks gives wrong positions; the
        // chunk offsets must be used.
        offset += 7;  // a gap between chunks
        ++chunk;
    }
    // Sample 1 is a sync sample, so each time from 0 on has one at or before it.
    for (uint32_t n = 1; n <= samples; n += 1 + rng() % 40)
        m.stss.push_back(n);
    return m;
}

TEST(DecodeIndex, WindowedTablesAnswerLikeTheWholeTable)
{
    const Movie m = big_movie(1);
    Tables t(m);
    const Model model(m);
    auto* stts = static_cast<CTimeToSampleBox*>(t.stts.get());
    // Without windows the rest of the test would not exercise reloading at all.
    ASSERT_TRUE(stts->windowed());
    auto* stsz = static_cast<CSampleSizeBox*>(t.stsz.get());
    // The expected value is four times the biggest size in the first window; the 100000 at index
    // 5500 lies outside it and must not count.
    uint32_t first_window_max = *std::max_element(m.sizes.begin(), m.sizes.begin() + CSampleSizeBox::kWindow);
    EXPECT_EQ(stsz->largest(), 4 * first_window_max);

    std::mt19937 rng(2);
    const uint64_t total = model.time.back() + model.delta.back();
    for (int step = 0; step < 4000; ++step) {
        SCOPED_TRACE(step);
        int64_t s;
        if (rng() % 2) {
            uint64_t time = rng() % total;
            s = model.sample_at(time);
            ASSERT_EQ(t.index.SeekTime(time), 0);
            // A time inside the sample and its exact start must give the same number.
            ASSERT_EQ(t.index.TimeToSample(rng() % 2 ? time : model.time[size_t(s)]), s);
            ASSERT_EQ(t.index.SampleDelta(), model.delta[size_t(s)]);
        } else {
            // Mostly short hops, as a reader moves; sometimes a jump.
            s = rng() % 4 ? std::clamp<int64_t>(t.index.current_sample() + int64_t(rng() % 9) - 4, 0, 5999)
                          : int64_t(rng() % 6000);
            // A hop is at most four samples either way, counted from wherever the previous step
            // left the index, and is clamped to 0..5999, so the seek has to succeed.
            ASSERT_EQ(t.index.SeekSample(s, true), 0);
            ASSERT_EQ(t.index.SampleDelta(), model.delta[size_t(s)]);
        }
        // Both kinds of seek must leave all tables on the same sample; a window left on the wrong
        // entries would show up here.
        ASSERT_EQ(t.index.current_sample(), s);
        ASSERT_EQ(t.index.SamplePosition(), model.pos[size_t(s)]);
        ASSERT_EQ(t.index.SampleSize(), model.size[size_t(s)]);
    }
    // The total is the first time past the last sample, just as 6000 is the first number past
    // sample 5999.
    EXPECT_EQ(t.index.SeekTime(total), MP4ERR_NO_MORE_SAMPLES);
    EXPECT_EQ(t.index.TimeToSample(total + 5), -1);
    EXPECT_EQ(t.index.SeekSample(6000, false), MP4ERR_BAD_SIZE);
    EXPECT_EQ(t.index.SeekSample(-1, false), MP4ERR_BAD_SIZE);

    // Sync search in every direction against the model.
    const auto& st = model.sync_times;
    for (int step = 0; step < 2000; ++step) {
        uint64_t time = rng() % (total + 100);
        auto after = std::upper_bound(st.begin(), st.end(), time);
        // Direction 0 picks the last sync time not after the given one, direction 1 the sync time
        // before that or -1, and direction 2 the first one strictly later, or the last if there is
        // none. Answers are times, not sample numbers.
        size_t at_or_before = after == st.begin() ? 0 : size_t(after - st.begin()) - 1;
        ASSERT_EQ(t.index.SyncSample(time, 0), int64_t(st[at_or_before]));
        int64_t before = (after == st.begin() || at_or_before == 0) ? -1 : int64_t(st[at_or_before - 1]);
        ASSERT_EQ(t.index.SyncSample(time, 1), before);
        ASSERT_EQ(t.index.SyncSample(time, 2), int64_t(after == st.end() ? st.back() : *after));
    }
}

// Two chunks of three samples, 60 time units long; samples 0 to 2 start at 1000 and samples 3 to 5
// at 5000.
Movie small_movie()
{
    Movie m;
    m.stts = {{6, 10}};
    m.sizes = {100, 200, 300, 400, 500, 600};
    m.stsc = {{1, 3, 1}};
    m.chunks = {1000, 5000};
    m.stss = {1, 4};
    return m;
}

TEST(DecodeIndex, BackOneSampleFromTheStartOfAChunk)
{
    Tables t(small_movie());
    ASSERT_EQ(t.index.SeekSample(3, true), 0);
    EXPECT_EQ(t.index.SamplePosition(), 5000u);
    // Stepping back leaves chunk 2, so the position has to be rebuilt from chunk 1's offset and
    // the sizes before the sample.
    ASSERT_EQ(t.index.SeekSample(2, true), 0);
    EXPECT_EQ(t.index.SamplePosition(), 1000u + 100 + 200);  // the last sample of chunk 1
    EXPECT_EQ(t.index.SampleSize(), 300u);
}

TEST(DecodeIndex, SyncSearchAtTheEnds)
{
    Tables t(small_movie());  // sync samples at times 0 and 30
    // Direction 1 at time 30 starts from the sync sample at 30 and gives 0; at 29 it starts from 0
    // and finds nothing earlier.
    struct Case {
        uint64_t t;
        int dir;
        int64_t expect;
    } cases[] = {
        {0, 0, 0},  {5, 0, 0},  {30, 0, 30}, {55, 0, 30}, {0, 1, -1},  {29, 1, -1},
        {30, 1, 0}, {55, 1, 0}, {0, 2, 30},  {29, 2, 30}, {30, 2, 30}, {55, 2, 30},
    };
    for (const auto& c : cases)
        EXPECT_EQ(t.index.SyncSample(c.t, c.dir), c.expect) << c.t << " dir " << c.dir;
}

TEST(DecodeIndex, ZeroDeltaAndEmptyTimeTable)
{
    Movie m = small_movie();
    m.stts = {{1, 0}, {5, 3000}};
    Tables t(m);
    ASSERT_EQ(t.index.SeekTime(0), 0);
    // A zero delta counts as one unit, so sample 1 starts at time 1. That unit comes off the next
    // duration: 3000 - 1 = 2999.
    EXPECT_EQ(t.index.SampleDelta(), 1u);
    ASSERT_EQ(t.index.SeekTime(1), 0);
    EXPECT_EQ(t.index.current_sample(), 1);
    EXPECT_EQ(t.index.SampleDelta(), 2999u);

    // No entries at all: one sample lasting one unit.
    Movie e = small_movie();
    e.stts = {};
    Tables u(e);
    ASSERT_EQ(u.index.SeekTime(0), 0);
    EXPECT_EQ(u.index.SampleDelta(), 1u);
    EXPECT_EQ(u.index.SeekTime(1), MP4ERR_NO_MORE_SAMPLES);
}

TEST(DecodeIndex, AvcLengthFieldsBecomeStartCodes)
{
    // Each length field becomes a 4-byte start code, so one-byte lengths make the sample grow:
    // units of 2 and 1 bytes need 4 + 2 + 4 + 1 = 11 bytes, one more than the capacity of 10
    // allows.
    struct Case {
        std::vector<uint8_t> in;
        uint32_t length_size, capacity;
        int rc;
        std::vector<uint8_t> out;
        uint32_t size;
    } cases[] = {
        {{0, 0, 0, 2, 0x65, 1, 0, 0, 0, 1, 0x41}, 4, 64, 0, {0, 0, 0, 1, 0x65, 1, 0, 0, 0, 1, 0x41}, 11},
        {{2, 0x65, 1, 1, 0x41}, 1, 64, 0, {0, 0, 0, 1, 0x65, 1, 0, 0, 0, 1, 0x41}, 11},
        {{0, 2, 0x65, 1}, 2, 64, 0, {0, 0, 0, 1, 0x65, 1}, 6},
        {{2, 0x65, 1, 1, 0x41}, 1, 10, MP4ERR_OVERFLOW, {}, 11},  // would not fit: the room needed
        {{5, 0x65, 1}, 1, 64, MP4ERR_BAD_SIZE, {}, 0},            // a length past the sample
        {{0, 0, 0}, 4, 64, MP4ERR_BAD_SIZE, {}, 0},               // a cut length field
    };
    for (const auto& c : cases) {
        // The fill value makes stray writes visible when the call fails.
        std::vector<uint8_t> out(c.capacity, 0xEE);
        uint32_t size = 0;
        int rc = mp4_avc_to_annexb(c.in.data(), uint32_t(c.in.size()), c.length_size, out.data(), c.capacity, &size);
        EXPECT_EQ(rc, c.rc);
        // On success the size is what was written, on overflow what is needed; after a bad length
        // it is not compared.
        if (rc == 0 || rc == MP4ERR_OVERFLOW) {
            EXPECT_EQ(size, c.size);
        }
        if (rc == 0) {
            EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.begin() + size), c.out);
        } else {
            EXPECT_EQ(out, std::vector<uint8_t>(c.capacity, 0xEE));  // nothing written
        }
    }
}

}  // namespace
