#include "media/play/media.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "media/play/play_state.h"
#include "media/play/ring.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

plat::Seam<MediaControl>& media_control_seam()
{
    static MediaControl standin{};
    static plat::Seam<MediaControl> seam("media_control", standin);
    return seam;
}

namespace {

// The input before one is connected: nothing is fed.
class NoInput final : public MediaInput {
public:
    void reset() override {}
    bool scanning() override { return false; }
    uint8_t tracks() override { return 0; }
    uint32_t run_input_thread(uint32_t) override
    {
        media_thread_wait_close(&media_control().demux_thread);
        return 0;
    }
    void close_input() override {}
    void stop_reception() override {}
    bool test_reception() override { return false; }
};

uint32_t input_thread_body(void* arg)
{
    return media_input().run_input_thread(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
}

// The output threads' entries. A thread started just as the output was disconnected
// (tests) ends at once.
uint32_t video_thread_body(void*)
{
    if (MediaOutput* out = media_output_seam().provider())
        return out->run_video_thread();
    media_thread_wait_close(&media_control().video_thread);
    return 0;
}

uint32_t audio_thread_body(void* arg)
{
    if (MediaOutput* out = media_output_seam().provider())
        return out->run_audio_thread(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)));
    media_thread_wait_close(&media_control().audio_thread);
    return 0;
}

std::atomic_ref<uint32_t> state_ref() { return std::atomic_ref<uint32_t>(media_control().state); }
std::atomic_ref<plat::Handle> slot_ref(plat::Handle* slot) { return std::atomic_ref<plat::Handle>(*slot); }

void wait_slot_empty(plat::Handle* slot)
{
    while (slot_ref(slot).load() != 0)
        plat::sleep_ms(1);
}

void start_thread(plat::Handle* slot, uint32_t* id, uint32_t (*proc)(void*), uint32_t arg, int priority, uint32_t stack)
{
    if (proc == nullptr)
        return;
    // Created suspended so that the slot holds the handle before the thread can
    // empty it.
    plat::Handle h = plat::create_thread(proc, reinterpret_cast<void*>(static_cast<uintptr_t>(arg)),
                                         plat::ThreadStart::Suspended, stack, id);
    if (h == 0)
        return;
    plat::set_thread_priority(h, priority);
    slot_ref(slot).store(h);
    plat::resume_thread(h);
}

// Gives up on the thread in *slot: abandons it, cleans up in its place and empties the
// slot, all under the exit lock, so that the thread's own end either ran before (and
// emptied the slot) or finds itself given up on and does nothing.
template <class Cleanup>
void force_end(plat::Handle* slot, Cleanup cleanup)
{
    const auto end_lock = media_thread_exit_lock();
    const plat::Handle h = slot_ref(slot).load();
    if (h == 0)
        return;
    plat::terminate_thread(h, 0);
    cleanup();
    if (slot_ref(slot).exchange(0) == h)
        plat::close_handle(h);
}

bool all_slots_empty()
{
    return slot_ref(&media_control().demux_thread).load() == 0 && slot_ref(&media_control().video_thread).load() == 0 &&
           slot_ref(&media_control().audio_thread).load() == 0 && slot_ref(&media_control().mpa_thread).load() == 0;
}

// Told each time a media thread empties its own slot on its way out: a stop waits on it
// for the threads' ends.
struct SlotsEmptied {
    std::mutex lock;
    std::condition_variable changed;
};
SlotsEmptied& slots_emptied()
{
    // Never destroyed: a thread given up on may still tell it on its way out while the
    // process ends.
    static SlotsEmptied* s = new SlotsEmptied;
    return *s;
}

}  // namespace

plat::Seam<MediaInput>& media_input_seam()
{
    static NoInput none;
    static plat::Seam<MediaInput> seam("media.input", none);
    return seam;
}
plat::Seam<MediaOutput>& media_output_seam()
{
    static plat::Seam<MediaOutput> seam("media.output");
    return seam;
}
plat::Seam<MediaRecorder>& media_recorder_seam()
{
    static plat::Seam<MediaRecorder> seam("media.recorder");
    return seam;
}
plat::Seam<MediaWindow>& media_window_seam()
{
    static plat::Seam<MediaWindow> seam("media.window");
    return seam;
}

namespace {

// Where the media threads' timed waits meet a change of state.
struct StateWake {
    std::mutex lock;
    std::condition_variable changed;
    uint64_t sets = 0;
    // Set while the media is not active (media_inactive_event).
    plat::Handle inactive = plat::create_event(plat::EventReset::Manual, true);
};

StateWake& state_wake()
{
    static StateWake* w = new StateWake;  // outlives any thread still ending at exit
    return *w;
}

bool is_active_state(uint32_t s) { return s >= MEDIA_STARTED && s <= MEDIA_PAUSED; }

}  // namespace

uint32_t media_state() { return state_ref().load(); }

void media_set_state(uint32_t state)
{
    StateWake& w = state_wake();
    {
        // The state and the event change together: the last setter leaves them agreeing.
        std::lock_guard g(w.lock);
        state_ref().store(state);
        if (is_active_state(state))
            plat::reset_event(w.inactive);
        else
            plat::set_event(w.inactive);
        ++w.sets;
    }
    w.changed.notify_all();
    // The output threads waiting for their next unit look at the state again.
    ring_wake_waiters();
}

plat::Handle media_inactive_event() { return state_wake().inactive; }

void media_sleep(uint32_t ms)
{
    if (ms == 0)
        return;
    plat::Clock& clock = plat::current_clock();
    if (clock.is_virtual() && !clock.is_driven()) {
        plat::sleep_ms(std::min<uint32_t>(ms, 10));
        return;
    }
    StateWake& w = state_wake();
    std::unique_lock g(w.lock);
    const uint64_t seen = w.sets;
    plat::wait_on_clock(g, w.changed, ms, [&w, seen] { return w.sets != seen; });
}

void media_lock_create() {}
void media_lock_close() {}

bool media_is_active()
{
    const uint32_t s = media_state();
    return s >= MEDIA_STARTED && s <= MEDIA_PAUSED;
}

int media_start(uint32_t mode)
{
    std::lock_guard lock(g_runtime.links.media_mutex);
    if (media_state() == MEDIA_SHUTDOWN)
        return -1;
    if (media_is_active())
        media_stop(0);
    MediaInput& input = media_input();
    input.reset();
    media_control().mode = mode;
    media_set_state(MEDIA_STARTED);
    if (!input.scanning() && mode == 0 && media_output_seam().provider() != nullptr) {
        const uint8_t tracks = input.tracks();
        if (tracks & kMediaVideo) {
            wait_slot_empty(&media_control().video_thread);
            start_thread(&media_control().video_thread, &media_control().video_thread_id, video_thread_body, 0,
                         plat::kPriorityNormal, 0x10000);
            wait_slot_empty(&media_control().audio_thread);
            start_thread(&media_control().audio_thread, &media_control().audio_thread_id, audio_thread_body, 0,
                         plat::kPriorityAboveNormal, 0x10000);
        } else if (tracks & kMediaAudio) {
            wait_slot_empty(&media_control().audio_thread);
            start_thread(&media_control().audio_thread, &media_control().audio_thread_id, audio_thread_body, 0,
                         plat::kPriorityHighest, 0x10000);
        }
    }
    if (slot_ref(&media_control().demux_thread).load() == 0)
        start_thread(&media_control().demux_thread, &media_control().demux_thread_id, input_thread_body, mode << 8,
                     plat::kPriorityAboveNormal, 0x20000);
    return 0;
}

int media_stop(int stop_reception)
{
    std::lock_guard lock(g_runtime.links.media_mutex);
    if (stop_reception)
        media_input().stop_reception();
    if (!media_is_active())
        return -1;
    media_set_state(MEDIA_STOPPING);
    if (MediaRecorder* recorder = media_recorder_seam().provider();
        recorder != nullptr && recorder->record_state() != 0)
        recorder->record_stop(0);
    {
        SlotsEmptied& e = slots_emptied();
        std::unique_lock g(e.lock);
        plat::wait_on_clock(g, e.changed, 5000, [] { return all_slots_empty(); });
    }
    if (!all_slots_empty()) {
        MediaInput& input = media_input();
        force_end(&media_control().demux_thread, [&input] { input.close_input(); });
        MediaOutput* out = media_output_seam().provider();
        force_end(&media_control().video_thread, [out] {
            if (out != nullptr)
                out->close_video_decoder();
        });
        const uint32_t mode = media_control().mode;
        force_end(&media_control().audio_thread, [out, mode] {
            if (out != nullptr)
                out->close_audio(mode);
        });
        force_end(&media_control().mpa_thread, [out] {
            if (out != nullptr)
                out->close_mpa_audio();
        });
    }
    return 0;
}

void media_stop_timer(uint32_t kind)
{
    {
        std::lock_guard lock(g_runtime.links.media_mutex);
        media_control().last_stop_kind = kind;
        media_stop(static_cast<int>(kind));
    }
    if (MediaWindow* window = media_window_seam().provider())
        window->kill_no_signal_timer();
}

void media_stop_all()
{
    std::lock_guard lock(g_runtime.links.media_mutex);
    media_stop(1);
    media_set_state(MEDIA_SHUTDOWN);
}

void media_start_audio_only()
{
    std::lock_guard lock(g_runtime.links.media_mutex);
    if (media_state() != MEDIA_PLAYING)
        return;
    plat::Handle h = slot_ref(&media_control().audio_thread).load();
    if (h != 0) {
        // Ask first: a thread abandoned on this platform would keep running beside
        // its successor.
        plat::request_thread_stop(h);
        // Asleep until its next unit's time, or waiting for one: it looks now.
        {
            StateWake& w = state_wake();
            std::lock_guard g(w.lock);
            ++w.sets;
        }
        state_wake().changed.notify_all();
        ring_wake_waiters();
        for (int i = 0; i < 5000 && slot_ref(&media_control().audio_thread).load() == h; ++i)
            plat::sleep_ms(1);
    }
    MediaOutput* out = media_output_seam().provider();
    if (out == nullptr)
        return;
    const uint32_t mode = media_control().mode;
    force_end(&media_control().audio_thread, [out, mode] { out->close_audio(mode); });
    start_thread(&media_control().audio_thread, &media_control().audio_thread_id, audio_thread_body,
                 media_control().mode << 8, plat::kPriorityHighest, 0x10000);
}

void media_thread_wait_close(plat::Handle* slot)
{
    bool expected = false;
    while (!g_runtime.links.close_busy.compare_exchange_weak(expected, true)) {
        expected = false;
        plat::sleep_ms(1);
    }
    // Only its own thread empties a slot this way; the stopper empties the slot of a
    // thread it gave up on itself.
    plat::Handle h = slot_ref(slot).load();
    if (h != 0 && plat::thread_id_of(h) == plat::current_thread_id() && slot_ref(slot).compare_exchange_strong(h, 0)) {
        plat::close_handle(h);
        SlotsEmptied& e = slots_emptied();
        { std::lock_guard g(e.lock); }
        e.changed.notify_all();
    }
    g_runtime.links.close_busy.store(false);
}

std::unique_lock<plat::ClockRecursiveMutex> media_thread_exit_lock() { return std::unique_lock(g_runtime.links.exit_mutex); }

bool media_thread_given_up() { return plat::current_thread_abandoned(); }
