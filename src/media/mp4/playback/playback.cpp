#include "media/mp4/playback/playback.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/audio/aac/aac_blocks.h"
#include "media/mp4/playback/playback_units.h"
#include "media/mp4/reader/mp4_header.h"
#include "media/play/av_clock.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "system/ipm.h"
#include "system/regstate.h"
#include "system/sysdevice.h"

namespace {

constexpr uint32_t kMpaRingSize = kRingAudioSize;
constexpr uint32_t kMaxSample = kRingMaxPut;  // larger units no ring takes
// How many end-of-file passes (about 110 ms each) the reader waits for the output to
// play out what it holds before it ends the playback all the same.
constexpr int kPlayOutPasses = 60;

enum class AudioForm { None, Aac, Mpeg };

// One playback: its file, tables and the reader's state. The reader thread holds its
// own reference, so a reader that playback_stop stopped waiting for never touches the
// next playback: once `stop` is set (under g_feed_mutex) it puts nothing into the
// rings, and sets neither the media state nor the clock.
struct Session {
    std::atomic<bool> stop{false};
    mp4io::Stream* file = nullptr;
    std::unique_ptr<Mp4hdrFile> hdr;
    std::atomic<bool> seek_requested{false};
    std::atomic<int> seek_amount{0};
    std::atomic<int> pause_request{0};
    std::atomic<uint32_t> paused_clock_ms{0};
    // Reader thread only.
    PlaybackCursor audio, video;
    bool has_audio = false, has_video = false;
    bool audio_remains = false, video_remains = false;
    AudioForm form = AudioForm::None;
    PlaybackAdts adts;
    aac::AacBlockFinder blocks;  // for samples of several raw data blocks
    RingBuffer* audio_ring = &media_rings().audio;
    const char* audio_tag = "HDA1";
    uint32_t last_time_ms = 0;
    std::vector<uint8_t> buffer, unit;

    ~Session() { mp4io::close(file); }
};

struct Player {
    std::mutex mutex;  // open and stop (main thread)
    std::atomic<bool> open{false};
    std::atomic<plat::Handle> thread{0};
    std::shared_ptr<Session> reader;  // the reader thread's playback, under mutex
    std::mutex current_mutex;
    std::shared_ptr<Session> current;  // the open playback, under current_mutex
    std::atomic<uint32_t> duration_ms{0};
    std::atomic<uint32_t> track_flags{0};
    std::recursive_mutex feed_mutex;  // a reader's effects on the shared media state, against its stop
    std::mutex threads_mutex;
    PlaybackThreads threads;
    std::unique_ptr<uint8_t[]> mpa_storage;
};

// The phone's one stored-file player: its reader threads, the screen and the media
// control share it.
Player g_play;

// Runs f for a reader whose playback has not been stopped; false (f not run) once it
// has been.
template <class F>
bool if_live(Session& P, F&& f)
{
    std::lock_guard lock(g_play.feed_mutex);
    if (P.stop.load())
        return false;
    f();
    return true;
}

std::atomic_ref<plat::Handle> slot_ref(plat::Handle* slot) { return std::atomic_ref<plat::Handle>(*slot); }

void start_media_thread(Session& P, plat::Handle* slot, uint32_t* id, uint32_t (*proc)(void*), uint32_t arg,
                        int priority)
{
    if (!proc)
        return;
    while (slot_ref(slot).load() != 0 && media_state() != MEDIA_STOPPING && !P.stop.load())
        plat::sleep_ms(1);
    std::lock_guard lock(g_play.feed_mutex);
    if (slot_ref(slot).load() != 0 || P.stop.load())
        return;
    plat::Handle h =
        plat::create_thread(proc, reinterpret_cast<void*>(uintptr_t(arg)), plat::ThreadStart::Suspended, 0x10000, id);
    if (!h)
        return;
    plat::set_thread_priority(h, priority);
    slot_ref(slot).store(h);
    plat::resume_thread(h);
}

bool read_sample(Session& P, const PlaybackSample& s, std::vector<uint8_t>* out)
{
    if (s.size == 0 || s.size > kMaxSample * 2)
        return false;
    out->resize(s.size);
    return mp4io::seek(P.file, mp4io::kFromStart, int64_t(s.offset)) == 0 &&
           mp4io::read(P.file, out->data(), s.size) == s.size;
}

bool put(Session& P, RingBuffer* ring, const char* tag, uint32_t time, const std::vector<uint8_t>& unit, bool keyed)
{
    AccessUnitHeader h{};
    std::memcpy(h.tag, tag, 4);
    h.time_ms = time;
    h.length = uint32_t(unit.size());
    if (unit.empty() || unit.size() > kRingMaxPut)
        return false;
    int rc = -1;
    if (!if_live(P, [&] {
            rc = keyed ? ring_put_keyed(&h, unit.data(), h.length, ring) : ring_put(&h, unit.data(), h.length, ring);
        }))
        return false;
    // The rings are topped up only while far from full, so a put is not dropped.
    if (rc != 0)
        return false;
    P.last_time_ms = std::max(P.last_time_ms, time);
    return true;
}

// The next audio sample into the ring; false when the track has ended.
bool feed_audio(Session& P, uint32_t min_time, bool* put_done)
{
    PlaybackSample s;
    while (P.audio.next(&s)) {
        if (s.time_ms < min_time)
            continue;
        if (read_sample(P, s, &P.buffer) && playback_audio_unit(P.buffer, P.adts, &P.unit))
            *put_done = put(P, P.audio_ring, P.audio_tag, s.time_ms, P.unit, false);
        return true;
    }
    return false;
}

// The next video sample (or, with only_idr, the next IDR picture at or after
// min_time) into the ring; false when the track has ended.
bool feed_video(Session& P, uint32_t min_time, bool only_idr)
{
    PlaybackSample s;
    while (P.video.next(&s)) {
        if (s.time_ms < min_time)
            continue;
        bool idr = false;
        if (!read_sample(P, s, &P.buffer) ||
            !playback_video_unit(P.buffer, &P.unit, &idr, P.video.t->nal_length_size)) {
            if (only_idr)
                continue;
            return true;
        }
        if (only_idr && !idr)
            continue;
        put(P, &media_rings().video, idr ? "HDV1" : "HDV0", s.time_ms, P.unit, true);
        return true;
    }
    return false;
}

// Drops the ring entries before the target; true when an entry at or after it is
// left (that medium is settled by the ring).
bool drop_before(RingBuffer* ring, uint32_t target)
{
    AccessUnitHeader h{};
    while (ring_peek_header(&h, ring) != 0) {
        if (h.time_ms >= target)
            return true;
        ring_skip_entry(ring);
    }
    return false;
}

// After a seek the clock goes on from the first unit left to play: the next
// audio unit, or in a file without sound the next video unit (the IDR picture
// the seek landed on), so that the picture moves on at once.
void restart_clock_after_seek(Session& P)
{
    if_live(P, [&] {
        AccessUnitHeader h{};
        if ((P.has_audio && ring_peek_header(&h, P.audio_ring) != 0) ||
            (!P.has_audio && P.has_video && ring_peek_header(&h, &media_rings().video) != 0))
            P.paused_clock_ms.store(h.time_ms >= 10 ? h.time_ms - 10 : 0);
        av_clock_start(P.paused_clock_ms.load());
    });
}

void restart_clock_from_audio(Session& P)
{
    if_live(P, [&] {
        AccessUnitHeader h{};
        if (P.has_audio && ring_peek_header(&h, P.audio_ring) != 0)
            av_clock_start(h.time_ms >= 10 ? h.time_ms - 10 : 0);
        else
            av_clock_start(P.paused_clock_ms.load());
    });
}

void set_state(Session& P, uint32_t state)
{
    if_live(P, [&] { media_set_state(state); });
}

void do_seek(Session& P, int amount)
{
    const int64_t now = av_clock_now();
    int64_t target = now + int64_t(amount) * 1000;
    if (target < 0)
        target = 0;
    const uint32_t t = uint32_t(std::min<int64_t>(target, 0xFFFFFFFF));
    bool audio_settled = !P.has_audio, video_settled = !P.has_video;
    std::unique_lock rings(g_play.feed_mutex);
    if (P.stop.load())
        return;
    if (amount < 1) {
        if (P.has_video)
            ring_clear(&media_rings().video);
        if (P.has_audio)
            ring_clear(P.audio_ring);
        P.audio.rewind();
        P.video.rewind();
        P.audio_remains = P.has_audio;
        P.video_remains = P.has_video;
        ring_clear_key_wait();
    } else {
        if (!audio_settled && drop_before(P.audio_ring, t))
            audio_settled = true;
        if (!video_settled) {
            // Video resumes at an IDR picture: keep ring entries only from the first
            // key unit at or after the target.
            AccessUnitHeader h{};
            while (ring_peek_header(&h, &media_rings().video) != 0 && !(h.time_ms >= t && h.tag[3] == '1'))
                ring_skip_entry(&media_rings().video);
            video_settled = ring_peek_header(&h, &media_rings().video) != 0;
        }
    }
    rings.unlock();  // the file is read without it
    if (!audio_settled) {
        bool put_done = false;
        P.audio_remains = P.audio_remains && feed_audio(P, t, &put_done);
    }
    if (!video_settled)
        P.video_remains = P.video_remains && feed_video(P, t, true);
}

uint32_t clock_position_ms(Session& P)
{
    if (media_state() == MEDIA_PAUSED)
        return P.paused_clock_ms.load();
    return av_clock_now();
}

// Sleeps, waking early when a stop is requested.
void wait_ms(Session& P, uint32_t ms)
{
    for (uint32_t i = 0; i < ms && media_state() != MEDIA_STOPPING && !P.stop.load(); i += 10)
        plat::sleep_ms(std::min<uint32_t>(10, ms - i));
}

// Chooses the audio path; false when the audio cannot be played.
bool choose_audio(Session& P, const PlaybackTrack& a)
{
    const bool mpeg = a.entry_type == 0x2E6D7033u ||  // ".mp3"
                      a.esd.object_type == 0x69 || a.esd.object_type == 0x6B;
    if (mpeg) {
        P.form = AudioForm::Mpeg;
        P.adts.pass_through = true;
        return true;
    }
    const std::vector<uint8_t>& c = a.esd.decoder_config;
    if (c.size() < 2)
        return false;
    const uint32_t aot = c[0] >> 3;
    const uint32_t sfi = (c[0] & 7u) << 1 | c[1] >> 7;
    const uint32_t channels = (c[1] >> 3) & 15;
    uint32_t core = aot;
    if (aot == 5 || aot == 29) {
        if (c.size() < 3)
            return false;
        core = (c[2] >> 2) & 31;  // after the extension rate index
    }
    if (core < 1 || core > 4 || sfi > 12 || (aot != 2 && aot != 5 && aot != 29))
        return false;
    P.form = AudioForm::Aac;
    P.adts.pass_through = false;
    P.adts.profile = core - 1;
    P.adts.sfi = sfi;
    P.adts.channels = channels;
    P.adts.blocks = &P.blocks;
    AudioStreamParams& p = stream_params().audio;
    static const uint32_t rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    p.sample_rate = rates[sfi];
    p.sampling_index = uint8_t(sfi);
    p.channel_config = uint8_t(channels);
    p.config_length = uint32_t(std::min<size_t>(c.size(), sizeof p.config));
    std::memcpy(p.config, c.data(), p.config_length);
    return true;
}

bool take_param_sets(const PlaybackTrack& v)
{
    if (v.codec != kMp4hdrCodecAvc || v.sps.empty() || v.pps.empty() ||
        v.sps.size() > sizeof stream_params().video.sps || v.pps.size() > sizeof stream_params().video.pps)
        return false;
    VideoParamSets& ps = stream_params().video;
    std::memcpy(ps.sps, v.sps.data(), v.sps.size());
    ps.sps_length = int32_t(v.sps.size());
    ps.sps_found = 1;
    std::memcpy(ps.pps, v.pps.data(), v.pps.size());
    ps.pps_length = int32_t(v.pps.size());
    ps.pps_found = 1;
    return true;
}

// Ends a reader's playback when it is still the current one (the reader's own end).
void stop_own(const std::shared_ptr<Session>& own);

uint32_t reader_thread(void* arg)
{
    std::shared_ptr<Session> own = std::move(*static_cast<std::shared_ptr<Session>*>(arg));
    delete static_cast<std::shared_ptr<Session>*>(arg);
    Session& P = *own;
    const Mp4hdrFile& h = *P.hdr;
    PlaybackThreads threads;
    {
        std::lock_guard lock(g_play.threads_mutex);
        threads = g_play.threads;
    }
    bool unplayable = true;
    if_live(P, [&] {
        ring_reset_av();
        ring_clear_key_wait();
        P.has_video = h.video_track >= 0 && take_param_sets(h.tracks[h.video_track]);
        P.has_audio = h.audio_track >= 0 && choose_audio(P, h.tracks[h.audio_track]);
        P.audio = PlaybackCursor{};
        P.video = PlaybackCursor{};
        if (P.has_audio)
            P.audio.t = &h.tracks[h.audio_track];
        if (P.has_video)
            P.video.t = &h.tracks[h.video_track];
        P.audio_remains = P.has_audio;
        P.video_remains = P.has_video;
        P.last_time_ms = 0;
        // A track the file has but this player cannot play ends the playback cleanly.
        unplayable = (h.audio_track >= 0 && !P.has_audio) || (h.video_track >= 0 && !P.has_video) ||
                     (!P.has_audio && !P.has_video);
        if (unplayable) {
            media_set_state(MEDIA_STOPPING);
        } else if (P.form == AudioForm::Mpeg) {
            if (!g_play.mpa_storage)
                g_play.mpa_storage.reset(new uint8_t[kMpaRingSize]);
            ring_init(&media_rings().mpa, g_play.mpa_storage.get(), int32_t(kMpaRingSize));
            P.audio_ring = &media_rings().mpa;
            P.audio_tag = "HDM0";
        } else {
            P.audio_ring = &media_rings().audio;
            P.audio_tag = "HDA1";
        }
    });
    if (!unplayable) {
        // Decoding video asks more of the processor than sound alone.
        if_live(P, [&] { sys_cpu_perf_request(P.has_video ? 2 : 1); });
        if (P.has_video)
            start_media_thread(P, &media_control().video_thread, &media_control().video_thread_id,
                               threads.video_decode_thread, 0, plat::kPriorityNormal);
        if (P.form == AudioForm::Aac)
            start_media_thread(P, &media_control().audio_thread, &media_control().audio_thread_id,
                               threads.audio_play_thread, 0, plat::kPriorityAboveNormal);
        else if (P.form == AudioForm::Mpeg)
            start_media_thread(P, &media_control().mpa_thread, &media_control().mpa_thread_id,
                               threads.audio_mpa_play_thread, 256, plat::kPriorityAboveNormal);
    }
    auto input_end = [&](int ended) {
        if (threads.input_end)
            if_live(P, [&] { threads.input_end(ended); });
    };
    input_end(0);
    bool input_end_told = false;
    int play_out_passes = 0;
    if_live(P, [] { av_clock_start(0); });
    int poll = 40;
    while (!P.stop.load() && media_state() != MEDIA_STOPPING && media_state() != MEDIA_SHUTDOWN) {
        if (P.seek_requested.load()) {
            if (media_state() == MEDIA_PLAYING) {
                P.paused_clock_ms.store(av_clock_now());
                set_state(P, MEDIA_PAUSED);
            }
            do_seek(P, P.seek_amount.load());
            if (P.audio_remains || P.video_remains) {
                if (!P.pause_request.load() && media_state() == MEDIA_PAUSED) {
                    restart_clock_after_seek(P);
                    set_state(P, MEDIA_PLAYING);
                }
            } else {
                set_state(P, MEDIA_STOPPING);
            }
            P.seek_requested.store(false);
            if (input_end_told && (P.audio_remains || P.video_remains)) {
                input_end_told = false;
                play_out_passes = 0;
                input_end(0);
            }
        }
        if (media_state() == MEDIA_PAUSED) {
            plat::sleep_ms(10);
            continue;
        }
        if (P.audio_remains && ring_fill_percent(P.audio_ring) <= 40) {
            bool put_done = false;
            P.audio_remains = feed_audio(P, 0, &put_done);
            if (put_done && media_state() == MEDIA_STARTED)
                set_state(P, MEDIA_PLAYING);
        }
        if (P.video_remains && ring_fill_percent(&media_rings().video) <= 20) {
            P.video_remains = feed_video(P, 0, false);
            if (!P.has_audio && media_state() == MEDIA_STARTED)
                set_state(P, MEDIA_PLAYING);
        }
        if (poll > 0) {
            --poll;
            plat::sleep_ms(1);
        } else {
            plat::sleep_ms(10);
        }
        if (!P.audio_remains && !P.video_remains) {
            if (!input_end_told) {
                input_end_told = true;
                input_end(1);
            }
            // The end: the clock has reached the duration, or everything queued has
            // been taken and its time has passed (a header's duration may be wrong);
            // and what the rings and the output threads still hold has been played.
            // An output that stops taking is waited for only so long.
            AccessUnitHeader e{};
            const bool drained =
                ring_peek_header(&e, P.audio_ring) == 0 && ring_peek_header(&e, &media_rings().video) == 0;
            const bool played_out = drained && (!threads.played_out || threads.played_out() != 0);
            const uint32_t pos = clock_position_ms(P);
            if (pos >= g_play.duration_ms.load() || (drained && pos >= P.last_time_ms)) {
                if (played_out || play_out_passes >= kPlayOutPasses) {
                    wait_ms(P, 1000);
                    set_state(P, MEDIA_STOPPING);
                    break;
                }
                ++play_out_passes;
            }
            wait_ms(P, 100);
        }
    }
    stop_own(own);
    input_end(0);
    return 0;
}

// Waits up to 5 s for the reader to end. A reader that does not end in time is left
// to end by itself: its playback is stopped, so it touches nothing shared any more.
void reap_reader()
{
    plat::Handle t = g_play.thread.exchange(0);
    std::shared_ptr<Session> reader = std::move(g_play.reader);
    if (!t)
        return;
    if (plat::wait(t, 5000) != plat::kWaitObject0 && reader) {
        std::lock_guard feed(g_play.feed_mutex);
        reader->stop.store(true);
    }
    plat::close_handle(t);
}

std::shared_ptr<Session> current_session()
{
    std::lock_guard lock(g_play.current_mutex);
    return g_play.current;
}

// Stops the open playback: from the main thread (own null), or from a reader whose
// playback is still the open one.
int stop_playback(const std::shared_ptr<Session>* own)
{
    std::unique_lock lock(g_play.mutex, std::defer_lock);
    if (!own)
        lock.lock();
    if (own && current_session() != *own)
        return 0;
    bool expected = true;
    if (!g_play.open.compare_exchange_strong(expected, false)) {
        if (!own)
            reap_reader();
        return 0;
    }
    const uint32_t state = media_state();
    const int rc = (state >= MEDIA_STARTED && state <= MEDIA_PAUSED) ? 0 : -1;
    media_set_state(MEDIA_STOPPING);
    if (!own)
        reap_reader();
    // The media threads end on the stop state and empty their slots.
    plat::Handle* slots[] = {&media_control().video_thread, &media_control().audio_thread, &media_control().mpa_thread};
    for (int i = 0; i < 500; ++i) {
        bool busy = false;
        for (auto* s : slots)
            busy = busy || slot_ref(s).load() != 0;
        if (!busy)
            break;
        plat::sleep_ms(10);
    }
    for (auto* s : slots) {
        plat::Handle h = slot_ref(s).exchange(0);
        if (h) {
            plat::terminate_thread(h, 0);
            plat::close_handle(h);
        }
    }
    {
        std::lock_guard current(g_play.current_mutex);
        g_play.current.reset();  // the file closes with the last holder
    }
    sys_keep_backlight_on(0);
    reg_set_channel_mode(0);
    broadcast_post_event(EventTarget::MainWindow, DMBEVT_SOUND_NOTICE_CLOSE, 0);
    return rc;
}

void stop_own(const std::shared_ptr<Session>& own) { stop_playback(&own); }

bool ends_with_mp4(const std::u16string& p)
{
    if (p.size() < 4)
        return false;
    std::u16string tail = p.substr(p.size() - 4);
    for (auto& c : tail)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return tail == u".mp4";
}

}  // namespace

void playback_set_threads(const PlaybackThreads& threads)
{
    std::lock_guard lock(g_play.threads_mutex);
    g_play.threads = threads;
}

int playback_open(const char16_t* path, int mode)
{
    std::lock_guard lock(g_play.mutex);
    if (g_play.open.load())
        return 0;
    reap_reader();
    if (!path)
        return -1;
    mp4io::Stream* f = mp4io::open_file(path);
    if (!f)
        return -1;
    auto hdr = std::make_unique<Mp4hdrFile>();
    if (mp4hdr_read(f, hdr.get()) != 0) {
        mp4io::close(f);
        return -1;
    }
    // Units larger than the rings take (a file made elsewhere) cannot be played
    // whole: the file is refused rather than played with pieces missing.
    for (int index : {hdr->video_track, hdr->audio_track}) {
        const uint32_t largest = index >= 0 ? playback_largest_unit(hdr->tracks[index], index == hdr->audio_track) : 0;
        if (largest > kRingMaxPut) {
            plat::debug_printf("playback: refused, a unit of %u bytes is larger than the %u the player takes", largest,
                               kRingMaxPut);
            mp4io::close(f);
            return -1;
        }
    }
    auto s = std::make_shared<Session>();
    s->file = f;
    g_play.duration_ms = hdr->duration_ms;
    g_play.track_flags = hdr->track_flags;
    s->hdr = std::move(hdr);
    {
        std::lock_guard current(g_play.current_mutex);
        g_play.current = s;
    }
    g_play.open.store(true);
    if (ends_with_mp4(path)) {
        media_set_state(MEDIA_STARTED);
        auto* arg = new std::shared_ptr<Session>(s);
        const plat::Handle t = plat::create_thread(reader_thread, arg, plat::ThreadStart::Running, 0x20000);
        if (t) {
            g_play.reader = s;
            plat::set_thread_priority(t, plat::kPriorityHighest);
        } else {
            delete arg;
        }
        g_play.thread.store(t);
    }
    // Watching a video keeps the backlight on; sound alone lets it go.
    sys_keep_backlight_on(mode == 1 ? 1 : 0);
    reg_set_channel_mode(mode == 1 ? 1 : 2);
    broadcast_post_event(EventTarget::MainWindow, DMBEVT_SOUND_OFF_NOTICE, 0);
    return 0;
}

int playback_stop()
{
    // Safe from the reader thread and the main thread at once: one of them wins the
    // open flag, the other finds nothing to do.
    return stop_playback(nullptr);
}

void playback_pause(int flag, int only_act)
{
    auto s = current_session();
    if (!s)
        return;
    if (!only_act)
        s->pause_request.store(flag);
    if (flag == 1) {
        if (media_state() == MEDIA_PLAYING) {
            s->paused_clock_ms.store(av_clock_now());
            media_set_state(MEDIA_PAUSED);
        }
    } else if (media_state() == MEDIA_PAUSED) {
        restart_clock_from_audio(*s);
        media_set_state(MEDIA_PLAYING);
    }
}

void playback_seek_request(int seconds)
{
    if (auto s = current_session()) {
        s->seek_amount.store(seconds);
        s->seek_requested.store(true);
    }
}

uint32_t playback_duration() { return g_play.duration_ms / 1000; }

uint32_t playback_position()
{
    auto s = current_session();
    const uint32_t ms = s ? clock_position_ms(*s) : (media_state() == MEDIA_PAUSED ? 0 : av_clock_now());
    return std::min(ms / 1000, playback_duration());
}

uint32_t playback_track_flags() { return g_play.track_flags; }

int playback_active() { return g_play.open.load() ? 1 : 0; }
