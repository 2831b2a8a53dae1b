// Elementary-stream rings: boundary cases and a randomised run against a model.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <deque>
#include <random>
#include <thread>
#include <vector>

#include "media/play/ring.h"

namespace {

AccessUnitHeader hdr(const char* tag, uint32_t time = 0)
{
    AccessUnitHeader h{};
    std::memcpy(h.tag, tag, 4);
    h.time_ms = time;
    return h;
}

struct TestRing {
    explicit TestRing(int32_t size) : storage(size, 0xAA) { ring_init(&ring, storage.data(), size); }
    std::vector<uint8_t> storage;
    RingBuffer ring;
};

std::vector<uint8_t> bytes(uint32_t n, uint8_t seed)
{
    std::vector<uint8_t> v(n);
    for (uint32_t i = 0; i < n; ++i)
        v[i] = static_cast<uint8_t>(seed + i * 7);
    return v;
}

uint32_t get(RingBuffer* r, AccessUnitHeader* h, std::vector<uint8_t>* out)
{
    out->assign(kRingGetBufferSize, 0);
    const uint32_t n = ring_get_audio(h, out->data(), r);
    out->resize(n);
    return n;
}

TEST(Ring, PutLengthBounds)
{
    TestRing t(4096);
    auto h = hdr("HDA1");
    auto p = bytes(kRingMaxPut + 1, 1);
    EXPECT_EQ(ring_put(&h, p.data(), 0, &t.ring), -1);
    EXPECT_EQ(ring_put(&h, p.data(), kRingMaxPut + 1, &t.ring), -1);
    EXPECT_EQ(ring_put_keyed(&h, p.data(), 0, &t.ring), 1);
    ring_clear_key_wait();
    EXPECT_EQ(t.ring.write_offset, 0);
    EXPECT_EQ(t.ring.overflow, 0);
}

TEST(Ring, BoundaryCases)
{
    // Ring of 100 bytes; entry sizes include the 12-byte header.
    struct Case {
        const char* name;
        int32_t w, r;
        uint32_t payload;
        bool stored;
        int32_t at;  // where the entry lands when stored
    };
    const Case cases[] = {
        {"empty, fits", 10, 10, 20, true, 10},
        {"empty, wraps to 0", 90, 90, 20, true, 0},
        {"W>R, ends exactly at the end", 60, 10, 28, true, 60},
        {"W>R, ends at the end with R at 0 would look empty", 60, 0, 28, false, 0},
        {"W>R, wraps when R leaves room", 80, 50, 20, true, 0},
        {"W>R, wrap would end exactly at R", 80, 32, 20, false, 0},
        {"W<R, ends before R", 10, 50, 20, true, 10},
        {"W<R, ends exactly at R", 10, 42, 20, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestRing t(100);
        t.ring.write_offset = c.w;
        t.ring.read_offset = c.r;
        auto h = hdr("HDA1", 5);
        auto p = bytes(c.payload, 3);
        EXPECT_EQ(ring_put(&h, p.data(), c.payload, &t.ring), 0);
        EXPECT_EQ(t.ring.overflow, c.stored ? 0 : 1);
        if (c.stored) {
            EXPECT_EQ(std::memcmp(t.storage.data() + c.at, "HDA1", 4), 0);
            EXPECT_EQ(t.ring.write_offset, (c.at + 12 + static_cast<int32_t>(c.payload)) % 100);
            EXPECT_NE(t.ring.write_offset, t.ring.read_offset);
        }
    }
}

TEST(Ring, OverflowDropsUntilAGetThenResumes)
{
    TestRing t(100);
    auto h = hdr("HDA1", 1);
    auto p = bytes(40, 9);
    ASSERT_EQ(ring_put(&h, p.data(), 40, &t.ring), 0);  // 52 bytes
    ASSERT_EQ(ring_put(&h, p.data(), 40, &t.ring), 0);  // no room: dropped
    EXPECT_EQ(t.ring.overflow, 1);
    auto small = bytes(4, 1);
    ring_put(&h, small.data(), 4, &t.ring);  // dropped while overflowed
    AccessUnitHeader out;
    std::vector<uint8_t> got;
    EXPECT_EQ(get(&t.ring, &out, &got), 40u);
    EXPECT_EQ(got, p);
    EXPECT_EQ(t.ring.overflow, 0);
    EXPECT_EQ(get(&t.ring, &out, &got), 0u);  // the dropped ones never arrive
}

TEST(Ring, FillerWrapsTheReader)
{
    TestRing t(100);
    auto h = hdr("HDA1");
    auto a = bytes(60, 1), b = bytes(20, 2);
    ring_put(&h, a.data(), 60, &t.ring);  // 0..72
    AccessUnitHeader out;
    std::vector<uint8_t> got;
    ASSERT_EQ(get(&t.ring, &out, &got), 60u);
    ring_put(&h, b.data(), 20, &t.ring);  // 72 + 32 > 100: filler, lands at 0
    EXPECT_EQ(t.storage[72], 0xFF);
    ASSERT_EQ(get(&t.ring, &out, &got), 20u);
    EXPECT_EQ(got, b);
    EXPECT_EQ(ring_fill_percent(&t.ring), 0);
}

TEST(Ring, DamagedEntryResynchronisesOnTheNextTag)
{
    TestRing t(200);
    auto h = hdr("HDA1", 7);
    auto p = bytes(10, 5);
    ring_put(&h, p.data(), 10, &t.ring);
    ring_put(&h, p.data(), 10, &t.ring);
    uint32_t zero = 0;
    std::memcpy(t.storage.data() + 8, &zero, 4);  // first entry's length 0
    AccessUnitHeader out;
    std::vector<uint8_t> got;
    EXPECT_EQ(get(&t.ring, &out, &got), 0u);
    EXPECT_EQ(t.ring.read_offset, 22);
    EXPECT_EQ(get(&t.ring, &out, &got), 10u);
    EXPECT_EQ(get(&t.ring, &out, &got), 0u);
}

TEST(Ring, EntryLongerThanTheFilledPartIsNotHandedOut)
{
    TestRing t(200);
    auto h = hdr("HDA1");
    auto p = bytes(10, 5);
    ring_put(&h, p.data(), 10, &t.ring);
    uint32_t big = 100;  // claims more than was written
    std::memcpy(t.storage.data() + 8, &big, 4);
    t.ring.overflow = 1;  // even an overflowed ring must not read past W
    AccessUnitHeader out;
    std::vector<uint8_t> got;
    EXPECT_EQ(get(&t.ring, &out, &got), 0u);
    EXPECT_EQ(t.ring.read_offset, 0);
    EXPECT_EQ(ring_skip_entry(&t.ring), 0u);
}

TEST(Ring, ClearedOverflowedRingIsEmptyNotFull)
{
    TestRing t(100);
    auto h = hdr("HDA1");
    auto p = bytes(80, 1);
    ring_put(&h, p.data(), 80, &t.ring);
    ring_put(&h, p.data(), 80, &t.ring);
    ASSERT_EQ(t.ring.overflow, 1);
    ring_clear(&t.ring);
    AccessUnitHeader out;
    std::vector<uint8_t> got;
    EXPECT_EQ(get(&t.ring, &out, &got), 0u);
    EXPECT_EQ(ring_fill_percent(&t.ring), 100);
}

TEST(Ring, PeekAndSkip)
{
    TestRing t(200);
    auto h = hdr("HDV1", 33);
    auto p = bytes(15, 5);
    EXPECT_EQ(ring_peek_header(&h, &t.ring), 0u);
    ring_put(&h, p.data(), 15, &t.ring);
    AccessUnitHeader out{};
    EXPECT_EQ(ring_peek_header(&out, &t.ring), 15u);
    EXPECT_EQ(out.time_ms, 33u);
    EXPECT_EQ(std::memcmp(out.tag, "HDV1", 4), 0);
    EXPECT_EQ(ring_fill_percent(&t.ring), 13);
    EXPECT_EQ(ring_skip_entry(&t.ring), 15u);
    EXPECT_EQ(ring_peek_header(&out, &t.ring), 0u);
}

TEST(Ring, KeyedPutDropsUntilAKeyUnitFindsRoom)
{
    TestRing t(100);
    ring_clear_key_wait();
    auto key = hdr("HDV1"), delta = hdr("HDV0");
    auto p = bytes(40, 1);
    ring_put_keyed(&key, p.data(), 40, &t.ring);    // stored
    ring_put_keyed(&delta, p.data(), 40, &t.ring);  // no room: loss
    std::vector<uint8_t> got(kRingGetBufferSize);
    AccessUnitHeader out;
    ASSERT_EQ(ring_get_video(&out, got.data(), &t.ring), 40u);
    ring_put_keyed(&delta, p.data(), 10, &t.ring);  // room now, but not a key unit
    EXPECT_EQ(ring_peek_header(&out, &t.ring), 0u);
    ring_put_keyed(&key, p.data(), 10, &t.ring);
    ring_put_keyed(&delta, p.data(), 10, &t.ring);
    ASSERT_EQ(ring_get_video(&out, got.data(), &t.ring), 10u);
    EXPECT_EQ(out.tag[3], '1');
    ASSERT_EQ(ring_get_video(&out, got.data(), &t.ring), 10u);
    EXPECT_EQ(out.tag[3], '0');
    // A key unit too large to store is a loss too.
    auto huge = bytes(kRingMaxPut + 1, 1);
    EXPECT_EQ(ring_put_keyed(&key, huge.data(), kRingMaxPut + 1, &t.ring), 1);
    ring_put_keyed(&delta, p.data(), 10, &t.ring);
    EXPECT_EQ(ring_peek_header(&out, &t.ring), 0u);
    ring_clear_key_wait();
}

// The model: a queue of entries and the ring's offsets, following the placement
// rules (entries never straddle the end; a write never makes W equal R).
struct Model {
    int32_t size, w = 0, r = 0;
    bool overflow = false;
    std::deque<std::pair<int32_t, std::vector<uint8_t>>> entries;  // start offset, payload

    void put(const std::vector<uint8_t>& p)
    {
        if (overflow)
            return;
        const int32_t n = 12 + static_cast<int32_t>(p.size());
        int32_t at = -1;
        if (entries.empty()) {
            w = r;
            if (w + n <= size && !(w + n == size && r == 0)) {
                at = w;
            } else {
                w = r = 0;
                at = 0;
            }
        } else if (w > r) {
            if (w + n < size || (w + n == size && r != 0)) {
                at = w;
            } else if (r > n) {
                at = 0;
            }
        } else if (w + n < r) {
            at = w;
        }
        if (at < 0) {
            overflow = true;
            return;
        }
        entries.emplace_back(at, p);
        w = (at + n) % size;
    }
    bool get(std::vector<uint8_t>* out)
    {
        if (entries.empty())
            return false;
        *out = entries.front().second;
        r = (entries.front().first + 12 + static_cast<int32_t>(out->size())) % size;
        entries.pop_front();
        overflow = false;
        return true;
    }
};

// A waiting consumer is woken by the put itself, not by the end of its wait: the wait
// here (20 minutes) is longer than ctest lets the test run, so a put that wakes no one
// fails it by its time-out. Waits on an empty ring end empty-handed, and a ring that
// already holds an entry does not wait.
TEST(Ring, WaitEndsWhenAnEntryIsStored)
{
    TestRing t(4096);
    auto h = hdr("HDA1");
    auto p = bytes(40, 3);
    EXPECT_FALSE(ring_wait_entry(&t.ring, 1));
    bool woken = false;
    std::thread consumer([&] { woken = ring_wait_entry(&t.ring, 20 * 60 * 1000); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_EQ(ring_put(&h, p.data(), 40, &t.ring), 0);
    consumer.join();
    EXPECT_TRUE(woken);
    EXPECT_TRUE(ring_wait_entry(&t.ring, 60000));
    AccessUnitHeader got;
    std::vector<uint8_t> out;
    EXPECT_EQ(get(&t.ring, &got, &out), 40u);
    EXPECT_FALSE(ring_wait_entry(&t.ring, 1));
}

// A thread waiting for its next unit is told to look at its state again (a stop): the
// wait ends at once, empty-handed, however long its bound.
TEST(Ring, WakingTheWaitersEndsAWaitWithoutAnEntry)
{
    TestRing t(4096);
    std::atomic<int> woken{-1};
    std::thread consumer([&] { woken = ring_wait_entry(&t.ring, 20 * 60 * 1000) ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // A wake given before the wait began does not end it: keep waking until it ends.
    for (int i = 0; i < 5000 && woken.load() < 0; ++i) {
        ring_wake_waiters();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    consumer.join();
    EXPECT_EQ(woken.load(), 0);
}

// A producer holding the wakes stores several units and its waiting consumer wakes
// once, at the end of the hold, to find them all (the units are put a while apart, so
// that a consumer woken by the first would find it alone). A put of another thread is
// not held: it wakes the consumer at once.
TEST(Ring, HeldWakesWakeTheConsumerOnceForAllTheUnits)
{
    TestRing t(4096);
    auto h = hdr("HDA1");
    auto p = bytes(40, 3);
    std::vector<uint32_t> found;  // units the consumer found at each wake
    std::atomic<uint32_t> taken{0};
    auto consume = [&](uint32_t total) {
        while (taken.load() < total) {
            if (!ring_wait_entry(&t.ring, 20 * 60 * 1000))
                continue;
            AccessUnitHeader got;
            std::vector<uint8_t> out;
            uint32_t n = 0;
            while (get(&t.ring, &got, &out) != 0)
                ++n;
            found.push_back(n);
            taken += n;
        }
    };
    {
        std::thread consumer(consume, 3);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        {
            RingWakeHold hold;
            for (int i = 0; i < 3; ++i) {
                ASSERT_EQ(ring_put(&h, p.data(), 40, &t.ring), 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(30));
            }
        }
        consumer.join();
        EXPECT_EQ(found, std::vector<uint32_t>{3});
    }
    // wake_now wakes for what was stored so far and the hold goes on.
    found.clear();
    taken = 0;
    {
        RingWakeHold hold;
        std::thread consumer(consume, 2);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_EQ(ring_put(&h, p.data(), 40, &t.ring), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        hold.wake_now();
        while (taken.load() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // Another thread's put wakes the consumer while this one still holds.
        std::thread([&] { ASSERT_EQ(ring_put(&h, p.data(), 40, &t.ring), 0); }).join();
        consumer.join();
        EXPECT_EQ(found, (std::vector<uint32_t>{1, 1}));
    }
}

TEST(Ring, RandomisedAgainstModel)
{
    for (int32_t size : {97, 256, 1000}) {
        SCOPED_TRACE(size);
        TestRing t(size);
        Model m{size, 0, 0, false, {}};
        std::mt19937 rng(static_cast<uint32_t>(size));
        auto h = hdr("HDA1");
        std::vector<uint8_t> got(kRingGetBufferSize);
        for (int step = 0; step < 20000; ++step) {
            if (rng() % 2) {
                const uint32_t len = 1 + rng() % static_cast<uint32_t>(size / 2);
                auto p = bytes(len, static_cast<uint8_t>(step));
                ring_put(&h, p.data(), len, &t.ring);
                m.put(p);
            } else {
                AccessUnitHeader out;
                const uint32_t n = ring_get_audio(&out, got.data(), &t.ring);
                std::vector<uint8_t> want;
                const bool has = m.get(&want);
                ASSERT_EQ(n, has ? want.size() : 0u) << "step " << step;
                if (has) {
                    ASSERT_EQ(std::vector<uint8_t>(got.begin(), got.begin() + n), want) << "step " << step;
                }
            }
            ASSERT_EQ(t.ring.overflow != 0, m.overflow) << "step " << step;
            ASSERT_EQ(t.ring.write_offset, m.w) << "step " << step;
        }
    }
}

}  // namespace
