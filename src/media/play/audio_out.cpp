#include "media/play/audio_out.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "media/audio/aac/aacdec.h"
#include "media/audio/mpa/mpa.h"
#include "media/play/av_clock.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "media/play/output_internal.h"
#include "media/play/pacing.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "media/play/stream_notice.h"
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
// How much sound a service plays silent while its pictures are awaited.
constexpr uint32_t kSoundWithoutPictureMs = 3000;
// Frames a unit that follows flowing sound may be staged before its play time.
constexpr uint32_t kAudioEarlyFrames = 7;

struct StagingBuffer {
    uint8_t data[kStagingBytes];
    uint32_t length;
    uint32_t time_ms;
};

// One play of the AAC path. The thread that plays owns it; the device's callback
// reaches it through the device's instance value. A thread given up on keeps its own
// play to the end, so it never writes into its successor's.
struct AacPlay {
    std::mutex lock;  // the device and decoder handles (thread, close, volume)
    aac::AacDecoder* decoder = nullptr;
    // Live MPEG audio (broadcasts of other kinds) is played by the same path with
    // this decoder in place of the AAC one.
    MpaDecoder* mpa = nullptr;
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
    // Held by the thread from measuring the device's queue for a sound that starts after
    // it until that sound is staged, and by the callback while it chooses between staged
    // sound and silence: a silence queued in between would put the sound a whole buffer
    // after the place measured for it. (Taken before queue_lock.)
    std::mutex place_lock;
    uint64_t sound_end_us = 0;  // when the last staged sound handed over has played
    uint32_t bytes_per_second = 1;
    uint8_t pcm[kPcmBytes];
    uint8_t gap_and_pcm[kPcmBytes + kStagingCount / 2 * kStagingBytes];
    // The thread holds a unit it took from the ring and has not staged yet.
    std::atomic<bool> unit_in_hand{false};
};

struct MpaPlay;

// The audio output of the run: the play of each output thread, published while it
// runs for the device's volume, the stored-file player's questions and the clean-up
// of a stopper that gives the thread up.
struct AudioOutput {
    std::mutex lock;  // the two published plays
    std::shared_ptr<AacPlay> aac;
    std::shared_ptr<MpaPlay> mpa;
    // Set by the stored-file player once it has put its last unit: what the rings and
    // the decoders still hold is then played out.
    std::atomic<int> input_end{0};
};

AudioOutput& audio_output()
{
    static AudioOutput* o = new AudioOutput;  // outlives any thread still ending at exit
    return *o;
}

std::shared_ptr<AacPlay> published_aac()
{
    AudioOutput& o = audio_output();
    std::lock_guard g(o.lock);
    return o.aac;
}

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
void device_write(AacPlay& a, plat::WaveOut* device, plat::WaveHeader* header, bool sound)
{
    {
        std::lock_guard g(a.queue_lock);
        const uint64_t now = plat::clock_now_ms() * 1000;
        a.queue_end_us = std::max(a.queue_end_us, now) +
                         uint64_t(header->buffer_length) * 1000000 / std::max<uint32_t>(a.bytes_per_second, 1);
        if (sound)
            a.sound_end_us = a.queue_end_us;
    }
    plat::wave_out_write(device, header);
}

// True while staged sound handed to the device has not all played: what is staged
// next follows it without a break.
bool device_holds_sound(AacPlay& a)
{
    std::lock_guard g(a.queue_lock);
    return plat::clock_now_ms() * 1000 < a.sound_end_us;
}

// How long (ms) until what the device holds has played.
uint32_t device_ahead_ms(AacPlay& a)
{
    std::lock_guard g(a.queue_lock);
    const uint64_t now = plat::clock_now_ms() * 1000;
    return a.queue_end_us > now ? uint32_t((a.queue_end_us - now) / 1000) : 0;
}

void queue_silence(AacPlay& a, plat::WaveOut* device, plat::WaveHeader* header, uint32_t length)
{
    std::memset(header->data, 0, length);
    header->buffer_length = length;
    device_write(a, device, header, false);
}

void wave_volume_setter(uint32_t lr_volume)
{
    const std::shared_ptr<AacPlay> a = published_aac();
    if (a == nullptr)
        return;
    std::lock_guard g(a->lock);
    if (plat::WaveOut* d = a->device.load())
        plat::wave_out_set_volume(d, lr_volume);
}

// Sleeps ms, ended early by a stop; false when the thread should end. (A change of the
// media's state, and a stop asked of this thread, end the sleep: it is one wait.)
bool sleep_checked(uint32_t ms)
{
    const uint64_t due = plat::clock_now_ms() + ms;
    for (uint64_t now = plat::clock_now_ms(); now < due; now = plat::clock_now_ms()) {
        media_sleep(uint32_t(due - now));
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

// An MPEG audio frame (layer bits not 0, which ADTS has) rather than an ADTS one.
bool is_mpa_unit(const uint8_t* unit, uint32_t length)
{
    return length >= 4 && unit[0] == 0xFF && (unit[1] & 0xE0) == 0xE0 && (unit[1] & 0x06) != 0;
}

// The MPEG audio decoder from the first unit, probed over three copies of it.
bool open_mpa_decoder(AacPlay& a, const uint8_t* unit, uint32_t length)
{
    std::vector<uint8_t> probe(size_t(length) * 3);
    for (int i = 0; i < 3; ++i)
        std::memcpy(probe.data() + size_t(i) * length, unit, length);
    MpaStreamInfo info{};
    MediaStream* s = stream_open_memory(probe.data(), uint32_t(probe.size()));
    const bool probed = s != nullptr && mpa_probe(s, &info, 10) == 0;
    if (s != nullptr)
        stream_close(s);
    MpaDecoder* d = probed && info.rate != 0 ? mpa_create(&info, nullptr) : nullptr;
    if (d == nullptr)
        return false;
    std::lock_guard g(a.lock);
    a.mpa = d;
    a.rate = info.rate;
    a.channels = info.channels == 1 ? 1 : 2;
    const uint32_t samples = info.layer == 1 ? 384 : (info.layer == 3 && info.version != 0) ? 576 : 1152;
    a.frame_ms = std::max<uint32_t>(1, samples * 1000 / info.rate);
    return true;
}

// Opens the decoder from the first unit: rate, channels and frame duration.
bool open_decoder(AacPlay& a, const uint8_t* unit, uint32_t length)
{
    if (is_mpa_unit(unit, length))
        return open_mpa_decoder(a, unit, length);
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
    std::lock_guard g(a.lock);
    a.decoder = d;
    a.rate = static_cast<uint32_t>(info.sample_rate);
    a.channels = static_cast<uint32_t>(aac::aacdec_output_channels(d));
    // The probe's duration over one unit is that of the raw data blocks it holds:
    // the frame (the pacing's step) is one block. Anything else is derived from the
    // rate (1024 samples a frame).
    a.frame_ms = info.duration / adts_blocks(unit, length);
    if (a.frame_ms == 0 || a.frame_ms > 200)
        a.frame_ms = a.rate > 0 ? 1024000 / a.rate : kAdtsFrameMs;
    return true;
}

bool open_device(AacPlay& a, uint32_t channels, uint32_t rate)
{
    a.chunk = channels == 2 ? kStagingBytes : kStagingBytes / 2;
    plat::wave_out_message(nullptr, 0x433, 0xC5D3, 0x1004);
    plat::WaveOutOptions options;
    options.real_time = output_audio_real_time();
    plat::WaveOut* d = nullptr;
    const plat::WaveFormat format = plat::pcm16_format(static_cast<uint16_t>(channels), rate);
    if (plat::wave_out_open(&d, plat::kWaveMapper, format, audio_wave_callback, reinterpret_cast<uintptr_t>(&a),
                            std::move(options)) != plat::kMmOk)
        return false;
    // Silent until the program's volume takes over at the first sound. Without a program
    // (a tool, or the output on its own) there is no volume to take: the device plays
    // at its own, full one.
    if (output_screen_seam().connected())
        plat::wave_out_set_volume(d, 0);
    plat::wave_out_message(d, 0x400, 11, 0);
    for (int i = 0; i < kHeaderCount; ++i) {
        plat::WaveHeader& h = a.headers[i];
        h = plat::WaveHeader{};
        h.data = a.header_slots[i];
        h.buffer_length = a.chunk;
        std::memset(h.data, 0, a.chunk);
        plat::wave_out_prepare_header(d, &h);
    }
    {
        std::lock_guard g(a.lock);
        a.device.store(d);
    }
    sys_set_wave_volume_setter(wave_volume_setter);
    {
        std::lock_guard g(a.queue_lock);
        a.queue_end_us = a.sound_end_us = 0;
        a.bytes_per_second = format.avg_bytes_per_sec;
    }
    for (int i = 0; i < kHeaderCount; ++i)
        device_write(a, d, &a.headers[i], false);
    return true;
}

// Stages one unit's PCM in chunks; false when the thread should end. Live, a full
// staging that stays full for a frame drops the rest of the unit's sound (and sets
// `dropped`); with keep_staged the thread waits until the callback has played a
// buffer.
bool stage_pcm(AacPlay& a, const uint8_t* pcm, uint32_t length, uint32_t time_ms, uint32_t frame_ms, bool* dropped)
{
    uint32_t offset = 0;
    while (offset < length) {
        const uint32_t n = std::min(length - offset, a.chunk);
        const uint32_t w = a.write_index.load(std::memory_order_relaxed);
        const uint32_t next = (w + 1) % kStagingCount;
        if (next == a.read_index.load(std::memory_order_acquire)) {
            const plat::Handle ev = a.event.load();
            plat::reset_event(ev);
            a.waiting.store(true);
            if (plat::wait(ev, std::max<uint32_t>(frame_ms, 1)) != plat::kWaitObject0) {
                a.waiting.store(false);
                if (should_end())
                    return false;
                if (a.keep_staged.load())
                    continue;
                *dropped = true;
                return true;  // the rest of this unit's sound is dropped
            }
            if (should_end())
                return false;
            continue;
        }
        StagingBuffer& b = a.staging[w];
        std::memcpy(b.data, pcm + offset, n);
        b.length = n;
        b.time_ms = time_ms;
        a.write_index.store(next, std::memory_order_release);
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

void audio_wave_callback(plat::WaveOut* device, uint32_t message, uintptr_t instance, plat::WaveHeader* header,
                         uintptr_t)
{
    AacPlay* const play = reinterpret_cast<AacPlay*>(instance);
    if (message != plat::kWomDone || header == nullptr || play == nullptr || play->device.load() != device)
        return;
    AacPlay& a = *play;
    if (media_state() == MEDIA_STOPPING)
        return;
    if (a.waiting.load() && !a.keep_staged.load()) {
        // The thread waits for room: hand the staged sound back and wake it.
        plat::set_event(a.event.load());
        a.waiting.store(false);
        a.read_index.store(a.write_index.load(std::memory_order_acquire), std::memory_order_release);
        queue_silence(a, device, header, a.chunk);
        return;
    }
    std::lock_guard placing(a.place_lock);
    const uint32_t r = a.read_index.load(std::memory_order_relaxed);
    if (r != a.write_index.load(std::memory_order_acquire)) {
        const StagingBuffer& b = a.staging[r];
        const uint32_t n = std::min(b.length, kHeaderSlot);
        if (sound_audible())
            std::memcpy(header->data, b.data, n);
        else
            std::memset(header->data, 0, n);
        header->buffer_length = n;
        output_report_timing(false, b.time_ms);
        a.read_index.store((r + 1) % kStagingCount, std::memory_order_release);
        device_write(a, device, header, true);
        // A stored file's thread waiting for room has it now.
        if (a.keep_staged.load() && a.waiting.exchange(false))
            plat::set_event(a.event.load());
        return;
    }
    queue_silence(a, device, header, a.chunk);
}

void audio_close(uint32_t mode)
{
    const auto end_lock = media_thread_exit_lock();
    if (media_thread_given_up())
        return;  // the decoder, the device and the slot are the successor's
    sys_set_wave_volume_setter(nullptr);
    std::shared_ptr<AacPlay> a;
    {
        AudioOutput& o = audio_output();
        std::lock_guard g(o.lock);
        a = std::move(o.aac);
    }
    if (a != nullptr) {
        plat::WaveOut* d;
        {
            std::lock_guard g(a->lock);
            if (mode == 0 && a->decoder != nullptr) {
                aac::aacdec_destroy(a->decoder);
                a->decoder = nullptr;
            }
            if (a->mpa != nullptr) {
                mpa_destroy(a->mpa);
                a->mpa = nullptr;
            }
            d = a->device.exchange(nullptr);
        }
        if (d != nullptr) {
            plat::wave_out_pause(d);
            for (auto& h : a->headers)
                plat::wave_out_unprepare_header(d, &h);
            plat::wave_out_close(d);
        }
        if (const plat::Handle ev = a->event.exchange(0))
            plat::close_handle(ev);
        a->waiting.store(false);
        a->unit_in_hand.store(false);
    }
    media_thread_wait_close(&media_control().audio_thread);
}

uint32_t audio_play_thread(void* arg)
{
    const uint32_t mode = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)) >> 8;
    // This thread's play, published for the volume, the player and a stopper.
    const auto own = std::make_shared<AacPlay>();
    AacPlay& a = *own;
    {
        // A thread given up on before it got here publishes nothing: by now the
        // published play may be its successor's.
        const auto end_lock = media_thread_exit_lock();
        if (media_thread_given_up())
            return 0;
        AudioOutput& o = audio_output();
        std::lock_guard g(o.lock);
        o.aac = own;
    }
    AccessUnitHeader unit_header{};
    uint32_t length = 0;
    // The unit in hand is the thread's own: one given up on and its successor never share it.
    std::vector<uint8_t> unit_buffer(kRingGetBufferSize);
    uint8_t* const unit = unit_buffer.data();
    // 1. The first unit, taken at the first of the thread's 20 ms steps that finds it
    // stored: the thread sleeps until the demultiplexer's put (or a change of the
    // media's state) and then to that step, rather than waking at every step to look.
    constexpr uint32_t kFirstLookMs = 20;
    const uint64_t first_look = plat::clock_now_ms();
    while ((length = ring_get_audio(&unit_header, unit, &media_rings().audio)) == 0) {
        if (should_end()) {
            audio_close(mode);
            return 0;
        }
        ring_wait_entry(&media_rings().audio, kUnitWaitMs);
        const uint64_t now = plat::clock_now_ms();
        plat::sleep_ms(uint32_t(first_look + ((now - first_look) / kFirstLookMs + 1) * kFirstLookMs - now));
    }
    // 2. The decoder, from that unit.
    uint32_t channels = 2, rate = 48000;
    if (mode == 0) {
        if (!open_decoder(a, unit, length)) {
            audio_close(mode);
            return 2;
        }
        channels = a.channels;
        rate = a.rate;
    } else {
        if (stream_params().audio.sample_rate != 0)
            rate = stream_params().audio.sample_rate;
        if (stream_params().audio.channel_config == 1)
            channels = 1;
        a.frame_ms = rate > 0 ? 1024000 / rate : kAdtsFrameMs;
    }
    // 3. The event (the staging starts empty).
    a.event.store(plat::create_event(plat::EventReset::Auto, false));
    // 4. The device.
    if (!open_device(a, channels, rate)) {
        audio_close(mode);
        return 2;
    }
    OutputScreen& screen = output_screen();
    OutputRecorder& recorder = output_recorder();
    const bool test_rx = media_input().test_reception();
    const uint32_t frame_ms = a.frame_ms;
    uint32_t units = 0;
    uint32_t prev_play = 0;
    bool first_sound = false;
    bool volume_applied = false;
    // Sound played while no picture shows (see the volume below).
    uint32_t sound_without_picture_ms = 0;
    // Set once the play's first sound is staged: see the clock hold below.
    bool sound_placed = false;
    bool have_unit = true;  // the first unit is played as well
    // 5. Play.
    while (!should_end()) {
        a.unit_in_hand.store(false);
        if (media_state() == MEDIA_PAUSED) {
            media_sleep(kPausedWaitMs);
            continue;
        }
        if (!have_unit) {
            a.unit_in_hand.store(true);
            length = ring_get_audio(&unit_header, unit, &media_rings().audio);
            if (length == 0) {
                a.unit_in_hand.store(false);
                // Until the demultiplexer stores the next unit.
                ring_wait_entry(&media_rings().audio, kUnitWaitMs);
                continue;
            }
        }
        have_unit = false;
        const bool stored_file = recorder.playback_active();
        const uint32_t lead = screen.bluetooth_audio() ? kAudioLeadFramesBluetooth : kAudioLeadFrames;
        // A unit whose sound will follow silence (nothing staged and no sound left in
        // the device: the start, or after the sound ran dry) is taken a whole lead
        // early: the silence put before it then places it where its picture is shown.
        // The units after it keep that lead, so that their sound follows on.
        const bool follows_silence = a.write_index.load() == a.read_index.load() && !device_holds_sound(a);
        if (follows_silence && !test_rx && av_clock_started())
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
        // Live, a unit due within a frame is staged at once with the one before it: the
        // staging keeps its order and plays on, and the thread wakes once for two units.
        // Once the sound flows at the program's volume, a unit that follows staged sound
        // is staged up to kAudioEarlyFrames early: what it follows places it, so it is
        // heard where it would have been, and the thread wakes once for several units.
        // (The first sound after silence keeps its time: its silence is measured then.)
        const uint32_t early_ms = stored_file || test_rx             ? 0
                                  : volume_applied && !follows_silence ? kAudioEarlyFrames * frame_ms
                                                                     : frame_ms;
        if (d.wait_ms > early_ms && !sleep_checked(d.wait_ms))
            break;
        if (recorder.record_state() != 0)
            ring_put(&unit_header, unit, length, &media_rings().rec);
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
                aac::AacIo io_out{a.pcm, kPcmBytes, 0};
                uint32_t frames = 0;
                int result = aac::kAacDecodeFailed;
                {
                    std::lock_guard g(a.lock);
                    if (a.decoder != nullptr) {
                        result = aac::aacdec_decode_frame(a.decoder, &io_in, &io_out, &frames);
                    } else if (a.mpa != nullptr) {
                        // One frame a unit: its sound, and the rest of it (output full)
                        // on the next call.
                        MpaIoBuffer min{unit + offset, length - offset, 0};
                        MpaIoBuffer mout{a.pcm, kMpaBufferBytes, 0};
                        const int r = mpa_decode_frame(a.mpa, &min, &mout);
                        io_in.used = min.used;
                        io_out.used = r == MPA_NO_MEMORY ? 0 : mout.used;
                        result = r == MPA_PENDING     ? aac::kAacDecodeOutputFull
                                 : r == MPA_NO_MEMORY ? aac::kAacDecodeFailed
                                                      : aac::kAacDecodeOk;
                    }
                }
                offset += static_cast<uint32_t>(std::min<size_t>(io_in.used, length - offset));
                const uint8_t* pcm = a.pcm;
                uint32_t pcm_length = static_cast<uint32_t>(io_out.used);
                // Only the unit's first sound can start after the device's queue.
                const bool starts_sound = call == 0 && follows_silence;
                // (The staging is empty here: the buffers below never wait for room.)
                std::unique_lock placing(a.place_lock, std::defer_lock);
                if (pcm_length > 0 && starts_sound)
                    placing.lock();
                // Sound that starts after the device's queue rather than after staged
                // sound is put where its picture is shown.
                if (pcm_length > 0 && !test_rx && av_clock_started() && starts_sound) {
                    const uint32_t block = channels * 2;
                    const uint32_t max_gap = kStagingCount / 2 * a.chunk * 1000 / (rate * block);
                    const uint32_t gap_ms = audio_start_gap_ms(av_clock_now(), device_ahead_ms(a), unit_header.time_ms,
                                                               video_frame_period(mode), max_gap);
                    const uint32_t gap = uint32_t(uint64_t(gap_ms) * rate / 1000) * block;
                    if (gap > 0 && gap + pcm_length <= sizeof a.gap_and_pcm) {
                        std::memset(a.gap_and_pcm, 0, gap);
                        std::memcpy(a.gap_and_pcm + gap, a.pcm, pcm_length);
                        pcm = a.gap_and_pcm;
                        pcm_length += gap;
                    }
                }
                // A stored file's sound that would be heard after its picture holds the
                // clock back instead, so that the pictures wait for it: no sound is lost
                // to catch up (the staging is kept; see keep_staged). Live, the first
                // sound of a play does the same: a gap cannot take lateness back, and
                // without the hold the sound would stay behind its pictures for as long
                // as it flows. Live sound that resumes after the staging ran dry keeps
                // the clock (the pictures already run on it).
                if (pcm_length > 0 && (stored_file || !sound_placed) && !test_rx && av_clock_started() &&
                    starts_sound) {
                    const AudioClockHold h = audio_start_hold(av_clock_now(), device_ahead_ms(a), unit_header.time_ms,
                                                              video_frame_period(mode));
                    if (h.hold)
                        av_clock_start_held(h.base_ms, h.hold_ms);
                }
                if (pcm_length > 0)
                    sound_placed = true;
                a.keep_staged.store(stored_file || test_rx);
                if (!dropped && !stage_pcm(a, pcm, pcm_length, unit_header.time_ms, frame_ms, &dropped)) {
                    ended = true;
                    break;
                }
                if (placing.owns_lock())
                    placing.unlock();
                // Output full: more of the unit (or of its sound) is to come.
                if (result != aac::kAacDecodeOutputFull &&
                    (result != aac::kAacDecodeOk || offset >= length || io_in.used == 0))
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
            const uint8_t tracks = media_input().tracks();
            if (!stored_file && !(tracks & kMediaVideo) && (tracks & kMediaAudio))
                broadcast_post_event(EventTarget::MainWindow, DMBEVT_PLAYBACK_STARTED, 0);
        }
        // The sound takes the program's volume once the service is playing; a service whose
        // pictures cannot be shown never gets there, and is heard from the notice on. Nor
        // does one whose pictures never come (a television service without video, a video
        // stream announced but not sent, or not decoded): its sound is heard after a while.
        sound_without_picture_ms += frame_ms;
        if (!volume_applied && output_screen_seam().connected() &&
            (media_state() == MEDIA_PLAYING || stream_notice_set() ||
             sound_without_picture_ms >= kSoundWithoutPictureMs)) {
            volume_applied = true;
            sys_set_volume(sys_get_volume());
        }
    }
    // 6.
    a.unit_in_hand.store(false);
    audio_close(mode);
    return 0;
}

// ---- MPEG audio of stored files ----

namespace {

constexpr int kMpaHeaderCount = 16;
constexpr uint32_t kMpaHeaderSlot = 4672;
constexpr int kMpaStagingCount = 32;

// One play of the MPEG audio path, owned like the AAC path's by its thread.
struct MpaPlay {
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

std::shared_ptr<MpaPlay> published_mpa()
{
    AudioOutput& o = audio_output();
    std::lock_guard g(o.lock);
    return o.mpa;
}

// The volume of the MPEG audio device follows the program's volume and mute, as the
// AAC device's does: the device opens silent and takes the level at the first sound.
void mpa_volume_setter(uint32_t lr_volume)
{
    const std::shared_ptr<MpaPlay> m = published_mpa();
    if (m == nullptr)
        return;
    std::lock_guard g(m->lock);
    if (plat::WaveOut* d = m->device.load())
        plat::wave_out_set_volume(d, lr_volume);
}

// Stages one frame's PCM, waiting a while for room; false when it had to be dropped.
bool mpa_stage(MpaPlay& m, const uint8_t* pcm, uint32_t length)
{
    for (int tries = 0; tries < 100 && !should_end(); ++tries) {
        const uint32_t w = m.write_index.load(std::memory_order_relaxed);
        if ((w + 1) % kMpaStagingCount != m.read_index.load(std::memory_order_acquire)) {
            std::memcpy(m.staging[w], pcm, length);
            m.staging_length[w].store(length, std::memory_order_release);
            m.write_index.store((w + 1) % kMpaStagingCount, std::memory_order_release);
            output_count(OutputCounter::AudioPlayed);
            return true;
        }
        plat::sleep_ms(5);
    }
    return false;
}

// At the end of the input the decoder still holds the last frames (it decodes a
// frame once the next one is behind it): decoding with no more input gives them out.
void mpa_flush(MpaPlay& m)
{
    for (int i = 0; i < 8 && !should_end(); ++i) {
        MpaIoBuffer in{nullptr, 0, 0};
        MpaIoBuffer out{m.pcm, kMpaBufferBytes, 0};
        int r;
        {
            std::lock_guard g(m.lock);
            if (m.decoder == nullptr)
                break;
            r = mpa_decode_frame(m.decoder, &in, &out);
        }
        if (r == MPA_NO_MEMORY || out.used == 0)
            break;
        mpa_stage(m, m.pcm, out.used);
    }
    m.flushed.store(true);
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
uint32_t mpa_next_frame(MpaPlay& m, AccessUnitHeader* header)
{
    for (;;) {
        const uint32_t n = ring_get_audio(header, m.frame, &media_rings().mpa);
        if (n == 0) {
            if (should_end())
                return 0;
            if (audio_output().input_end.load() && !m.flushed.load())
                mpa_flush(m);
            plat::sleep_ms(10);
            continue;
        }
        m.flushed.store(false);
        if (mpa_frame_ok(m.frame, n))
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

void audio_mpa_wave_callback(plat::WaveOut* device, uint32_t message, uintptr_t instance, plat::WaveHeader* header,
                             uintptr_t)
{
    MpaPlay* const play = reinterpret_cast<MpaPlay*>(instance);
    if (message != plat::kWomDone || header == nullptr || play == nullptr || play->device.load() != device)
        return;
    MpaPlay& m = *play;
    if (media_state() == MEDIA_STOPPING)
        return;
    const ptrdiff_t slot = header - m.headers;
    const bool tracked = slot >= 0 && slot < kMpaHeaderCount;
    if (tracked && m.header_sound[slot].exchange(false))
        m.sound_in_device.fetch_sub(1);
    const uint32_t r = m.read_index.load(std::memory_order_relaxed);
    const uint32_t length = m.staging_length[r].load(std::memory_order_acquire);
    // Staged frames are those from the read index up to the write index: an empty
    // ring (read == write) holds nothing to play, whatever length its slot kept.
    if (r != m.write_index.load(std::memory_order_acquire) && length != 0) {
        const uint32_t n = std::min(length, kMpaBufferBytes);
        if (sound_audible())
            std::memcpy(header->data, m.staging[r], n);
        else
            std::memset(header->data, 0, n);
        header->buffer_length = n;
        if (tracked) {
            m.header_sound[slot].store(true);
            m.sound_in_device.fetch_add(1);
        }
        m.read_index.store((r + 1) % kMpaStagingCount, std::memory_order_release);
    } else {
        std::memcpy(header->data, m.silence, kMpaBufferBytes);
        header->buffer_length = kMpaBufferBytes;
    }
    plat::wave_out_write(device, header);
}

namespace {

// Opens the device of a play and queues its headers with silence; 0, or -1.
int mpa_open(MpaPlay& m, uint32_t buffer_bytes, uint32_t channels, uint32_t rate)
{
    buffer_bytes = std::min(buffer_bytes, kMpaBufferBytes);
    plat::WaveOutOptions options;
    options.real_time = output_audio_real_time();
    plat::WaveOut* d = nullptr;
    const plat::WaveFormat format = plat::pcm16_format(static_cast<uint16_t>(channels), rate);
    if (plat::wave_out_open(&d, plat::kWaveMapper, format, audio_mpa_wave_callback, reinterpret_cast<uintptr_t>(&m),
                            std::move(options)) != plat::kMmOk)
        return -1;
    if (output_screen_seam().connected())
        plat::wave_out_set_volume(d, 0);
    plat::wave_out_message(d, 0x400, 11, 0);
    for (auto& l : m.staging_length)
        l.store(0);
    for (auto& f : m.header_sound)
        f.store(false);
    m.sound_in_device.store(0);
    m.write_index.store(0);
    m.read_index.store(0);
    std::memset(m.silence, 0, sizeof m.silence);
    m.buffer_bytes = buffer_bytes;
    for (int i = 0; i < kMpaHeaderCount; ++i) {
        plat::WaveHeader& h = m.headers[i];
        h = plat::WaveHeader{};
        h.data = m.header_slots[i];
        h.buffer_length = buffer_bytes;
        std::memset(h.data, 0, buffer_bytes);
        plat::wave_out_prepare_header(d, &h);
    }
    {
        std::lock_guard g(m.lock);
        m.device.store(d);
    }
    for (auto& h : m.headers)
        plat::wave_out_write(d, &h);
    return 0;
}

}  // namespace

void audio_mpa_close()
{
    const auto end_lock = media_thread_exit_lock();
    if (media_thread_given_up())
        return;  // the decoder, the device and the slot are the successor's
    sys_set_wave_volume_setter(nullptr);
    std::shared_ptr<MpaPlay> m;
    {
        AudioOutput& o = audio_output();
        std::lock_guard g(o.lock);
        m = std::move(o.mpa);
    }
    if (m != nullptr) {
        plat::WaveOut* d;
        {
            std::lock_guard g(m->lock);
            if (m->decoder != nullptr) {
                mpa_destroy(m->decoder);
                m->decoder = nullptr;
            }
            d = m->device.exchange(nullptr);
        }
        if (d != nullptr) {
            plat::wave_out_pause(d);
            for (auto& h : m->headers)
                plat::wave_out_unprepare_header(d, &h);
            plat::wave_out_close(d);
        }
    }
    media_thread_wait_close(&media_control().mpa_thread);
}

uint32_t audio_mpa_play_thread(void*)
{
    // This thread's play, published for the player and a stopper.
    const auto own = std::make_shared<MpaPlay>();
    MpaPlay& m = *own;
    {
        const auto end_lock = media_thread_exit_lock();
        if (media_thread_given_up())
            return 0;
        AudioOutput& o = audio_output();
        std::lock_guard g(o.lock);
        o.mpa = own;
    }
    AccessUnitHeader header{};
    // 1. The first acceptable frame.
    uint32_t length = mpa_next_frame(m, &header);
    if (length == 0) {
        audio_mpa_close();
        return 0;
    }
    // 2. The decoder, probed over three copies of the frame.
    for (int i = 0; i < 3; ++i)
        std::memcpy(m.probe + size_t(i) * length, m.frame, length);
    MpaStreamInfo info{};
    MediaStream* s = stream_open_memory(m.probe, 3 * length);
    const bool probed = s != nullptr && mpa_probe(s, &info, 10) == 0;
    if (s != nullptr)
        stream_close(s);
    MpaDecoder* decoder = probed ? mpa_create(&info, nullptr) : nullptr;
    if (decoder == nullptr) {
        audio_mpa_close();
        return static_cast<uint32_t>(-1);
    }
    {
        std::lock_guard g(m.lock);
        m.decoder = decoder;
    }
    // 3. The device, at the rate the probe found (the stream's own).
    uint8_t fields[12];
    audio_mpa_header_split(m.frame, fields);
    if (mpa_open(m, kMpaBufferBytes, fields[7] == 3 ? 1 : 2, info.rate) != 0) {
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
            ring_put(&header, m.frame, length, &media_rings().rec);
        if (!started) {
            started = true;
            broadcast_post_event(EventTarget::MainWindow, DMBEVT_PLAYBACK_STARTED, 0);
            if (output_screen_seam().connected()) {
                sys_set_wave_volume_setter(mpa_volume_setter);
                sys_set_volume(sys_get_volume());
            }
        }
        MpaIoBuffer in{m.frame, length, 0};
        MpaIoBuffer out{m.pcm, kMpaBufferBytes, 0};
        int r;
        {
            std::lock_guard g(m.lock);
            r = m.decoder != nullptr ? mpa_decode_frame(m.decoder, &in, &out) : MPA_NO_MEMORY;
        }
        if (r != MPA_NO_MEMORY && out.used > 0)
            mpa_stage(m, m.pcm, out.used);
        length = mpa_next_frame(m, &header);
        if (length == 0)
            break;
    }
    // 5.
    audio_mpa_close();
    return 0;
}

void audio_set_input_end(int ended) { audio_output().input_end.store(ended ? 1 : 0); }

int audio_played_out()
{
    // The AAC path: nothing in the ring, in hand, staged, or in the device.
    // A thread that has not published its play yet is starting: nothing is out.
    if (std::atomic_ref<plat::Handle>(media_control().audio_thread).load() != 0) {
        const std::shared_ptr<AacPlay> a = published_aac();
        if (a == nullptr)
            return 0;
        AccessUnitHeader h{};
        if (ring_peek_header(&h, &media_rings().audio) != 0 || a->unit_in_hand.load() ||
            a->write_index.load() != a->read_index.load() || (a->device.load() != nullptr && device_holds_sound(*a)))
            return 0;
    }
    // The MPEG audio path: the decoder emptied after the ring, nothing staged, and
    // every header with sound given back by the device.
    if (std::atomic_ref<plat::Handle>(media_control().mpa_thread).load() != 0) {
        const std::shared_ptr<MpaPlay> m = published_mpa();
        if (m == nullptr)
            return 0;
        bool decoding;
        {
            std::lock_guard g(m->lock);
            decoding = m->decoder != nullptr;
        }
        AccessUnitHeader h{};
        if (ring_peek_header(&h, &media_rings().mpa) != 0 || (decoding && !m->flushed.load()) ||
            m->write_index.load() != m->read_index.load() || m->sound_in_device.load() != 0)
            return 0;
    }
    return 1;
}
