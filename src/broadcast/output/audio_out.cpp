#include "broadcast/output/audio_out.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "broadcast/core/av_clock.h"
#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "broadcast/core/events.h"
#include "broadcast/core/media.h"
#include "broadcast/core/pes.h"
#include "broadcast/core/ring.h"
#include "broadcast/output/output.h"
#include "broadcast/output/output_internal.h"
#include "broadcast/output/pacing.h"
#include "media/audio/aac/aacdec.h"
#include "media/audio/mpa/mpa.h"
#include "media/runtime/stream.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "system/sysservices.h"

namespace {

constexpr int kHeaderCount = 3;
constexpr uint32_t kHeaderSlot = 8256;  // 8192 bytes at a 64-byte boundary inside
constexpr int kStagingCount = 12;
constexpr uint32_t kStagingBytes = 8192;
constexpr uint32_t kPcmBytes = 8192;
// Decoder calls for one unit at most: an ADTS frame holds up to four raw data
// blocks, each of which may need two calls when its sound is split over the buffer.
constexpr int kMaxDecodeCalls = 16;

struct StagingBuffer {
    uint8_t data[kStagingBytes];
    uint32_t length;
    uint32_t time_ms;
};

// The main path: one instance, static buffers.
struct AudioMain {
    std::mutex lock;  // the device and decoder handles (thread, close, volume)
    aac::AacDecoder* decoder = nullptr;
    uint32_t frame_ms = 0;
    uint32_t rate = 0;
    uint32_t channels = 0;
    uint32_t chunk = kStagingBytes;
    std::atomic<plat::WaveOut*> device{nullptr};
    alignas(64) uint8_t header_slots[kHeaderCount][kHeaderSlot];
    plat::WaveHeader headers[kHeaderCount];
    StagingBuffer staging[kStagingCount];
    std::atomic<uint32_t> write_index{0};  // advanced by the thread
    std::atomic<uint32_t> read_index{0};   // advanced by the callback
    std::atomic<bool> waiting{false};
    // A stored file plays, or the test channel (unpaced): staged sound is never
    // handed back, the thread waits for room instead. A stored file has nothing live
    // to catch up with; the test channel's units are not paced, so a full staging
    // means a PES's units came at once (frames of several blocks give more sound
    // than the staging holds), not that the sound runs late.
    std::atomic<bool> keep_staged{false};
    std::atomic<plat::Handle> event{0};
    // When what the device holds has been played (ms on the kernel clock), from the
    // bytes written: the sound staged now starts then.
    std::mutex queue_lock;
    uint64_t queue_end_us = 0;
    uint64_t sound_end_us = 0;  // when the last staged sound handed over has played
    uint32_t bytes_per_second = 1;
    uint8_t pcm[kPcmBytes];
    uint8_t gap_and_pcm[kPcmBytes + kStagingCount / 2 * kStagingBytes];
};

AudioMain g_a;

// Set by the stored-file player once it has put its last unit: what the rings and
// the decoders still hold is then played out.
std::atomic<int> g_input_end{0};
// The AAC thread holds a unit it took from the ring and has not staged yet.
std::atomic<bool> g_a_unit_in_hand{false};

bool should_end()
{
    const uint32_t s = media_state();
    return s == MEDIA_STOPPING || s == MEDIA_SHUTDOWN || plat::thread_stop_requested();
}

bool sound_audible()
{
    OutputScreen& s = output_screen();
    return audio_may_be_heard(s.audio_route(), s.etiquette(), s.earphone(), s.bluetooth(), s.forced_mute());
}

// Writes a header, accounting its bytes to the device's queue.
void device_write(plat::WaveOut* device, plat::WaveHeader* header, bool sound)
{
    {
        std::lock_guard g(g_a.queue_lock);
        const uint64_t now = plat::clock_now_ms() * 1000;
        g_a.queue_end_us = std::max(g_a.queue_end_us, now) +
                           uint64_t(header->buffer_length) * 1000000 / std::max<uint32_t>(g_a.bytes_per_second, 1);
        if (sound)
            g_a.sound_end_us = g_a.queue_end_us;
    }
    plat::wave_out_write(device, header);
}

// True while staged sound handed to the device has not all played: what is staged
// next follows it without a break.
bool device_holds_sound()
{
    std::lock_guard g(g_a.queue_lock);
    return plat::clock_now_ms() * 1000 < g_a.sound_end_us;
}

// How long (ms) until what the device holds has played.
uint32_t device_ahead_ms()
{
    std::lock_guard g(g_a.queue_lock);
    const uint64_t now = plat::clock_now_ms() * 1000;
    return g_a.queue_end_us > now ? uint32_t((g_a.queue_end_us - now) / 1000) : 0;
}

void queue_silence(plat::WaveOut* device, plat::WaveHeader* header, uint32_t length)
{
    std::memset(header->data, 0, length);
    header->buffer_length = length;
    device_write(device, header, false);
}

void wave_volume_setter(uint32_t lr_volume)
{
    std::lock_guard g(g_a.lock);
    if (plat::WaveOut* d = g_a.device.load())
        plat::wave_out_set_volume(d, lr_volume);
}

// Sleeps ms in short steps, so that a stop is not held up; false when the thread
// should end.
bool sleep_checked(uint32_t ms)
{
    while (ms > 0) {
        const uint32_t step = std::min<uint32_t>(ms, 10);
        plat::sleep_ms(step);
        ms -= step;
        if (should_end())
            return false;
    }
    return true;
}

// Raw data blocks an ADTS frame holds (1-4); 1 for anything else.
uint32_t adts_blocks(const uint8_t* unit, uint32_t length)
{
    return length >= 7 && unit[0] == 0xFF && (unit[1] & 0xF6) == 0xF0 ? (unit[6] & 3u) + 1 : 1;
}

// Opens the decoder from the first unit: rate, channels and frame duration.
bool open_decoder(const uint8_t* unit, uint32_t length)
{
    MediaStream* s = stream_open_memory(const_cast<uint8_t*>(unit), length);
    if (s == nullptr)
        return false;
    aac::AacStreamInfo info{};
    aac::AacPce pce{};
    info.pce = &pce;
    const int r = aac::aacdec_open(1, s, &info, 1, 1);
    stream_close(s);
    if (r != 0)
        return false;
    const aac::AacOutputConfig out{0, 0};
    aac::AacDecoder* d = aac::aacdec_create(&info, &out);
    if (d == nullptr)
        return false;
    std::lock_guard g(g_a.lock);
    g_a.decoder = d;
    g_a.rate = static_cast<uint32_t>(info.sample_rate);
    g_a.channels = static_cast<uint32_t>(aac::aacdec_output_channels(d));
    // The probe's duration over one unit is that of the raw data blocks it holds:
    // the frame (the pacing's step) is one block. Anything else is derived from the
    // rate (1024 samples a frame).
    g_a.frame_ms = info.duration / adts_blocks(unit, length);
    if (g_a.frame_ms == 0 || g_a.frame_ms > 200)
        g_a.frame_ms = g_a.rate > 0 ? 1024000 / g_a.rate : kAdtsFrameMs;
    return true;
}

bool open_device(uint32_t channels, uint32_t rate)
{
    g_a.chunk = channels == 2 ? kStagingBytes : kStagingBytes / 2;
    plat::wave_out_message(nullptr, 0x433, 0xC5D3, 0x1004);
    plat::WaveOutOptions options;
    options.real_time = output_audio_real_time();
    plat::WaveOut* d = nullptr;
    const plat::WaveFormat format = plat::pcm16_format(static_cast<uint16_t>(channels), rate);
    if (plat::wave_out_open(&d, plat::kWaveMapper, format, audio_wave_callback, 0, std::move(options)) != plat::kMmOk)
        return false;
    plat::wave_out_set_volume(d, 0);
    plat::wave_out_message(d, 0x400, 11, 0);
    for (int i = 0; i < kHeaderCount; ++i) {
        plat::WaveHeader& h = g_a.headers[i];
        h = plat::WaveHeader{};
        h.data = g_a.header_slots[i];
        h.buffer_length = g_a.chunk;
        std::memset(h.data, 0, g_a.chunk);
        plat::wave_out_prepare_header(d, &h);
    }
    {
        std::lock_guard g(g_a.lock);
        g_a.device.store(d);
    }
    sys_set_wave_volume_setter(wave_volume_setter);
    {
        std::lock_guard g(g_a.queue_lock);
        g_a.queue_end_us = g_a.sound_end_us = 0;
        g_a.bytes_per_second = format.avg_bytes_per_sec;
    }
    for (int i = 0; i < kHeaderCount; ++i)
        device_write(d, &g_a.headers[i], false);
    return true;
}

// Stages one unit's PCM in chunks; false when the thread should end. Live, a full
// staging that stays full for a frame drops the rest of the unit's sound (and sets
// `dropped`); with keep_staged the thread waits until the callback has played a
// buffer.
bool stage_pcm(const uint8_t* pcm, uint32_t length, uint32_t time_ms, uint32_t frame_ms, bool* dropped)
{
    uint32_t offset = 0;
    while (offset < length) {
        const uint32_t n = std::min(length - offset, g_a.chunk);
        const uint32_t w = g_a.write_index.load(std::memory_order_relaxed);
        const uint32_t next = (w + 1) % kStagingCount;
        if (next == g_a.read_index.load(std::memory_order_acquire)) {
            const plat::Handle ev = g_a.event.load();
            plat::reset_event(ev);
            g_a.waiting.store(true);
            if (plat::wait(ev, std::max<uint32_t>(frame_ms, 1)) != plat::kWaitObject0) {
                g_a.waiting.store(false);
                if (should_end())
                    return false;
                if (g_a.keep_staged.load())
                    continue;
                *dropped = true;
                return true;  // the rest of this unit's sound is dropped
            }
            if (should_end())
                return false;
            continue;
        }
        StagingBuffer& b = g_a.staging[w];
        std::memcpy(b.data, pcm + offset, n);
        b.length = n;
        b.time_ms = time_ms;
        g_a.write_index.store(next, std::memory_order_release);
        offset += n;
        if (should_end())
            return false;
    }
    return true;
}

}  // namespace

bool audio_may_be_heard(uint32_t route, uint32_t etiquette, bool earphone, bool bluetooth, bool forced_mute)
{
    const bool route_ok = route == 0 || (route == 2 && !earphone);
    const bool etiquette_ok = etiquette == 0 || (etiquette == 1 && earphone) || (etiquette == 1 && !bluetooth);
    return route_ok && etiquette_ok && !forced_mute;
}

void audio_wave_callback(plat::WaveOut* device, uint32_t message, uintptr_t, plat::WaveHeader* header, uintptr_t)
{
    if (message != plat::kWomDone || header == nullptr || g_a.device.load() != device)
        return;
    if (media_state() == MEDIA_STOPPING)
        return;
    if (g_a.waiting.load() && !g_a.keep_staged.load()) {
        // The thread waits for room: hand the staged sound back and wake it.
        plat::set_event(g_a.event.load());
        g_a.waiting.store(false);
        g_a.read_index.store(g_a.write_index.load(std::memory_order_acquire), std::memory_order_release);
        queue_silence(device, header, g_a.chunk);
        return;
    }
    const uint32_t r = g_a.read_index.load(std::memory_order_relaxed);
    if (r != g_a.write_index.load(std::memory_order_acquire)) {
        const StagingBuffer& b = g_a.staging[r];
        const uint32_t n = std::min(b.length, kHeaderSlot);
        if (sound_audible())
            std::memcpy(header->data, b.data, n);
        else
            std::memset(header->data, 0, n);
        header->buffer_length = n;
        output_report_timing(false, b.time_ms);
        g_a.read_index.store((r + 1) % kStagingCount, std::memory_order_release);
        device_write(device, header, true);
        // A stored file's thread waiting for room has it now.
        if (g_a.keep_staged.load() && g_a.waiting.exchange(false))
            plat::set_event(g_a.event.load());
        return;
    }
    queue_silence(device, header, g_a.chunk);
}

void audio_close(uint32_t mode)
{
    const auto end_lock = media_thread_exit_lock();
    if (media_thread_given_up())
        return;  // the decoder, the device and the slot are the successor's
    sys_set_wave_volume_setter(nullptr);
    plat::WaveOut* d;
    {
        std::lock_guard g(g_a.lock);
        if (mode == 0 && g_a.decoder != nullptr) {
            aac::aacdec_destroy(g_a.decoder);
            g_a.decoder = nullptr;
        }
        d = g_a.device.exchange(nullptr);
    }
    if (d != nullptr) {
        plat::wave_out_pause(d);
        for (auto& h : g_a.headers)
            plat::wave_out_unprepare_header(d, &h);
        plat::wave_out_close(d);
    }
    if (const plat::Handle ev = g_a.event.exchange(0))
        plat::close_handle(ev);
    g_a.waiting.store(false);
    media_thread_wait_close(&g_media.audio_thread);
}

uint32_t audio_play_thread(void* arg)
{
    const uint32_t mode = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)) >> 8;
    AccessUnitHeader unit_header{};
    uint32_t length = 0;
    // The unit in hand is the thread's own: one given up on and its successor never share it.
    std::vector<uint8_t> unit_buffer(kRingGetBufferSize);
    uint8_t* const unit = unit_buffer.data();
    // 1. The first unit.
    while ((length = ring_get_audio(&unit_header, unit, &g_ring_audio)) == 0) {
        if (should_end()) {
            audio_close(mode);
            return 0;
        }
        plat::sleep_ms(20);
    }
    // 2. The decoder, from that unit.
    uint32_t channels = 2, rate = 48000;
    if (mode == 0) {
        if (!open_decoder(unit, length)) {
            audio_close(mode);
            return 2;
        }
        channels = g_a.channels;
        rate = g_a.rate;
    } else {
        if (g_audio_stream_params.sample_rate != 0)
            rate = g_audio_stream_params.sample_rate;
        if (g_audio_stream_params.channel_config == 1)
            channels = 1;
        g_a.frame_ms = rate > 0 ? 1024000 / rate : kAdtsFrameMs;
    }
    // 3. The event and empty staging.
    if (g_a.event.load() == 0)
        g_a.event.store(plat::create_event(plat::EventReset::Auto, false));
    for (auto& b : g_a.staging)
        b.length = b.time_ms = 0;
    g_a.write_index.store(0);
    g_a.read_index.store(0);
    g_a.waiting.store(false);
    g_a.keep_staged.store(false);
    // 4. The device.
    if (!open_device(channels, rate)) {
        audio_close(mode);
        return 2;
    }
    OutputScreen& screen = output_screen();
    OutputRecorder& recorder = output_recorder();
    const bool test_rx = demux_test_reception();
    const uint32_t frame_ms = g_a.frame_ms;
    uint32_t units = 0;
    uint32_t prev_play = 0;
    bool first_sound = false;
    bool volume_applied = false;
    bool have_unit = true;  // the first unit is played as well
    // 5. Play.
    while (!should_end()) {
        g_a_unit_in_hand.store(false);
        if (media_state() == MEDIA_PAUSED) {
            plat::sleep_ms(10);
            continue;
        }
        if (!have_unit) {
            g_a_unit_in_hand.store(true);
            length = ring_get_audio(&unit_header, unit, &g_ring_audio);
            if (length == 0) {
                g_a_unit_in_hand.store(false);
                plat::sleep_ms(10);
                continue;
            }
        }
        have_unit = false;
        const bool stored_file = recorder.playback_active();
        const uint32_t lead = screen.bluetooth() ? kAudioLeadFramesBluetooth : kAudioLeadFrames;
        // A unit whose sound will follow silence (nothing staged and no sound left in
        // the device: the start, or after the sound ran dry) is taken a whole lead
        // early: the silence put before it then places it where its picture is shown.
        // The units after it keep that lead, so that their sound follows on.
        const bool follows_queue = g_a.write_index.load() == g_a.read_index.load() && !device_holds_sound();
        if (follows_queue && !test_rx && av_clock_started())
            units = std::max<uint32_t>(units, 4);
        const uint32_t play = stored_file ? audio_stored_play_time(unit_header.time_ms, frame_ms, lead, units)
                                          : audio_play_time(unit_header.time_ms, frame_ms, lead, units);
        ++units;
        AudioPaceInput in;
        in.test_reception = test_rx;
        in.clock_started = av_clock_started();
        in.stored_file = stored_file;
        in.now_ms = in.clock_started ? av_clock_now() : 0;
        in.unit_ms = unit_header.time_ms;
        in.play_ms = play;
        in.prev_play_ms = prev_play;
        in.frame_ms = frame_ms;
        in.lead_frames = lead;
        const AudioPaceDecision d = audio_pace(in);
        if (d.action != AudioPaceAction::Play) {
            if (d.action == AudioPaceAction::DropRestartClock)
                av_clock_start(d.restart_clock_ms);
            output_count(OutputCounter::AudioDropped);
            continue;
        }
        if (d.wait_ms > 0 && !sleep_checked(d.wait_ms))
            break;
        if (recorder.record_state() != 0)
            ring_put(&unit_header, unit, length, &g_ring_rec);
        if (mode == 0) {
            // A unit of several raw data blocks gives more sound than the PCM buffer
            // holds: each call decodes what fits (the decoder keeps its place in the
            // unit, or the output it could not write) and the sound is staged, until
            // the unit is used up. Once staging drops sound, the rest of the unit is
            // still decoded (so that the next unit follows on) but not staged.
            uint32_t offset = 0;
            bool dropped = false, ended = false;
            for (int call = 0; call < kMaxDecodeCalls; ++call) {
                aac::AacIo io_in{unit + offset, length - offset, 0};
                aac::AacIo io_out{g_a.pcm, kPcmBytes, 0};
                uint32_t frames = 0;
                int result = aac::kAacDecodeFailed;
                {
                    std::lock_guard g(g_a.lock);
                    if (g_a.decoder != nullptr)
                        result = aac::aacdec_decode_frame(g_a.decoder, &io_in, &io_out, &frames);
                }
                offset += static_cast<uint32_t>(std::min<size_t>(io_in.used, length - offset));
                const uint8_t* pcm = g_a.pcm;
                uint32_t pcm_length = static_cast<uint32_t>(io_out.used);
                // Only the unit's first sound can start after the device's queue.
                const bool starts_sound = call == 0 && follows_queue;
                // Sound that starts after the device's queue rather than after staged
                // sound is put where its picture is shown.
                if (pcm_length > 0 && !test_rx && av_clock_started() && starts_sound) {
                    const uint32_t block = channels * 2;
                    const uint32_t max_gap = kStagingCount / 2 * g_a.chunk * 1000 / (rate * block);
                    const uint32_t gap_ms = audio_start_gap_ms(av_clock_now(), device_ahead_ms(), unit_header.time_ms,
                                                               video_frame_period(mode), max_gap);
                    const uint32_t gap = uint32_t(uint64_t(gap_ms) * rate / 1000) * block;
                    if (gap > 0 && gap + pcm_length <= sizeof g_a.gap_and_pcm) {
                        std::memset(g_a.gap_and_pcm, 0, gap);
                        std::memcpy(g_a.gap_and_pcm + gap, g_a.pcm, pcm_length);
                        pcm = g_a.gap_and_pcm;
                        pcm_length += gap;
                    }
                }
                // A stored file's sound that would be heard after its picture holds the
                // clock back instead, so that the pictures wait for it: no sound is lost
                // to catch up (the staging is kept; see keep_staged).
                if (pcm_length > 0 && stored_file && !test_rx && av_clock_started() && starts_sound) {
                    const AudioClockHold h = audio_start_hold(av_clock_now(), device_ahead_ms(),
                                                              unit_header.time_ms, video_frame_period(mode));
                    if (h.hold)
                        av_clock_start_held(h.base_ms, h.hold_ms);
                }
                g_a.keep_staged.store(stored_file || test_rx);
                if (!dropped && !stage_pcm(pcm, pcm_length, unit_header.time_ms, frame_ms, &dropped)) {
                    ended = true;
                    break;
                }
                // Output full: more of the unit (or of its sound) is to come.
                if (result != aac::kAacDecodeOutputFull && (result != aac::kAacDecodeOk || offset >= length ||
                                                            io_in.used == 0))
                    break;
                if (should_end()) {
                    ended = true;
                    break;
                }
            }
            if (ended)
                break;
            output_count(OutputCounter::AudioPlayed);
        }
        prev_play = play;
        if (!first_sound) {
            first_sound = true;
            const uint8_t flags = g_tune.mode_flags.load();
            if (!stored_file && !(flags & kTuneVideo) && (flags & kTuneAudio))
                broadcast_post_event(EventTarget::MainWindow, DMBEVT_PLAYBACK_STARTED, 0);
        }
        if (!volume_applied && media_state() == MEDIA_PLAYING) {
            volume_applied = true;
            sys_set_volume(sys_get_volume());
        }
    }
    // 6.
    g_a_unit_in_hand.store(false);
    audio_close(mode);
    return 0;
}

// ---- MPEG audio of stored files ----

namespace {

constexpr int kMpaHeaderCount = 16;
constexpr uint32_t kMpaHeaderSlot = 4672;
constexpr int kMpaStagingCount = 32;

struct AudioMpa {
    std::mutex lock;  // decoder and device handles
    MpaDecoder* decoder = nullptr;
    std::atomic<plat::WaveOut*> device{nullptr};
    uint32_t buffer_bytes = kMpaBufferBytes;
    alignas(64) uint8_t header_slots[kMpaHeaderCount][kMpaHeaderSlot];
    plat::WaveHeader headers[kMpaHeaderCount];
    uint8_t staging[kMpaStagingCount][kMpaBufferBytes];
    std::atomic<uint32_t> staging_length[kMpaStagingCount];
    std::atomic<uint32_t> write_index{0};
    std::atomic<uint32_t> read_index{0};
    uint8_t silence[kMpaBufferBytes];
    uint8_t frame[kRingGetBufferSize];
    uint8_t probe[3 * kRingGetBufferSize];
    uint8_t pcm[kMpaBufferBytes];
    // Which headers the device holds with sound (not silence), and how many.
    std::atomic<bool> header_sound[kMpaHeaderCount];
    std::atomic<int> sound_in_device{0};
    // The decoder has given out every frame it held since the input ended.
    std::atomic<bool> flushed{false};
};

AudioMpa g_m;

// Stages one frame's PCM, waiting a while for room; false when it had to be dropped.
bool mpa_stage(const uint8_t* pcm, uint32_t length)
{
    for (int tries = 0; tries < 100 && !should_end(); ++tries) {
        const uint32_t w = g_m.write_index.load(std::memory_order_relaxed);
        if ((w + 1) % kMpaStagingCount != g_m.read_index.load(std::memory_order_acquire)) {
            std::memcpy(g_m.staging[w], pcm, length);
            g_m.staging_length[w].store(length, std::memory_order_release);
            g_m.write_index.store((w + 1) % kMpaStagingCount, std::memory_order_release);
            output_count(OutputCounter::AudioPlayed);
            return true;
        }
        plat::sleep_ms(5);
    }
    return false;
}

// At the end of the input the decoder still holds the last frames (it decodes a
// frame once the next one is behind it): decoding with no more input gives them out.
void mpa_flush()
{
    for (int i = 0; i < 8 && !should_end(); ++i) {
        MpaIoBuffer in{nullptr, 0, 0};
        MpaIoBuffer out{g_m.pcm, kMpaBufferBytes, 0};
        int r;
        {
            std::lock_guard g(g_m.lock);
            if (g_m.decoder == nullptr)
                break;
            r = mpa_decode_frame(g_m.decoder, &in, &out);
        }
        if (r == MPA_NO_MEMORY || out.used == 0)
            break;
        mpa_stage(g_m.pcm, out.used);
    }
    g_m.flushed.store(true);
}

// A frame the thread accepts: a valid header, and not refused by the framing layer's
// check. That check judges Layer II frames that carry their CRCs; a frame it cannot
// judge (another layer, no CRC: files made elsewhere) is played on its header alone,
// while a damaged broadcast frame is skipped rather than decoded.
bool mpa_frame_ok(const uint8_t* frame, uint32_t length)
{
    uint8_t fields[12];
    return length >= 4 && audio_mpa_header_split(frame, fields) == 0 && fields[1] != 0 && fields[3] != 15 &&
           fields[4] != 3 && pes_mpa_frame_check(frame, length) != 0;
}

// The next acceptable frame of the MPEG audio ring; 0 when the thread should end.
uint32_t mpa_next_frame(AccessUnitHeader* header)
{
    for (;;) {
        const uint32_t n = ring_get_audio(header, g_m.frame, &g_ring_mpa);
        if (n == 0) {
            if (should_end())
                return 0;
            if (g_input_end.load() && !g_m.flushed.load())
                mpa_flush();
            plat::sleep_ms(10);
            continue;
        }
        g_m.flushed.store(false);
        if (mpa_frame_ok(g_m.frame, n))
            return n;
        if (should_end())
            return 0;
    }
}

}  // namespace

int audio_mpa_header_split(const uint8_t* h, uint8_t f[12])
{
    if (h == nullptr || f == nullptr || h[0] != 0xFF || (h[1] & 0xF0) != 0xF0)
        return -1;
    f[0] = (h[1] >> 3) & 1;   // ID
    f[1] = (h[1] >> 1) & 3;   // layer
    f[2] = h[1] & 1;          // protection_bit
    f[3] = h[2] >> 4;         // bitrate_index
    f[4] = (h[2] >> 2) & 3;   // sampling_frequency
    f[5] = (h[2] >> 1) & 1;   // padding_bit
    f[6] = h[2] & 1;          // private_bit
    f[7] = h[3] >> 6;         // mode
    f[8] = (h[3] >> 4) & 3;   // mode_extension
    f[9] = (h[3] >> 3) & 1;   // copyright
    f[10] = (h[3] >> 2) & 1;  // original
    f[11] = h[3] & 3;         // emphasis
    return 0;
}

void audio_mpa_wave_callback(plat::WaveOut* device, uint32_t message, uintptr_t, plat::WaveHeader* header, uintptr_t)
{
    if (message != plat::kWomDone || header == nullptr || g_m.device.load() != device)
        return;
    if (media_state() == MEDIA_STOPPING)
        return;
    const ptrdiff_t slot = header - g_m.headers;
    const bool tracked = slot >= 0 && slot < kMpaHeaderCount;
    if (tracked && g_m.header_sound[slot].exchange(false))
        g_m.sound_in_device.fetch_sub(1);
    const uint32_t r = g_m.read_index.load(std::memory_order_relaxed);
    const uint32_t length = g_m.staging_length[r].load(std::memory_order_acquire);
    // Staged frames are those from the read index up to the write index: an empty
    // ring (read == write) holds nothing to play, whatever length its slot kept.
    if (r != g_m.write_index.load(std::memory_order_acquire) && length != 0) {
        const uint32_t n = std::min(length, kMpaBufferBytes);
        if (sound_audible())
            std::memcpy(header->data, g_m.staging[r], n);
        else
            std::memset(header->data, 0, n);
        header->buffer_length = n;
        if (tracked) {
            g_m.header_sound[slot].store(true);
            g_m.sound_in_device.fetch_add(1);
        }
        g_m.read_index.store((r + 1) % kMpaStagingCount, std::memory_order_release);
    } else {
        std::memcpy(header->data, g_m.silence, kMpaBufferBytes);
        header->buffer_length = kMpaBufferBytes;
    }
    plat::wave_out_write(device, header);
}

int audio_mpa_open(uint32_t buffer_bytes, uint32_t channels, uint32_t rate)
{
    buffer_bytes = std::min(buffer_bytes, kMpaBufferBytes);
    plat::WaveOutOptions options;
    options.real_time = output_audio_real_time();
    plat::WaveOut* d = nullptr;
    const plat::WaveFormat format = plat::pcm16_format(static_cast<uint16_t>(channels), rate);
    if (plat::wave_out_open(&d, plat::kWaveMapper, format, audio_mpa_wave_callback, 0, std::move(options)) !=
        plat::kMmOk)
        return -1;
    plat::wave_out_set_volume(d, 0);
    plat::wave_out_message(d, 0x400, 11, 0);
    for (auto& l : g_m.staging_length)
        l.store(0);
    for (auto& f : g_m.header_sound)
        f.store(false);
    g_m.sound_in_device.store(0);
    g_m.write_index.store(0);
    g_m.read_index.store(0);
    std::memset(g_m.silence, 0, sizeof g_m.silence);
    g_m.buffer_bytes = buffer_bytes;
    for (int i = 0; i < kMpaHeaderCount; ++i) {
        plat::WaveHeader& h = g_m.headers[i];
        h = plat::WaveHeader{};
        h.data = g_m.header_slots[i];
        h.buffer_length = buffer_bytes;
        std::memset(h.data, 0, buffer_bytes);
        plat::wave_out_prepare_header(d, &h);
    }
    {
        std::lock_guard g(g_m.lock);
        g_m.device.store(d);
    }
    for (auto& h : g_m.headers)
        plat::wave_out_write(d, &h);
    return 0;
}

void audio_mpa_close()
{
    const auto end_lock = media_thread_exit_lock();
    if (media_thread_given_up())
        return;  // the decoder, the device and the slot are the successor's
    plat::WaveOut* d;
    {
        std::lock_guard g(g_m.lock);
        if (g_m.decoder != nullptr) {
            mpa_destroy(g_m.decoder);
            g_m.decoder = nullptr;
        }
        d = g_m.device.exchange(nullptr);
    }
    if (d != nullptr) {
        plat::wave_out_pause(d);
        for (auto& h : g_m.headers)
            plat::wave_out_unprepare_header(d, &h);
        plat::wave_out_close(d);
    }
    media_thread_wait_close(&g_media.mpa_thread);
}

uint32_t audio_mpa_play_thread(void*)
{
    {
        std::lock_guard g(g_m.lock);
        g_m.decoder = nullptr;
    }
    g_m.flushed.store(false);
    g_m.write_index.store(0);
    g_m.read_index.store(0);
    AccessUnitHeader header{};
    // 1. The first acceptable frame.
    uint32_t length = mpa_next_frame(&header);
    if (length == 0) {
        audio_mpa_close();
        return 0;
    }
    // 2. The decoder, probed over three copies of the frame.
    for (int i = 0; i < 3; ++i)
        std::memcpy(g_m.probe + size_t(i) * length, g_m.frame, length);
    MpaStreamInfo info{};
    MediaStream* s = stream_open_memory(g_m.probe, 3 * length);
    const bool probed = s != nullptr && mpa_probe(s, &info, 10) == 0;
    if (s != nullptr)
        stream_close(s);
    MpaDecoder* decoder = probed ? mpa_create(&info, nullptr) : nullptr;
    if (decoder == nullptr) {
        audio_mpa_close();
        return static_cast<uint32_t>(-1);
    }
    {
        std::lock_guard g(g_m.lock);
        g_m.decoder = decoder;
    }
    // 3. The device, at the rate the probe found (the stream's own).
    uint8_t fields[12];
    audio_mpa_header_split(g_m.frame, fields);
    if (audio_mpa_open(kMpaBufferBytes, fields[7] == 3 ? 1 : 2, info.rate) != 0) {
        audio_mpa_close();
        return static_cast<uint32_t>(-3);
    }
    plat::sleep_ms(200);
    OutputRecorder& recorder = output_recorder();
    bool started = false;
    // 4. Play.
    while (!should_end()) {
        if (media_state() == MEDIA_PAUSED) {
            plat::sleep_ms(10);
            continue;
        }
        if (recorder.record_state() != 0)
            ring_put(&header, g_m.frame, length, &g_ring_rec);
        if (!started) {
            started = true;
            broadcast_post_event(EventTarget::MainWindow, DMBEVT_PLAYBACK_STARTED, 0);
        }
        MpaIoBuffer in{g_m.frame, length, 0};
        MpaIoBuffer out{g_m.pcm, kMpaBufferBytes, 0};
        int r;
        {
            std::lock_guard g(g_m.lock);
            r = g_m.decoder != nullptr ? mpa_decode_frame(g_m.decoder, &in, &out) : MPA_NO_MEMORY;
        }
        if (r != MPA_NO_MEMORY && out.used > 0)
            mpa_stage(g_m.pcm, out.used);
        length = mpa_next_frame(&header);
        if (length == 0)
            break;
    }
    // 5.
    audio_mpa_close();
    return 0;
}

void audio_set_input_end(int ended) { g_input_end.store(ended ? 1 : 0); }

int audio_played_out()
{
    // The AAC path: nothing in the ring, in hand, staged, or in the device.
    if (std::atomic_ref<plat::Handle>(g_media.audio_thread).load() != 0) {
        AccessUnitHeader h{};
        if (ring_peek_header(&h, &g_ring_audio) != 0 || g_a_unit_in_hand.load() ||
            g_a.write_index.load() != g_a.read_index.load() || (g_a.device.load() != nullptr && device_holds_sound()))
            return 0;
    }
    // The MPEG audio path: the decoder emptied after the ring, nothing staged, and
    // every header with sound given back by the device.
    if (std::atomic_ref<plat::Handle>(g_media.mpa_thread).load() != 0) {
        bool decoding;
        {
            std::lock_guard g(g_m.lock);
            decoding = g_m.decoder != nullptr;
        }
        AccessUnitHeader h{};
        if (ring_peek_header(&h, &g_ring_mpa) != 0 || (decoding && !g_m.flushed.load()) ||
            g_m.write_index.load() != g_m.read_index.load() || g_m.sound_in_device.load() != 0)
            return 0;
    }
    return 1;
}
