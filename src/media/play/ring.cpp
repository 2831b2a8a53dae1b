#include "media/play/ring.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "media/play/play_state.h"
#include "platform/kernel/clock.h"

namespace {

constexpr uint32_t kHeaderSize = sizeof(AccessUnitHeader);

// Bytes between the read and the write offset (filler included).
int32_t filled(const RingBuffer* r)
{
    if (r->write_offset >= r->read_offset)
        return r->write_offset - r->read_offset;
    return r->size - r->read_offset + r->write_offset;
}

void write_entry(RingBuffer* r, int32_t at, const AccessUnitHeader* h, const uint8_t* payload, uint32_t length)
{
    AccessUnitHeader copy = *h;
    copy.length = length;
    std::memcpy(r->base + at, &copy, kHeaderSize);
    std::memcpy(r->base + at + kHeaderSize, payload, length);
    r->write_offset = (at + static_cast<int32_t>(kHeaderSize + length)) % r->size;
}

// Finds room for n bytes, wrapping the write offset with filler when the entry must
// start at 0. A write never makes the write offset equal to the read offset, so
// equal offsets always mean an empty ring. Returns the offset or -1 when full.
int32_t make_room(RingBuffer* r, int32_t n)
{
    if (r->base == nullptr || n >= r->size)
        return -1;
    const int32_t w = r->write_offset, rd = r->read_offset;
    if (w == rd) {
        if (w + n <= r->size)
            return (w + n == r->size && rd == 0) ? -1 : w;
        std::memset(r->base + w, 0xFF, r->size - w);
        r->write_offset = r->read_offset = 0;  // empty: both restart at 0
        return 0;
    }
    if (w > rd) {
        if (w + n < r->size || (w + n == r->size && rd != 0))
            return w;
        if (rd > n) {
            if (w < r->size)
                std::memset(r->base + w, 0xFF, r->size - w);
            r->write_offset = 0;
            return 0;
        }
        return -1;
    }
    return w + n < rd ? w : -1;
}

int put_locked(const AccessUnitHeader* header, const uint8_t* payload, uint32_t length, RingBuffer* r)
{
    if (r->overflow)
        return -1;
    const int32_t at = make_room(r, static_cast<int32_t>(kHeaderSize + length));
    if (at < 0) {
        r->overflow = 1;
        return -1;
    }
    write_entry(r, at, header, payload, length);
    return 0;
}

bool tag_matches(const RingBuffer* r, int32_t at, const char* prefix, int n)
{
    for (int i = 0; i < n; ++i)
        if (r->base[(at + i) % r->size] != static_cast<uint8_t>(prefix[i]))
            return false;
    return true;
}

uint32_t get_locked(AccessUnitHeader* out, uint8_t* payload, RingBuffer* r, const char* prefix, int prefix_len,
                    bool copy_payload, bool take)
{
    if (r->base == nullptr || r->size <= 0)
        return 0;
    if (r->read_offset >= r->size || r->read_offset < 0)
        r->read_offset = 0;
    if (r->read_offset == r->write_offset)
        return 0;
    if (r->base[r->read_offset] == 0xFF) {
        r->read_offset = 0;
        if (r->read_offset == r->write_offset)
            return 0;
    }
    const int32_t avail = filled(r);
    if (r->read_offset + static_cast<int32_t>(kHeaderSize) > r->size || avail < static_cast<int32_t>(kHeaderSize))
        return 0;
    AccessUnitHeader h;
    std::memcpy(&h, r->base + r->read_offset, kHeaderSize);
    const bool sane = h.length >= 1 && h.length <= kRingMaxGet &&
                      r->read_offset + static_cast<int64_t>(kHeaderSize) + h.length <= static_cast<int64_t>(r->size);
    if (sane) {
        // Only whole entries inside the filled part are handed out.
        if (avail < static_cast<int32_t>(kHeaderSize + h.length))
            return 0;
        if (out)
            *out = h;
        if (copy_payload)
            std::memcpy(payload, r->base + r->read_offset + kHeaderSize, h.length);
        if (take) {
            r->read_offset = (r->read_offset + static_cast<int32_t>(kHeaderSize + h.length)) % r->size;
            r->overflow = 0;
        }
        return h.length;
    }
    if (!take)
        return 0;
    // A damaged entry: step over its header, then resynchronise on the next tag.
    int32_t steps = avail;
    int32_t at = r->read_offset;
    int32_t skip = static_cast<int32_t>(kHeaderSize);
    while (steps > 0 && skip > 0) {
        at = (at + 1) % r->size;
        --steps;
        --skip;
    }
    while (steps > 0 && !tag_matches(r, at, prefix, prefix_len)) {
        at = (at + 1) % r->size;
        --steps;
    }
    r->read_offset = at;
    r->overflow = 0;
    return 0;
}

}  // namespace

plat::Seam<MediaRings>& media_rings_seam()
{
    static MediaRings standin{};
    static plat::Seam<MediaRings> seam("media_rings", standin);
    return seam;
}

namespace {

// Bumped by ring_wake_waiters (under the ring mutex): every wait for an entry ends.
uint64_t g_wakes = 0;

// Which of the stored signals a ring's waiters wait on: the engine's four rings, then
// one for any other.
int signal_index(const RingBuffer* ring)
{
    const RingBuffer* const engine_rings[4] = {&media_rings().video, &media_rings().audio, &media_rings().rec,
                                               &media_rings().mpa};
    for (int i = 0; i < 4; ++i)
        if (ring == engine_rings[i])
            return i;
    return 4;
}

// This thread's hold of the wakes (RingWakeHold), and the signals held back under it.
thread_local int t_holds = 0;
thread_local unsigned t_held = 0;

// Tells the waiters of a ring that it got an entry, or notes it for the end of the hold.
void signal_stored(const RingBuffer* ring)
{
    const int i = signal_index(ring);
    if (t_holds > 0)
        t_held |= 1u << i;
    else
        g_runtime.store.ring_stored[i].notify_all();
}

void signal_held()
{
    const unsigned held = t_held;
    t_held = 0;
    for (int i = 0; i < 5; ++i)
        if (held & (1u << i))
            g_runtime.store.ring_stored[i].notify_all();
}

}  // namespace

void ring_lock_create() {}
void ring_lock_close() {}

void ring_init(RingBuffer* ring, uint8_t* storage, int32_t size)
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    *ring = RingBuffer{storage, size, 0, 0, 0};
}

void ring_reset_av()
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    media_rings().video = RingBuffer{g_runtime.store.video_storage, kRingVideoSize, 0, 0, 0};
    media_rings().audio = RingBuffer{g_runtime.store.audio_storage, kRingAudioSize, 0, 0, 0};
    g_runtime.store.drop_until_key = false;
}

void ring_reset_rec()
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    media_rings().rec = RingBuffer{g_runtime.store.rec_storage, kRingRecSize, 0, 0, 0};
}

int ring_put(const AccessUnitHeader* header, const uint8_t* payload, uint32_t length, RingBuffer* ring)
{
    if (length < 1 || length > kRingMaxPut)
        return -1;
    {
        std::lock_guard lock(g_runtime.store.ring_mutex);
        if (put_locked(header, payload, length, ring) != 0)
            return 0;
    }
    signal_stored(ring);
    return 0;
}

int ring_put_keyed(const AccessUnitHeader* header, const uint8_t* payload, uint32_t length, RingBuffer* ring)
{
    {
        std::lock_guard lock(g_runtime.store.ring_mutex);
        if (length < 1 || length > kRingMaxPut) {
            // A unit that cannot be stored is a loss like any other: the units after
            // it refer to it.
            g_runtime.store.drop_until_key = true;
            return 1;
        }
        // After a loss nothing is stored until a key unit: the units in between refer
        // to pictures the decoder never saw.
        if (g_runtime.store.drop_until_key && header->tag[3] != '1')
            return 0;
        g_runtime.store.drop_until_key = put_locked(header, payload, length, ring) != 0;
        if (g_runtime.store.drop_until_key)
            return 0;
    }
    signal_stored(ring);
    return 0;
}

void ring_clear_key_wait()
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    g_runtime.store.drop_until_key = false;
}

uint32_t ring_get_video(AccessUnitHeader* h, uint8_t* p, RingBuffer* ring)
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    return get_locked(h, p, ring, "HDV", 3, true, true);
}

uint32_t ring_get_audio(AccessUnitHeader* h, uint8_t* p, RingBuffer* ring)
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    return get_locked(h, p, ring, "HDA", 3, true, true);
}

uint32_t ring_get_rec(AccessUnitHeader* h, uint8_t* p, RingBuffer* ring)
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    return get_locked(h, p, ring, "HD", 2, true, true);
}

uint32_t ring_peek_header(AccessUnitHeader* h, RingBuffer* ring)
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    return get_locked(h, nullptr, ring, "HD", 2, false, false);
}

bool ring_wait_entry(RingBuffer* ring, uint32_t timeout_ms)
{
    AccessUnitHeader h;
    plat::Clock& clock = plat::current_clock();
    if (clock.is_virtual() && !clock.is_driven()) {
        // A virtual clock that moves when its threads sleep: the wait stays a short sleep.
        plat::sleep_ms(std::min<uint32_t>(timeout_ms, 10));
        return ring_peek_header(&h, ring) != 0;
    }
    std::unique_lock lock(g_runtime.store.ring_mutex);
    const uint64_t seen = g_wakes;
    return plat::wait_on_clock(lock, g_runtime.store.ring_stored[signal_index(ring)], timeout_ms, [&] {
               return get_locked(&h, nullptr, ring, "HD", 2, false, false) != 0 || g_wakes != seen;
           }) &&
           get_locked(&h, nullptr, ring, "HD", 2, false, false) != 0;
}

void ring_wake_waiters()
{
    {
        std::lock_guard lock(g_runtime.store.ring_mutex);
        ++g_wakes;
    }
    for (std::condition_variable& cv : g_runtime.store.ring_stored)
        cv.notify_all();
}

RingWakeHold::RingWakeHold() { ++t_holds; }

RingWakeHold::~RingWakeHold()
{
    if (--t_holds == 0)
        signal_held();
}

void RingWakeHold::wake_now() { signal_held(); }

uint32_t ring_skip_entry(RingBuffer* ring)
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    AccessUnitHeader h;
    const uint32_t n = get_locked(&h, nullptr, ring, "HD", 2, false, false);
    if (n == 0)
        return 0;
    return get_locked(&h, nullptr, ring, "HD", 2, false, true);
}

void ring_clear(RingBuffer* ring)
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    ring->write_offset = ring->read_offset = 0;
}

int ring_fill_percent(RingBuffer* r)
{
    std::lock_guard lock(g_runtime.store.ring_mutex);
    if (r->base == nullptr || r->size <= 0)
        return 0;
    if (r->read_offset >= r->size)
        r->read_offset = 0;
    if (r->read_offset == r->write_offset)
        return r->overflow ? 100 : 0;
    if (r->base[r->read_offset] == 0xFF)
        r->read_offset = 0;
    return static_cast<int>(static_cast<int64_t>(filled(r)) * 100 / r->size);
}
