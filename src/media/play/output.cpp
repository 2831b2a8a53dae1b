/*
 * Wires the playback threads to the media control and routes finished pictures and timing reports
 * to whoever listens. After output_install(), the media control starts and cleans up the threads
 * through one adapter object, and the picture output draws through a small table of callbacks.
 * Each presented picture then passes through an observer that dumps it, hands it on and counts it.
 * The settings shared with the running threads live in g_runtime.out: one lock covers the dump
 * file and frame observer, another the timing observer, and the counters are atomics.
 */
#include "media/play/output.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "media/play/play_state.h"
#include "media/image/pic/pic_ops.h"
#include "media/play/audio_out.h"
#include "media/play/av_clock.h"
#include "media/play/display.h"
#include "media/play/output_internal.h"
#include "media/play/video_out.h"
#include "platform/audio/waveout.h"
#include "system/app_state.h"
#include "system/regstate.h"

namespace {

// What the threads read before the program connects its own.
class NoScreen final : public OutputScreen {
public:
    uint32_t audio_route() override { return 0; }
    uint32_t etiquette() override { return 0; }
    bool forced_mute() override { return false; }
    bool earphone() override { return false; }
    bool bluetooth() override { return false; }
    void kill_osd_timer() override {}
    uint32_t backlight_setting() override { return uint32_t(-1); }
};

class NoRecorder final : public OutputRecorder {
public:
    bool playback_active() override { return false; }
    uint32_t playback_track_flags() override { return 0; }
    uint32_t record_state() override { return 0; }
};

// The dump and the user's observer both run under dump_lock, so neither the file nor the
// observer's argument can change in mid-picture. A slow observer therefore holds up the setters as
// well as the presentation.
void present_observer(const uint8_t* yv12, void*)
{
    std::lock_guard g(g_runtime.out.dump_lock);
    if (g_runtime.out.dump != nullptr)
        std::fwrite(yv12, 1, kOverlayFrameBytes, g_runtime.out.dump);
    if (g_runtime.out.user_observer != nullptr)
        g_runtime.out.user_observer(yv12, g_runtime.out.user_observer_arg);
    g_runtime.out.counters[3].fetch_add(1, std::memory_order_relaxed);
}

uint8_t* pic_surface_get(void*) { return display_video_surface_get(); }
void pic_present(void*) { display_video_present(); }
// No picture reaches the display while the phone sleeps or while another screen (a
// call's) has taken the display away.
int32_t pic_suspended(void*)
{
    return static_cast<int32_t>(app_state().sleeping.load() != 0 || app_state().displaySuspended.load() != 0);
}
void pic_update_display(void*, uint32_t value) { reg_set_update_display(value); }

const PicDisplay kPicDisplay{pic_surface_get, pic_present, pic_suspended, pic_update_display, nullptr};

// The video and audio threads and their clean-ups, as the media control starts them.
class OutputThreads final : public MediaOutput {
public:
    uint32_t run_video_thread() override { return video_decode_thread(nullptr); }
    uint32_t run_audio_thread(uint32_t arg) override
    {
        // The argument travels as the pointer's own value, so there is nothing to allocate or
        // free; the step through uintptr_t widens it to pointer size first.
        return audio_play_thread(reinterpret_cast<void*>(static_cast<uintptr_t>(arg)));
    }
    void close_video_decoder() override { video_decoder_close(); }
    void close_audio(uint32_t mode) override { audio_close(mode); }
    void close_mpa_audio() override { audio_mpa_close(); }
};

// "out.wav" -> "out-2.wav"
std::string numbered_path(const std::string& path, int n)
{
    if (n <= 1)
        return path;
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    const std::string suffix = "-" + std::to_string(n);
    // A dot before the last slash belongs to a directory, not to an extension: "a.b/out" becomes
    // "a.b/out-2", not "a-2.b/out".
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash))
        return path + suffix;
    return path.substr(0, dot) + suffix + path.substr(dot);
}

}  // namespace

plat::Seam<OutputScreen>& output_screen_seam()
{
    static NoScreen none;
    static plat::Seam<OutputScreen> seam("output.screen", none);
    return seam;
}

plat::Seam<OutputRecorder>& output_recorder_seam()
{
    static NoRecorder none;
    static plat::Seam<OutputRecorder> seam("output.recorder", none);
    return seam;
}

void output_install()
{
    // Static because the media control works through this pointer long after the function has
    // returned.
    static OutputThreads threads;
    media_output_seam().connect(&threads);
    pic_set_display(&kPicDisplay);
    display_set_present_observer(present_observer, nullptr);
}

void output_set_audio_real_time(bool on) { g_runtime.out.real_time.store(on); }
bool output_audio_real_time() { return g_runtime.out.real_time.load(); }

void output_set_wav_path(const std::string& path)
{
    if (path.empty()) {
        plat::set_audio_sink_factory(nullptr);
        return;
    }
    // The count is shared by all copies of the factory and starts afresh with each call here. The
    // first device gets 1, which numbered_path() leaves without a suffix, and the second gets 2.
    auto opened = std::make_shared<std::atomic<int>>(0);
    plat::set_audio_sink_factory([path, opened] { return plat::make_wav_sink(numbered_path(path, ++*opened)); });
}

void output_set_frame_dump(const std::string& path)
{
    // The old file is closed before the new one is opened, so naming the same path again starts it
    // over. If opening fails the pointer is null and pictures are simply not dumped.
    std::lock_guard g(g_runtime.out.dump_lock);
    if (g_runtime.out.dump != nullptr)
        std::fclose(g_runtime.out.dump);
    g_runtime.out.dump = path.empty() ? nullptr : std::fopen(path.c_str(), "wb");
}

void output_set_frame_observer(OutputFrameObserver observer, void* user)
{
    // Observer and argument change together under the lock, and once this returns the previous
    // observer is no longer running for a picture.
    std::lock_guard g(g_runtime.out.dump_lock);
    g_runtime.out.user_observer = observer;
    g_runtime.out.user_observer_arg = user;
}

void output_configure_from_env()
{
    if (const char* wav = std::getenv("QV_AUDIO_WAV"); wav != nullptr && *wav != 0)
        output_set_wav_path(wav);
    // Only the exact text "0" turns pacing off; an unset or empty variable leaves the current
    // setting alone.
    if (const char* rt = std::getenv("QV_AUDIO_REALTIME"); rt != nullptr && *rt != 0)
        output_set_audio_real_time(std::strcmp(rt, "0") != 0);
    if (const char* dump = std::getenv("QV_FRAME_DUMP"); dump != nullptr && *dump != 0)
        output_set_frame_dump(dump);
}

void output_overlay_to_i420(const uint8_t* yv12, uint8_t* i420)
{
    // The picture output turned the 320 x 240 frame clockwise onto the 240 x 320
    // overlay: overlay (column c, row r) holds frame (column r, row 239 - c).
    constexpr int fw = 320, fh = 240, ow = kOverlayWidth;
    // Undoes the turn by reading up an overlay column for each frame column: frame pixel (0, 0)
    // comes from index 239, the end of the first overlay row, and (319, 239) from 319 * 240 =
    // 76560.
    for (int y = 0; y < fh; ++y)
        for (int x = 0; x < fw; ++x)
            i420[y * fw + x] = yv12[x * ow + (fh - 1 - y)];
    // U is listed first because I420 wants it before V, the reverse of YV12. The output planes
    // start at 76800 and 96000, each 160 x 120.
    const uint8_t* planes[2] = {yv12 + kOverlayPlaneU, yv12 + kOverlayPlaneV};
    for (int p = 0; p < 2; ++p) {
        uint8_t* out = i420 + fw * fh + p * (fw / 2) * (fh / 2);
        for (int y = 0; y < fh / 2; ++y)
            for (int x = 0; x < fw / 2; ++x)
                out[y * (fw / 2) + x] = planes[p][x * (ow / 2) + (fh / 2 - 1 - y)];
    }
}

OutputCounters output_counters()
{
    // Each counter is loaded on its own, so while the threads run the values may stem from
    // slightly different moments.
    OutputCounters c;
    c.audio_units_played = g_runtime.out.counters[0].load();
    c.audio_units_dropped = g_runtime.out.counters[1].load();
    c.video_units_decoded = g_runtime.out.counters[2].load();
    c.pictures_shown = g_runtime.out.counters[3].load();
    c.video_units_skipped = g_runtime.out.counters[4].load();
    return c;
}

void output_count(OutputCounter which)
{
    // The enum value is the array index, so its order must match the reads in output_counters().
    // Relaxed order is enough for plain totals.
    g_runtime.out.counters[static_cast<int>(which)].fetch_add(1, std::memory_order_relaxed);
}

void output_set_timing_observer(OutputTimingObserver observer, void* user)
{
    std::lock_guard g(g_runtime.out.timing_lock);
    g_runtime.out.timing = observer;
    g_runtime.out.timing_user = user;
}

void output_report_timing(bool video, uint32_t unit_ms)
{
    // Held through the callback, so a replaced observer is no longer in use once its setter
    // returns.
    std::lock_guard g(g_runtime.out.timing_lock);
    if (g_runtime.out.timing == nullptr)
        return;
    OutputTiming t;
    t.video = video;
    t.unit_ms = unit_ms;
    t.clock_started = av_clock_started();
    t.clock_ms = t.clock_started ? av_clock_now() : 0;
    g_runtime.out.timing(t, g_runtime.out.timing_user);
}
