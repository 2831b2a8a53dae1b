/*
 * Reacts to system power, display and remote-key events and turns them into application state,
 * window messages and posted broadcast events. Two threads work as a pair: the power thread moves
 * an awake application to sleeping, and the overlay thread later finds that state and undoes it.
 * They share the application's power state, and a terminate ends both. A third thread reads
 * remote-control messages from a named queue, maps them to key events and ends on an all-zero
 * message. The audio profile functions read two registry values first, because the later restore
 * decides from them what to send to the wave driver.
 */
#include "broadcast/core/event_threads.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "broadcast/core/device.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "platform/audio/waveout.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/wave_driver.h"

namespace {

// The threads and the terminator each create the event under this one name, so they get handles to
// the same kernel object.
constexpr char16_t kTerminateEvent[] = u"EVT_Terminate_SleepThread";

// Set by a terminate and cleared as the threads start: the named terminate event releases
// one waiting thread (a pulse reaches only threads that wait), this one every thread,
// whether it waited then or was busy.
plat::Handle stop_event()
{
    // Created on first use and kept for the life of the process; the threads wait on it but leave
    // it out of the handles they close. Being manual-reset, it stays set until a starting thread
    // resets it.
    static const plat::Handle h = plat::create_event(plat::EventReset::Manual, false);
    return h;
}

struct ThreadsState {
    std::atomic<bool> power_run{false};
    // Ends both event loops, while power_run ends only the power thread's.
    std::atomic<bool> terminating{false};
    // The AVRCP reader.
    std::atomic<plat::Handle> avrcp_queue{0};
    // Nonzero means a reader exists: avrcp_start then does nothing, and avrcp_stop has something
    // to stop. Whoever swaps it to 0 owns the handle and closes it, so it is closed once.
    std::atomic<plat::Handle> avrcp_thread{0};
    std::atomic<bool> avrcp_run{false};
    // Held by the reader's end and by a stop that gives the reader up, so that a reader given
    // up on never clears the run flag, the queue or the slot of the one started after it.
    std::mutex avrcp_exit;
    // The audio power profile.
    uint32_t default_power = 0;
    uint32_t second_power = 0;
};
// The one receiver's event threads: started and stopped by the program, polled by themselves.
ThreadsState g_threads;

void post_close(uint32_t window)
{
    if (window != 0)
        plat::win::post_message(window, plat::win::WM_CLOSE, 0, 0);
}

// ---- AVRCP ----

// Empties the reader's slot when it holds the calling thread (a refused second
// reader leaves the running one's alone).
void release_own_slot()
{
    // The thread id is compared first, then the slot is cleared only if it still holds that same
    // handle. If a stop takes the handle in between, the exchange fails and the close is left to
    // that stop.
    plat::Handle t = g_threads.avrcp_thread.load();
    if (t != 0 && plat::thread_id_of(t) == plat::current_thread_id() &&
        g_threads.avrcp_thread.compare_exchange_strong(t, 0))
        plat::close_handle(t);
}

// Reader and stopper open the queue with the same length and message size; only the direction
// differs.
plat::MsgQueueOptions avrcp_options(bool read)
{
    plat::MsgQueueOptions o;
    o.flags = plat::kMsgQueueAllowBroken;
    o.max_messages = kAvrcpQueueLength;
    o.max_message_size = kAvrcpMessageSize;
    o.read_access = read;
    return o;
}

// ---- audio power profile ----
constexpr char16_t kWaveDevKey[] = u"Drivers\\BuiltIn\\WaveDev\\R2VS";

}  // namespace

namespace {

class EventThreads final : public DeviceEventThreads {
public:
    uint32_t run_power_thread() override { return sdmb_power_event_thread(nullptr); }
    uint32_t run_overlay_thread() override { return sdmb_overlay_event_thread(nullptr); }
    void terminate() override { event_threads_terminate(); }
};

}  // namespace

DeviceEventThreads& device_event_threads()
{
    static EventThreads threads;
    return threads;
}

void event_threads_terminate()
{
    // The flags go up before the events, so a thread that is busy now sees them at its next loop
    // test, and one that is waiting is woken by the stop event.
    g_threads.terminating.store(true);
    g_threads.power_run.store(false);
    plat::set_event(stop_event());
    const plat::Handle ev = plat::create_event(kTerminateEvent, plat::EventReset::Auto, false);
    plat::set_event(ev);
    // The pulse leaves the named event unsignalled, so a set that no thread consumed does not
    // linger and end a thread started later.
    plat::pulse_event(ev);
    plat::close_handle(ev);
}

uint32_t sdmb_power_event_thread(void*)
{
    // A previous terminate leaves both the flag and the manual event set; without clearing them
    // the new thread would end at once.
    g_threads.terminating.store(false);
    plat::reset_event(stop_event());
    const plat::Handle events[6] = {
        plat::create_event(kTerminateEvent, plat::EventReset::Auto, false),
        plat::create_event(u"OEM/EnterSleeping", plat::EventReset::Auto, false),
        plat::create_event(u"OEM/EnterPoweringDown", plat::EventReset::Auto, false),
        plat::create_event(u"OEM/UMSLock", plat::EventReset::Auto, false),
        plat::create_event(u"EVT_VylDMB_Ignored", plat::EventReset::Auto, false),
        plat::create_event(u"EVT_VylDMB_Finished", plat::EventReset::Auto, false),
    };
    // Positions here decide the result codes below: 0 and 4 end the thread, 1 to 3 are system
    // events. Index 4 is the stop event, not events[4], which is not waited on.
    const plat::Handle waited[5] = {events[0], events[1], events[2], events[3], stop_event()};
    g_threads.power_run.store(true);
    while (g_threads.power_run.load() && !g_threads.terminating.load()) {
        const uint32_t w = plat::wait_any(waited, plat::kInfinite);
        if (w == plat::kWaitObject0 || w == plat::kWaitObject0 + 4 || w == plat::kWaitFailed) {
            g_threads.power_run.store(false);
            break;
        }
        if (w == plat::kWaitObject0 + 1) {  // going to sleep
            // Sleep is taken only from the awake state. A second sleep event, or one after
            // powering down has begun, changes nothing and does not set events[5].
            if (app_state().powerState.load() != kAppPowerAwake)
                continue;
            // With launch mode 0 the sleep steps are skipped and the state stays awake, but
            // events[5] is still set below.
            if (app_state().launchMode.load() != 0) {
                app_state().sleeping.store(1);
                reg_set_pause_video(1);
                sys_keep_backlight_on(0);
                sys_set_backlight_state(-1);
                app_state().powerState.store(kAppPowerSleeping);
            }
            plat::set_event(events[5]);
        } else if (w == plat::kWaitObject0 + 2) {  // powering down
            // The loop goes on after asking the window to close; the thread itself ends only
            // through a terminate or a failed wait.
            app_state().powerState.store(kAppPowerPoweringDown);
            post_close(app_state().topWindow.load());
        } else if (w == plat::kWaitObject0 + 3) {  // storage locked for USB
            post_close(app_state().mainWindow.load());
        }
    }
    for (plat::Handle h : events)
        plat::close_handle(h);
    return 0;
}

uint32_t sdmb_overlay_event_thread(void*)
{
    g_threads.terminating.store(false);
    plat::reset_event(stop_event());
    const plat::Handle events[2] = {
        plat::create_event(kTerminateEvent, plat::EventReset::Auto, false),
        plat::create_event(u"LcdOverlay2Event", plat::EventReset::Manual, false),
    };
    const plat::Handle waited[3] = {events[0], events[1], stop_event()};
    while (!g_threads.terminating.load()) {
        const uint32_t w = plat::wait_any(waited, plat::kInfinite);
        // Result 0 is the named terminate, 2 the stop event, and a failed wait also lands here, so
        // a broken handle cannot make the loop spin.
        if (w != plat::kWaitObject0 + 1)
            break;
        // A manual event stays set until someone clears it: the display driver's
        // signal is taken once.
        plat::reset_event(events[1]);
        // Only a return from a non-awake state needs work; a display signal while already awake is
        // dropped.
        if (app_state().launchMode.load() == 0 || app_state().powerState.load() == kAppPowerAwake)
            continue;
        // Set before the check for the active application, so the power thread accepts the next
        // sleep event even when another program is in front and the rest of the resume is skipped.
        app_state().powerState.store(kAppPowerAwake);
        if (!sys_is_own_app_active())
            continue;
        app_state().sleeping.store(0);
        reg_set_pause_video(0);
        sys_backlight_on(1);
        OutputRecorder& recorder = output_recorder();
        const uint32_t state = media_state();
        // Tests one bit of the tuning mode: 0x02 gives true, an audio-only 0x01 gives false. The
        // backlight is then held on only while media is playing or paused.
        const bool video_service = tune_state().mode_flags.load() & kTuneVideo;
        const bool file_with_picture = recorder.playback_active() && (recorder.playback_track_flags() & 3) != 0;
        if ((state == MEDIA_PLAYING || state == MEDIA_PAUSED) && (video_service || file_with_picture))
            sys_keep_backlight_on(1);
        sys_set_backlight_state(static_cast<int>(output_screen().backlight_setting()));
        broadcast_post_event(EventTarget::MainWindow, DMBEVT_DISPLAY_RESUME, 0);
    }
    for (plat::Handle h : events)
        plat::close_handle(h);
    return 0;
}

// Returns how many entries of out were filled, 0 for an unknown id, and leaves the others
// untouched. A release id is its press id plus 0x80: 0x48 gives down and long with key 0x76, and
// 0xC8 gives up with 0x76. The caller must provide room for two.
int avrcp_map(uint32_t id, AvrcpPost out[2])
{
    constexpr uint32_t down = DMBEVT_REMOTE_KEY_DOWN, longp = DMBEVT_REMOTE_KEY_LONG, up = DMBEVT_REMOTE_KEY_UP;
    switch (id) {
    case 0x44: out[0] = {down, 0x68}; return 1;
    case 0x45:
        out[0] = {down, 0x68};
        out[1] = {longp, 0x68};
        return 2;
    case 0x46: out[0] = {down, 0x70}; return 1;
    case 0x48:
        out[0] = {down, 0x76};
        out[1] = {longp, 0x76};
        return 2;
    case 0x49:
        out[0] = {down, 0x75};
        out[1] = {longp, 0x75};
        return 2;
    case 0x4B: out[0] = {down, 0x75}; return 1;
    case 0x4C: out[0] = {down, 0x76}; return 1;
    case 0xC4:
    case 0xC5: out[0] = {up, 0x68}; return 1;
    case 0xC6: out[0] = {up, 0x70}; return 1;
    case 0xC8:
    case 0xCC: out[0] = {up, 0x76}; return 1;
    case 0xC9:
    case 0xCB: out[0] = {up, 0x75}; return 1;
    default: return 0;
    }
}

uint32_t AVRCPMsgReadThread(void*)
{
    plat::debug_print("[AvrcpMsg] AVRCPMsgReadThread is Created.\r\n");
    const plat::Handle q = plat::create_msg_queue(u"Avrcp10MsgQ", avrcp_options(true));
    if (q == 0) {
        plat::debug_printf("[AvrcpMsg] CreateMsgQ is failed. GetLastError = %d\r\n", int(plat::last_error()));
        // The slot has to be emptied on this early exit too, or avrcp_start would take the dead
        // reader for a running one and refuse to start another.
        release_own_slot();
        return static_cast<uint32_t>(-1);
    }
    plat::MsgQueueInfo info;
    // This handle counts as a reader itself, so more than one means another reader already has the
    // queue.
    if (plat::get_msg_queue_info(q, &info) && info.readers > 1) {
        plat::close_handle(q);
        release_own_slot();
        return static_cast<uint32_t>(-1);
    }
    g_threads.avrcp_queue.store(q);
    g_threads.avrcp_run.store(true);
    for (;;) {
        uint8_t message[kAvrcpMessageSize] = {};
        uint32_t got = 0, flags = 0;
        // The id occupies bytes 4 to 7, hence the minimum of 8. A failed or shorter read posts
        // nothing and falls through to the run check.
        if (plat::read_msg_queue(q, message, sizeof message, &got, plat::kInfinite, &flags) && got >= 8) {
            uint32_t id;
            std::memcpy(&id, message + 4, 4);
            // Id 0 is the wake-up that avrcp_stop sends; it ends an otherwise endless wait.
            if (id == 0)
                break;
            AvrcpPost posts[2];
            const int n = avrcp_map(id, posts);
            for (int i = 0; i < n; ++i)
                broadcast_post_event(EventTarget::MainWindow, posts[i].event, posts[i].key);
        }
        if (!g_threads.avrcp_run.load() || plat::thread_stop_requested())
            break;
    }
    // Whichever of this exit and a stop that has run out of patience gets the lock first does the
    // cleanup. If the reader wins, the stop finds an empty slot and leaves everything alone.
    std::lock_guard end_lock(g_threads.avrcp_exit);
    if (plat::current_thread_abandoned())
        return 0;  // the stop closed our queue; what is there now is a successor's
    g_threads.avrcp_run.store(false);
    if (g_threads.avrcp_queue.exchange(0) != 0)
        plat::close_handle(q);
    release_own_slot();
    return 0;
}

void avrcp_start()
{
    if (g_threads.avrcp_thread.load() != 0)
        return;
    // Suspended until its handle is stored: a reader that failed at once would otherwise find an
    // empty slot to release, and the store afterwards would leave a stale handle there.
    const plat::Handle t = plat::create_thread(AVRCPMsgReadThread, nullptr, plat::ThreadStart::Suspended);
    if (t == 0)
        return;
    g_threads.avrcp_thread.store(t);
    plat::resume_thread(t);
}

void avrcp_stop()
{
    if (g_threads.avrcp_thread.load() == 0)
        return;
    const plat::Handle w = plat::create_msg_queue(u"Avrcp10MsgQ", avrcp_options(false));
    if (w != 0) {
        const uint8_t zeros[kAvrcpMessageSize] = {};
        plat::write_msg_queue(w, zeros, sizeof zeros, plat::kInfinite, 0);
        plat::close_handle(w);
    }
    // Gives the reader up to 10 waits of 10 ms, about 100 ms, to empty the slot itself before it
    // is terminated.
    for (int i = 0; i < 10 && g_threads.avrcp_thread.load() != 0; ++i)
        plat::sleep_ms(10);
    std::lock_guard end_lock(g_threads.avrcp_exit);
    if (const plat::Handle t = g_threads.avrcp_thread.exchange(0)) {
        // Still under the exit lock, the run flag is cleared before the queue is closed.
        g_threads.avrcp_run.store(false);
        if (const plat::Handle q = g_threads.avrcp_queue.exchange(0))
            plat::close_handle(q);
        plat::terminate_thread(t, 0);
        plat::close_handle(t);
    }
}

void audio_power_init()
{
    // Zero also stands for "nothing to send" in audio_power_restore, so a restore without an
    // earlier init sends only its first command.
    g_threads.default_power = g_threads.second_power = 0;
    plat::registry::get_dword(plat::registry::Root::LocalMachine, kWaveDevKey, u"Default Power",
                              &g_threads.default_power);
    plat::registry::get_dword(plat::registry::Root::LocalMachine, kWaveDevKey, u"m-Lumaret Power",
                              &g_threads.second_power);
    CR2VSDriverInterface& driver = r2vs_driver();
    driver.RefreshDevices();
    driver.Send702(0);
    driver.Send709(0, {});
}

void audio_power_restore()
{
    CR2VSDriverInterface& driver = r2vs_driver();
    // Sends 0 where audio_power_set sends 1 in the same command; the other two follow only for a
    // nonzero registry value.
    driver.Send713(0, 0);
    if (g_threads.default_power != 0)
        driver.Send702(1);
    if (g_threads.second_power != 0)
        driver.Send709(1, {});
}

void audio_power_set(uint32_t mode, const uint32_t values[5])
{
    CR2VSDriverInterface& driver = r2vs_driver();
    driver.Send713(1, mode);
    // Only mode 5 reads values, which must then hold five entries. With null the mode is still
    // sent and just this second command is left out.
    if (mode == 5 && values != nullptr)
        driver.Send714(0, {values[0], values[1], values[2], values[3], values[4]});
}
