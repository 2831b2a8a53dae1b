#include "platform/audio/waveout.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/kernel/clock.h"

namespace plat {

WaveFormat pcm16_format(uint16_t channels, uint32_t rate)
{
    WaveFormat f;
    f.format_tag = kWaveFormatPcm;
    f.channels = channels;
    f.samples_per_sec = rate;
    f.bits_per_sample = 16;
    f.block_align = uint16_t(channels * 2);
    f.avg_bytes_per_sec = rate * channels * 2u;
    return f;
}

namespace {

struct WaveDriver {
    std::mutex global_mutex;
    AudioSinkFactory factory;
    std::vector<WaveMessage> messages;
    std::atomic<uint32_t> num_devs{1};
};
// The process's one wave driver: the sound threads and the program open devices on it.
WaveDriver g_driver;

bool valid_format(const WaveFormat& f)
{
    return f.format_tag == kWaveFormatPcm && (f.channels == 1 || f.channels == 2) && f.bits_per_sample == 16 &&
           f.samples_per_sec >= 1000 && f.samples_per_sec <= 192000 && f.block_align == f.channels * 2 &&
           f.avg_bytes_per_sec == f.samples_per_sec * f.block_align;
}

}  // namespace

void set_audio_sink_factory(AudioSinkFactory factory)
{
    std::lock_guard lock(g_driver.global_mutex);
    g_driver.factory = std::move(factory);
}

struct WaveOut {
    WaveFormat format;
    WaveCallback callback = nullptr;
    uintptr_t instance = 0;
    std::unique_ptr<AudioSink> sink;
    bool real_time = false;

    std::mutex mutex;
    std::condition_variable cv;
    std::deque<WaveHeader*> queue;
    bool paused = false;
    bool stopping = false;
    bool ended = false;  // run() has returned
    uint32_t volume = 0xFFFFFFFFu;
    std::thread thread;
    std::vector<uint8_t> scaled;  // the bytes of the header playing, at the volume

    void run();
};

void wave_apply_volume_plain(const uint8_t* in, uint8_t* out, size_t size, uint32_t volume, uint16_t channels)
{
    // 16-bit little-endian samples; the low word scales the left channel (and a mono
    // stream), the high word the right one.
    const uint32_t gain[2] = {volume & 0xFFFFu, channels == 2 ? volume >> 16 : volume & 0xFFFFu};
    const size_t samples = size / 2;
    for (size_t i = 0; i < samples; ++i) {
        const int32_t v = int16_t(uint16_t(in[2 * i] | (in[2 * i + 1] << 8)));
        const int32_t g = int32_t(gain[i % 2]);
        const int32_t scaled = int32_t((int64_t(v) * g) / 0xFFFF);
        out[2 * i] = uint8_t(scaled & 0xFF);
        out[2 * i + 1] = uint8_t((scaled >> 8) & 0xFF);
    }
    if (size % 2)
        out[size - 1] = 0;
}

#if defined(__SSE2__)
// Every sound buffer played: eight samples at a time. The magnitude times the gain
// (at most 32768 * 65535, within 32 bits) over 0xFFFF is (a + (a >> 16) + 1) >> 16 for
// every such a, and the sign goes back on after: the plain routine's rounding toward
// zero. The samples after the last whole eight (and an odd byte) go the plain way.
void wave_apply_volume(const uint8_t* in, uint8_t* out, size_t size, uint32_t volume, uint16_t channels)
{
    const uint32_t left = volume & 0xFFFFu, right = channels == 2 ? volume >> 16 : left;
    const __m128i gain = _mm_set1_epi32(int32_t(left | right << 16));
    const __m128i one = _mm_set1_epi32(1);
    const size_t whole = size / 16 * 16;
    for (size_t i = 0; i < whole; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
        const __m128i negative = _mm_srai_epi16(v, 15);
        // |v| as unsigned 16 bits (-32768 gives 32768).
        const __m128i magnitude = _mm_sub_epi16(_mm_xor_si128(v, negative), negative);
        const __m128i lo = _mm_mullo_epi16(magnitude, gain), hi = _mm_mulhi_epu16(magnitude, gain);
        __m128i a0 = _mm_unpacklo_epi16(lo, hi), a1 = _mm_unpackhi_epi16(lo, hi);
        a0 = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(a0, _mm_srli_epi32(a0, 16)), one), 16);
        a1 = _mm_srli_epi32(_mm_add_epi32(_mm_add_epi32(a1, _mm_srli_epi32(a1, 16)), one), 16);
        // The sign back on, in 32 bits, so that -32768 packs without saturating.
        const __m128i n0 = _mm_unpacklo_epi16(negative, negative), n1 = _mm_unpackhi_epi16(negative, negative);
        a0 = _mm_sub_epi32(_mm_xor_si128(a0, n0), n0);
        a1 = _mm_sub_epi32(_mm_xor_si128(a1, n1), n1);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + i), _mm_packs_epi32(a0, a1));
    }
    // The rest starts on a left sample: 16 bytes hold whole frames of either layout.
    wave_apply_volume_plain(in + whole, out + whole, size - whole, volume, channels);
}
#else
void wave_apply_volume(const uint8_t* in, uint8_t* out, size_t size, uint32_t volume, uint16_t channels)
{
    wave_apply_volume_plain(in, out, size, volume, channels);
}
#endif

void WaveOut::run()
{
    // Pacing follows the kernel clock, so that a device under a virtual clock plays
    // in virtual time.
    const uint64_t start = clock_now_ms();
    uint64_t played = 0;  // bytes, for real-time pacing
    // The headers at the head of the queue whose bytes the sink has taken and that are
    // not reported yet, in order: a sink with room takes the next one first.
    std::vector<WaveHeader*> taken;
    std::unique_lock lock(mutex);
    // True while the queue still starts with the headers taken (no reset meanwhile).
    auto still_taken = [&] {
        if (queue.size() < taken.size())
            return false;
        for (size_t i = 0; i < taken.size(); ++i)
            if (queue[i] != taken[i])
                return false;
        return true;
    };
    for (;;) {
        wait_on_clock(lock, cv, 0xFFFFFFFFu, [&] { return stopping || (!paused && queue.size() > taken.size()); });
        if (stopping)
            return;
        WaveHeader* h = queue[taken.size()];
        // The header stays in the queue while its bytes play, so a reset or close from
        // another thread still finds it.
        // The device's volume applies to what every sink is given, as a speaker would
        // play it: full volume passes the bytes unchanged.
        const uint32_t vol = volume;
        const uint8_t* bytes = h->data;
        if (vol != 0xFFFFFFFFu && h->buffer_length) {
            scaled.resize(h->buffer_length);
            wave_apply_volume(h->data, scaled.data(), h->buffer_length, vol, format.channels);
            bytes = scaled.data();
        }
        lock.unlock();
        sink->write(bytes, h->buffer_length);
        lock.lock();
        if (real_time && !sink->paces_itself()) {
            played += h->buffer_length;
            // The bytes so far have played at this ms (rounded up: never early).
            const uint64_t rate = format.avg_bytes_per_sec;
            const uint64_t due = start + (played * 1000 + rate - 1) / rate;
            const uint64_t now = clock_now_ms();
            if (due > now)
                wait_on_clock(lock, cv, uint32_t(due - now), [&] { return stopping; });
            if (stopping)
                return;
        }
        taken.push_back(h);
        if (!still_taken()) {
            taken.clear();  // reset meanwhile: the headers taken were returned with the rest
            continue;
        }
        if (!stopping && !paused && queue.size() > taken.size() && sink->has_room())
            continue;
        for (WaveHeader* done : taken) {
            if (queue.empty() || queue.front() != done)
                break;  // reset by a callback: returned with the rest
            queue.pop_front();
            done->flags = (done->flags & ~kWhdrInQueue) | kWhdrDone;
            lock.unlock();
            // No lock held: the callback may write the header again.
            if (callback)
                callback(this, kWomDone, instance, done, 0);
            lock.lock();
        }
        taken.clear();
    }
}

MmResult wave_out_open(WaveOut** device, uint32_t device_id, const WaveFormat& format, WaveCallback callback,
                       uintptr_t instance, WaveOutOptions options)
{
    if (!device)
        return kMmInvalidParam;
    *device = nullptr;
    if (device_id != kWaveMapper && device_id != 0)
        return kMmBadDeviceId;
    if (!valid_format(format))
        return kWaveErrBadFormat;
    std::unique_ptr<AudioSink> sink = std::move(options.sink);
    if (!sink) {
        std::lock_guard lock(g_driver.global_mutex);
        if (g_driver.factory)
            sink = g_driver.factory();
    }
    if (!sink)
        sink = make_null_sink();
    if (!sink->open(format))
        return kMmError;
    auto* d = new WaveOut;
    d->format = format;
    d->callback = callback;
    d->instance = instance;
    d->sink = std::move(sink);
    d->real_time = options.real_time;
    if (callback)
        callback(d, kWomOpen, instance, nullptr, 0);
    const CountedThread clock = clock_counted_thread();
    try {
        d->thread = std::thread([d, clock] {
            ClockThread counted(clock);
            d->run();
            std::lock_guard lock(d->mutex);
            clock_thread_exit();  // before the closer may go on
            d->ended = true;
            d->cv.notify_all();
        });
    } catch (...) {
        // The thread never runs: its place on the clock is given back, or the clock
        // would wait for it at its end.
        if (clock.clock)
            clock.clock->cancel_thread(clock.ticket);
        throw;
    }
    *device = d;
    return kMmOk;
}

MmResult wave_out_prepare_header(WaveOut* d, WaveHeader* h)
{
    if (!d)
        return kMmInvalidHandle;
    if (!h || (!h->data && h->buffer_length))
        return kMmInvalidParam;
    std::lock_guard lock(d->mutex);
    if (h->flags & kWhdrInQueue)
        return kWaveErrStillPlaying;
    h->flags = (h->flags & ~kWhdrDone) | kWhdrPrepared;
    return kMmOk;
}

MmResult wave_out_unprepare_header(WaveOut* d, WaveHeader* h)
{
    if (!d)
        return kMmInvalidHandle;
    if (!h)
        return kMmInvalidParam;
    std::lock_guard lock(d->mutex);
    if (h->flags & kWhdrInQueue)
        return kWaveErrStillPlaying;
    h->flags &= ~kWhdrPrepared;
    return kMmOk;
}

MmResult wave_out_write(WaveOut* d, WaveHeader* h)
{
    if (!d)
        return kMmInvalidHandle;
    if (!h)
        return kMmInvalidParam;
    bool was_empty = false;
    {
        std::lock_guard lock(d->mutex);
        if (!(h->flags & kWhdrPrepared))
            return kWaveErrUnprepared;
        if (h->flags & kWhdrInQueue)
            return kWaveErrStillPlaying;
        if (d->stopping)
            return kMmError;
        h->flags = (h->flags & ~kWhdrDone) | kWhdrInQueue;
        // Only an empty queue has the device thread waiting for a buffer; otherwise it is
        // playing or pacing the head, and a wake-up would only put it back to sleep.
        was_empty = d->queue.empty();
        d->queue.push_back(h);
    }
    // Once the lock is let go: woken while it was held, the device thread would find it
    // taken and sleep again at once. (The caller keeps the device open meanwhile.)
    if (was_empty)
        d->cv.notify_all();
    return kMmOk;
}

MmResult wave_out_pause(WaveOut* d)
{
    if (!d)
        return kMmInvalidHandle;
    std::lock_guard lock(d->mutex);
    d->paused = true;
    return kMmOk;
}

MmResult wave_out_restart(WaveOut* d)
{
    if (!d)
        return kMmInvalidHandle;
    std::lock_guard lock(d->mutex);
    d->paused = false;
    d->cv.notify_all();
    return kMmOk;
}

MmResult wave_out_reset(WaveOut* d)
{
    if (!d)
        return kMmInvalidHandle;
    std::deque<WaveHeader*> returned;
    {
        std::lock_guard lock(d->mutex);
        returned.swap(d->queue);
        for (WaveHeader* h : returned)
            h->flags = (h->flags & ~kWhdrInQueue) | kWhdrDone;
        d->paused = false;
    }
    if (d->callback)
        for (WaveHeader* h : returned)
            d->callback(d, kWomDone, d->instance, h, 0);
    return kMmOk;
}

MmResult wave_out_set_volume(WaveOut* d, uint32_t volume)
{
    if (!d)
        return kMmInvalidHandle;
    std::lock_guard lock(d->mutex);
    d->volume = volume;
    return kMmOk;
}

MmResult wave_out_get_volume(WaveOut* d, uint32_t* volume)
{
    if (!d)
        return kMmInvalidHandle;
    if (!volume)
        return kMmInvalidParam;
    std::lock_guard lock(d->mutex);
    *volume = d->volume;
    return kMmOk;
}

MmResult wave_out_message(WaveOut* d, uint32_t message, uintptr_t p1, uintptr_t p2)
{
    std::lock_guard lock(g_driver.global_mutex);
    g_driver.messages.push_back({d != nullptr, message, p1, p2});
    return kMmOk;
}

MmResult wave_out_message_to(uint32_t device_id, uint32_t message, uintptr_t p1, uintptr_t p2)
{
    if (device_id >= wave_out_get_num_devs())
        return kMmBadDeviceId;
    std::lock_guard lock(g_driver.global_mutex);
    g_driver.messages.push_back({true, message, p1, p2, device_id});
    return kMmOk;
}

std::vector<WaveMessage> wave_out_messages()
{
    std::lock_guard lock(g_driver.global_mutex);
    return g_driver.messages;
}

void wave_out_clear_messages()
{
    std::lock_guard lock(g_driver.global_mutex);
    g_driver.messages.clear();
}

MmResult wave_out_close(WaveOut* d)
{
    if (!d)
        return kMmInvalidHandle;
    // Closing from inside the callback would have the device thread join itself.
    if (d->thread.get_id() == std::this_thread::get_id())
        return kMmError;
    // The device thread may be in the middle of a write that the sink paces: it ends
    // at once. (The wait for the thread is on the kernel clock.)
    d->sink->stop_waiting();
    {
        std::unique_lock lock(d->mutex);
        d->stopping = true;
        d->cv.notify_all();
        wait_on_clock(lock, d->cv, 0xFFFFFFFFu, [d] { return d->ended; });
    }
    d->thread.join();
    for (WaveHeader* h : d->queue)
        h->flags = (h->flags & ~kWhdrInQueue) | kWhdrDone;
    d->queue.clear();
    d->sink->close();
    if (d->callback)
        d->callback(d, kWomClose, d->instance, nullptr, 0);
    delete d;
    return kMmOk;
}

uint32_t wave_out_get_num_devs() { return g_driver.num_devs.load(); }
void wave_out_set_num_devs(uint32_t count) { g_driver.num_devs.store(count); }

}  // namespace plat
