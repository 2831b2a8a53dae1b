/*
 * Keeps one process-wide table of windows, their z-order, classes and per-thread message queues
 * behind a single mutex, and builds Win32-style windowing calls on it. Posted messages wait in the
 * queue of the window's thread until next_message takes them and dispatch_message hands them to
 * the window's procedure. Sent messages call the procedure directly on the window's own thread, or
 * are queued for another thread while the sender waits. The mutex is not recursive: functions
 * ending in _locked need it held, while window procedures and idle hooks run with it released
 * because they call back in here. Painting goes to a surface per window, and visible changes bump
 * a generation counter.
 */
#include "platform/win/win.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"
#include "platform/kernel/types.h"
#include "platform/registry/registry.h"
#include "platform/trace/trace.h"
#include "platform/win/remote.h"

namespace plat::win {

namespace {

constexpr int kScreenWidth = 480;
constexpr int kScreenHeight = 800;
constexpr uint32_t kErrorInvalidWindowHandle = 1400;
constexpr uint32_t kErrorClassDoesNotExist = 1411;
constexpr uint32_t kErrorClassAlreadyExists = 1410;
// create_window compares against this name to keep dialogs from being published to other
// processes.
const std::u16string kDialogClass = u"#Dialog";

// Identified by window and id together; hwnd is 0 for a timer that belongs to a thread. It is kept
// in the queue of the thread that gets its messages.
struct Timer {
    Hwnd hwnd = 0;
    uintptr_t id = 0;
    uint32_t elapse = 0;
    // A point in time on the scale of clock_now_ms, not a remaining time.
    uint64_t due = 0;
};

// A message sent from another thread, waiting for its answer.
struct Sent {
    Msg msg;
    // Stays 0 when the window is destroyed before the message is handled, and the sender then gets
    // that 0.
    LResult result = 0;
    // Ends the sender's wait in send_message; set under the windows' lock, by process_sent or by
    // destroy_window.
    bool done = false;
    uint32_t from_thread = 0;
};

// A queue's wake-up, counted (under the windows' lock) so that a wait on the kernel
// clock can tell it was woken.
struct Wake {
    std::condition_variable cv;
    // A waiter remembers the value it saw, say 7, and its wait condition turns true once the count
    // is 8 or more, so spurious wake-ups are told from real ones.
    uint64_t count = 0;
    // The caller must hold the windows' lock, since the count is a plain integer.
    void notify_all()
    {
        ++count;
        cv.notify_all();
    }
};

// Made on a thread's first use by queue_locked. It is shared so that a thread waiting on its queue
// keeps it alive even when the table drops it.
struct Queue {
    uint32_t thread_id = 0;
    Wake cv;
    std::deque<Msg> posted;
    // Messages from other threads, which next_message answers before it looks at anything posted.
    std::deque<std::shared_ptr<Sent>> sent;
    // A flag and not an entry in `posted`, so messages already waiting are delivered before the
    // quit request.
    bool quit = false;
    int quit_code = 0;
    std::vector<Timer> timers;
    // Run by next_message when it has nothing to deliver and is about to wait; true means it did
    // work and the queue should be looked at again.
    std::function<bool()> idle_hook;
    uint32_t poll_ms = 0;
    // Stops a hook that fetches messages itself from being entered a second time.
    bool in_hook = false;
    // How many dialog_box loops are nested on this thread.
    int modal_depth = 0;
    // How many messages from other threads are being answered right now, nested ones included. A
    // send within one thread does not count.
    int in_send = 0;
};

// Held by shared pointers, so a function that has looked a window up can go on using the object
// after a procedure it called has destroyed the window.
struct Window {
    Hwnd h = 0;
    std::u16string class_name;  // as registered
    std::u16string title;
    WndProc proc = nullptr;
    gdi::Hbrush background = 0;
    // Kept without WS_VISIBLE; `visible` alone says whether the window is shown.
    uint32_t style = 0;
    // Screen coordinates. There is no frame, so the client area has this same size.
    Rect rect;
    Hwnd owner = 0;
    bool visible = false;
    bool enabled = true;
    // Set once by destroy_window and never cleared; it stops a second destruction and keeps the
    // window from being found or activated.
    bool destroying = false;
    // The creating thread, whose queue gets the window's messages, paints and timers.
    uint32_t thread_id = 0;
    intptr_t user_data = 0;
    // The window's shape in its own coordinates, from its top-left corner; unset means the full
    // rectangle.
    std::optional<gdi::Region> region;
    // Owned by the window: deleted when another region replaces it or the window goes.
    gdi::Hrgn region_handle = 0;
    // At least 1x1, even when the rectangle is empty. A resize replaces the object, so a holder of
    // the old pointer keeps the old pixels.
    std::shared_ptr<gdi::Surface> surface;
    // The part in client coordinates that still needs painting. WM_PAINT is made up from it and is
    // never queued.
    gdi::Region update;
    bool erase_pending = false;
    // Dialogs.
    DlgProc dlg_proc = nullptr;
    bool dialog_ended = false;
    intptr_t dialog_result = 0;
};

// Lower-cases A to Z only, so "MyClass" and "MYCLASS" give the same key while other letters must
// match exactly.
std::u16string fold(std::u16string_view s)
{
    std::u16string out(s);
    for (char16_t& c : out)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return out;
}

// `mu` guards everything here but `generation`, which is atomic so that it can be bumped and read
// with or without the lock.
struct State {
    std::mutex mu;
    std::map<Hwnd, std::shared_ptr<Window>> windows;
    // Holds the same handles as `windows`; creation and destruction must change both together.
    std::vector<Hwnd> z;                            // bottom to top
    std::map<std::u16string, WindowClass> classes;  // by folded name
    std::map<uint32_t, std::shared_ptr<Queue>> queues;
    // Folded name to message number. Entries are not removed one by one, as the size gives the
    // next number.
    std::map<std::u16string, uint32_t> registered;
    // Moves up in steps of two and is never set back, so handles run 0x10, 0x12, 0x14 and are not
    // given out again.
    Hwnd next = 0x10;
    // Source of ids for timers without a window, whose callers cannot choose one.
    uintptr_t next_thread_timer = 0x7F00;
    Hwnd active = 0;
    Hwnd focus = 0;
    Hwnd foreground = 0;
    Hwnd capture = 0;
    Rect work_area{0, 0, kScreenWidth, kScreenHeight};
    std::atomic<uint64_t> generation{1};
    // Made by the first get_dc(0).
    std::shared_ptr<gdi::Surface> desktop;
};

State& st()
{
    static State* s = new State;  // outlives every thread that may still post at exit
    return *s;
}

// Drops the low bit a caller may have set, so 0x13 finds window 0x12. Code that compares handles
// itself must drop it first. Handle 0 is never in the table and gives null.
std::shared_ptr<Window> find_locked(Hwnd h)
{
    auto& s = st();
    auto it = s.windows.find(h & ~Hwnd(1));
    return it == s.windows.end() ? nullptr : it->second;
}

// Takes the lock itself, so calling it with the lock held would deadlock.
std::shared_ptr<Window> find_window_obj(Hwnd h)
{
    std::lock_guard lk(st().mu);
    return find_locked(h);
}

// Never returns null: a thread without a queue gets one.
std::shared_ptr<Queue> queue_locked(uint32_t tid)
{
    auto& q = st().queues[tid];
    if (!q) {
        q = std::make_shared<Queue>();
        q->thread_id = tid;
    }
    return q;
}

std::shared_ptr<Queue> my_queue()
{
    std::lock_guard lk(st().mu);
    return queue_locked(current_thread_id());
}

// Unlike queue_locked, makes no queue for a thread that has none.
void wake_locked(uint32_t tid)
{
    auto it = st().queues.find(tid);
    if (it != st().queues.end())
        it->second->cv.notify_all();
}

uint32_t now_tick() { return tick_ms(); }

// Needs a handle with the low bit clear, as it is compared exactly. With D owned by A and an order
// of A, D, B, raising A gives D, B, A, and the step for D then gives B, A, D.
void raise_locked(Hwnd h)
{
    // The window goes to the top, and the windows it owns go above it in their order.
    auto& z = st().z;
    auto it = std::find(z.begin(), z.end(), h);
    if (it == z.end())
        return;
    z.erase(it);
    z.push_back(h);
    // Collected first, because each recursive call reorders `z` and would upset a loop running
    // over it.
    std::vector<Hwnd> owned;
    for (Hwnd o : z)
        if (auto w = find_locked(o); w && w->owner == h)
            owned.push_back(o);
    for (Hwnd o : owned)
        raise_locked(o);
}

// Copies the procedure under the lock and calls it without, since it may create, send or destroy
// in turn. A window already gone gives 0, which makes late messages harmless to dispatch.
LResult call_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    WndProc proc;
    {
        std::lock_guard lk(st().mu);
        auto w = find_locked(h);
        if (!w)
            return 0;
        proc = w->proc;
    }
    return proc ? proc(h, msg, wp, lp) : def_window_proc(h, msg, wp, lp);
}

// Runs on the receiving thread with the lock released. The result is stored before `done` is set
// and the sender woken, all under the lock, so the sender never sees `done` without its answer.
void process_sent(const std::shared_ptr<Sent>& s, Queue& q)
{
    ++q.in_send;
    LResult r = call_proc(s->msg.hwnd, s->msg.message, s->msg.wparam, s->msg.lparam);
    --q.in_send;
    std::lock_guard lk(st().mu);
    s->result = r;
    s->done = true;
    wake_locked(s->from_thread);
}

// Activation: the old active window hears it is inactive and loses focus, the new one
// hears it is active and takes focus.
void activate(Hwnd h)
{
    Hwnd old;
    {
        std::lock_guard lk(st().mu);
        // Also ends recursion when a procedure activates the same window again while it handles
        // the messages below.
        if (st().active == h)
            return;
        old = st().active;
        // The state changes before any message goes out, so a procedure that asks for the active
        // window or focus already sees the new one.
        st().active = h;
        st().focus = h;
        // With no successor the foreground is left as it is; destroy_window corrects it if that
        // window goes.
        if (h)
            st().foreground = h;
    }
    if (old && is_window(old)) {
        send_message(old, WM_ACTIVATE, WA_INACTIVE, LParam(h));
        send_message(old, WM_KILLFOCUS, WParam(h), 0);
    }
    if (h) {
        send_message(h, WM_ACTIVATE, WA_ACTIVE, LParam(old));
        send_message(h, WM_SETFOCUS, WParam(old), 0);
    }
    note_ui_change();
}

// The window to activate when `gone` stops being active: its owner when that can take
// it, else the top-most visible enabled window.
Hwnd successor_locked(Hwnd gone, Hwnd owner)
{
    // An owner of 0 finds nothing and falls through to the search.
    if (auto o = find_locked(owner); o && o->visible && o->enabled && !o->destroying)
        return owner;
    for (auto it = st().z.rbegin(); it != st().z.rend(); ++it) {
        if (*it == gone)
            continue;
        auto w = find_locked(*it);
        if (w && w->visible && w->enabled && !w->destroying)
            return *it;
    }
    return 0;
}

void ensure_dialog_class();

// Registry change notifications become posted messages.
class RegistrySink final : public registry::NotifySink {
public:
    // Goes through post_message, so the window's own thread handles it later and the thread
    // reporting the change does not run the procedure.
    void post(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) override
    {
        post_message(Hwnd(window), message, WParam(wparam), LParam(lparam));
    }
};

void connect_registry_once()
{
    // A function-local static is initialised once even when threads race here. The sink is never
    // freed, so the registry can keep using it.
    static RegistrySink* sink = [] {
        auto* s = new RegistrySink;
        registry::set_notify_sink(s);
        return s;
    }();
    (void)sink;
}

}  // namespace

void connect_registry() { connect_registry_once(); }

// ---- classes and windows ----

bool register_class(const WindowClass& wc)
{
    connect_registry_once();
    std::lock_guard lk(st().mu);
    auto key = fold(wc.name);
    // An empty name fails with the same error as a taken one. Since the key is folded, "Button"
    // blocks "BUTTON".
    if (wc.name.empty() || st().classes.count(key)) {
        set_last_error(kErrorClassAlreadyExists);
        return false;
    }
    st().classes[key] = wc;
    return true;
}

bool unregister_class(std::u16string_view name)
{
    // Windows already created carry on, as create_window copied the procedure and background out
    // of the class.
    std::lock_guard lk(st().mu);
    return st().classes.erase(fold(name)) > 0;
}

struct CreateStruct;

// The window enters the table before WM_CREATE is sent, so its procedure can use the handle at
// once. Returns 0 for an unknown class or owner, when WM_CREATE is answered with -1, or when the
// procedure destroyed the window meanwhile.
Hwnd create_window(std::u16string_view class_name, std::u16string_view title, uint32_t style, int x, int y, int width,
                   int height, Hwnd owner, void* create_param)
{
    auto w = std::make_shared<Window>();
    {
        std::lock_guard lk(st().mu);
        auto it = st().classes.find(fold(class_name));
        if (it == st().classes.end()) {
            set_last_error(kErrorClassDoesNotExist);
            return 0;
        }
        // An owner in another process is not in the table here, so its handle is accepted without
        // a lookup.
        if (owner && !find_locked(owner) && !remote::is_remote(owner)) {
            set_last_error(kErrorInvalidWindowHandle);
            return 0;
        }
        // A default x sets y to 0 as well, whatever was passed; a default width likewise sets both
        // sizes to the full 480 by 800 screen.
        if (x == CW_USEDEFAULT)
            x = 0, y = 0;
        if (width == CW_USEDEFAULT)
            width = kScreenWidth, height = kScreenHeight;
        width = std::max(width, 0);
        height = std::max(height, 0);
        w->h = st().next;
        st().next += 2;  // the low bit stays free: callers may set it on a handle
        w->class_name = it->second.name;
        w->title = std::u16string(title);
        w->proc = it->second.proc;
        w->background = it->second.background;
        // The window starts hidden whatever the style says, and is shown at the end, once
        // WM_CREATE has succeeded.
        w->style = style & ~WS_VISIBLE;
        w->rect = Rect{x, y, x + width, y + height};
        // Stored without the low bit, because the searches for owned windows compare it exactly.
        w->owner = owner & ~Hwnd(1);
        w->enabled = !(style & WS_DISABLED);
        w->thread_id = current_thread_id();
        w->surface = gdi::Surface::create(std::max(width, 1), std::max(height, 1), gdi::PixelFormat::Xrgb8888,
                                         gdi::RowOrder::TopDown, gdi::Drawn::Whole);
        w->surface->owner_window = w->h;
        st().windows[w->h] = w;
        st().z.push_back(w->h);
        // Makes the thread's queue now, since wake_locked and post_thread_message only look for an
        // existing one.
        queue_locked(w->thread_id);
    }
    const Hwnd h = w->h;
    trace::recordf("window", "create %x", h);
    // WM_CREATE gets a pointer to this, with the creation parameter as its first field; it is
    // valid only during that call.
    struct {
        void* create_params;
    } cs{create_param};
    if (send_message(h, WM_CREATE, 0, LParam(&cs)) == -1) {
        destroy_window(h);
        return 0;
    }
    // The procedure may have destroyed the window while handling WM_CREATE, without answering -1.
    if (!is_window(h))
        return 0;
    // Done only after WM_CREATE has succeeded, so other processes cannot find a window that failed
    // to start.
    if (!owner && !class_name.empty() && w->class_name != kDialogClass)
        remote::publish(h, w->class_name, w->title);
    if (style & WS_VISIBLE)
        show_window(h, SW_SHOW);
    return h;
}

// The window stays in the table until WM_DESTROY has been handled, so its procedure can still use
// the handle. Hiding it and passing on the activation come before that, and the table, timers and
// waiting senders are cleared after.
bool destroy_window(Hwnd h)
{
    auto w = find_window_obj(h);
    if (!w || w->destroying)
        return false;
    // From here on the stored handle is used, as the comparisons below are exact.
    h = w->h;
    // Set before any message goes out, so a procedure that calls destroy_window again gets false
    // and does not recurse.
    w->destroying = true;
    // Owned windows go first, as they cannot outlive their owner.
    std::vector<Hwnd> owned;
    {
        std::lock_guard lk(st().mu);
        // Only collects the handles: destroy_window takes the lock itself and erases from this
        // map.
        for (auto& [oh, o] : st().windows)
            if (o->owner == h)
                owned.push_back(oh);
    }
    for (Hwnd o : owned)
        destroy_window(o);
    if (w->visible) {
        std::lock_guard lk(st().mu);
        w->visible = false;
    }
    Hwnd next = 0;
    bool was_active;
    {
        std::lock_guard lk(st().mu);
        was_active = st().active == h;
        if (was_active)
            next = successor_locked(h, w->owner);
    }
    // Called with the lock released, as it sends messages. The old window is still in the table
    // and so hears that it is inactive.
    if (was_active)
        activate(next);
    send_message(h, WM_DESTROY, 0, 0);
    remote::unpublish(h);
    std::vector<std::shared_ptr<Sent>> orphans;
    {
        std::lock_guard lk(st().mu);
        auto& s = st();
        s.windows.erase(h);
        s.z.erase(std::remove(s.z.begin(), s.z.end(), h), s.z.end());
        if (s.capture == h)
            s.capture = 0;
        if (s.focus == h)
            s.focus = 0;
        if (s.foreground == h)
            s.foreground = s.active;
        if (s.active == h)
            s.active = 0;
        // Posted messages for the window stay in the queues; when they are dispatched, call_proc
        // finds no window and returns 0.
        for (auto& [tid, q] : s.queues) {
            q->timers.erase(
                std::remove_if(q->timers.begin(), q->timers.end(), [h](const Timer& t) { return t.hwnd == h; }),
                q->timers.end());
            // Senders waiting on this window get 0 rather than waiting for ever.
            for (auto it = q->sent.begin(); it != q->sent.end();) {
                if ((*it)->msg.hwnd == h) {
                    orphans.push_back(*it);
                    it = q->sent.erase(it);
                } else {
                    ++it;
                }
            }
        }
        for (auto& o : orphans) {
            // `result` keeps its initial 0, and the wake-up lets send_message return it.
            o->done = true;
            wake_locked(o->from_thread);
        }
    }
    if (w->region_handle)
        gdi::delete_object(w->region_handle);
    trace::recordf("window", "destroy %x", h);
    note_ui_change();
    return true;
}

bool is_window(Hwnd h) { return find_window_obj(h) != nullptr; }

// Returns whether the window was visible before, for showing and hiding alike.
bool show_window(Hwnd h, int cmd)
{
    auto w = find_window_obj(h);
    if (!w)
        return false;
    const bool was = w->visible;
    if (cmd == SW_HIDE) {
        if (!was)
            return false;
        Hwnd next = 0;
        bool was_active;
        {
            std::lock_guard lk(st().mu);
            // Cleared before the successor is chosen and before WM_SHOWWINDOW, so both already see
            // the window as hidden.
            w->visible = false;
            if (st().capture == w->h)
                st().capture = 0;
            was_active = st().active == w->h;
            if (was_active)
                next = successor_locked(w->h, w->owner);
        }
        send_message(w->h, WM_SHOWWINDOW, 0, 0);
        if (was_active)
            activate(next);
        note_ui_change();
        return true;
    }
    if (!was) {
        {
            std::lock_guard lk(st().mu);
            w->visible = true;
        }
        send_message(w->h, WM_SHOWWINDOW, 1, 0);
        // Nothing is painted while a window is hidden, so its whole area is marked when it
        // appears.
        invalidate_rect(w->h, nullptr, true);
    }
    // Commands other than these two and SW_HIDE make the window visible without raising or
    // activating it.
    if (cmd == SW_SHOW || cmd == SW_SHOWNORMAL) {
        {
            std::lock_guard lk(st().mu);
            raise_locked(w->h);
        }
        // A disabled window comes to the top but does not become active.
        if (w->enabled)
            activate(w->h);
    }
    note_ui_change();
    return was;
}

bool is_window_visible(Hwnd h)
{
    auto w = find_window_obj(h);
    return w && w->visible;
}

bool move_window(Hwnd h, int x, int y, int width, int height, bool repaint)
{
    auto w = find_window_obj(h);
    if (!w)
        return false;
    bool resized;
    {
        std::lock_guard lk(st().mu);
        width = std::max(width, 0);
        height = std::max(height, 0);
        // Decides whether WM_SIZE follows; WM_MOVE is sent on every call.
        resized = width != w->rect.width() || height != w->rect.height();
        w->rect = Rect{x, y, x + width, y + height};
        if (resized) {
            // The content stays where it was, from the top-left corner.
            auto s = gdi::Surface::create(std::max(width, 1), std::max(height, 1), gdi::PixelFormat::Xrgb8888);
            s->owner_window = w->h;
            // Only the overlap is copied: going from 100x50 to 80x60 keeps 80x50 pixels.
            for (int yy = 0; yy < std::min(s->height, w->surface->height); ++yy)
                for (int xx = 0; xx < std::min(s->width, w->surface->width); ++xx)
                    s->set_raw(xx, yy, w->surface->raw(xx, yy));
            w->surface = s;
            // Drops parts now outside the window. An area gained by growing is not added here; it
            // is painted only if `repaint` is set or the caller invalidates it.
            w->update = w->update.intersected(Rect{0, 0, width, height});
        }
    }
    send_message(w->h, WM_MOVE, 0, make_lparam(x, y));
    if (resized)
        send_message(w->h, WM_SIZE, 0, make_lparam(width, height));
    if (repaint)
        invalidate_rect(w->h, nullptr, true);
    note_ui_change();
    return true;
}

bool get_window_rect(Hwnd h, Rect* out)
{
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    if (!w || !out)
        return false;
    *out = w->rect;
    return true;
}

bool get_client_rect(Hwnd h, Rect* out)
{
    // A window at {10, 20, 110, 70} gives {0, 0, 100, 50}.
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    if (!w || !out)
        return false;
    *out = Rect{0, 0, w->rect.width(), w->rect.height()};
    return true;
}

// Returns whether the window was disabled before, so false may mean it was enabled or does not
// exist.
bool enable_window(Hwnd h, bool enable)
{
    auto w = find_window_obj(h);
    if (!w)
        return false;
    bool was_disabled;
    {
        std::lock_guard lk(st().mu);
        was_disabled = !w->enabled;
        w->enabled = enable;
        // A disabled window may not hold the capture, though it keeps activation and focus.
        if (!enable && st().capture == w->h)
            st().capture = 0;
    }
    // Equal means a change: disabled before and enabled now, or the reverse. Without a change no
    // message is sent.
    if (was_disabled == enable)
        send_message(w->h, WM_ENABLE, enable ? 1 : 0, 0);
    return was_disabled;
}

bool is_window_enabled(Hwnd h)
{
    auto w = find_window_obj(h);
    return w && w->enabled;
}

Hwnd get_window(Hwnd h, int relation)
{
    auto w = find_window_obj(h);
    // The owner is the only relation answered.
    if (!w || relation != GW_OWNER)
        return 0;
    return w->owner;
}

uint32_t window_thread(Hwnd h)
{
    auto w = find_window_obj(h);
    return w ? w->thread_id : 0;
}

std::u16string window_title(Hwnd h)
{
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    return w ? w->title : std::u16string();
}

std::u16string window_class(Hwnd h)
{
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    return w ? w->class_name : std::u16string();
}

intptr_t set_window_data(Hwnd h, intptr_t value)
{
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    if (!w)
        return 0;
    // Returns the previous value, so a 0 can also mean that there is no such window.
    return std::exchange(w->user_data, value);
}

intptr_t get_window_data(Hwnd h)
{
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    return w ? w->user_data : 0;
}

WndProc set_window_proc(Hwnd h, WndProc proc)
{
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    if (!w)
        return nullptr;
    // Takes effect from the next message; a call in progress runs on with the procedure it copied.
    // A null procedure sends messages to def_window_proc.
    return std::exchange(w->proc, proc);
}

// An empty class or title matches anything; classes compare without regard to ASCII case, titles
// exactly. Windows of this process win over those of others.
Hwnd find_window(std::u16string_view class_name, std::u16string_view title)
{
    {
        std::lock_guard lk(st().mu);
        const auto cls = fold(class_name);
        // Top-most first, as a search of the z-order finds it.
        for (auto it = st().z.rbegin(); it != st().z.rend(); ++it) {
            auto w = find_locked(*it);
            if (!w || w->destroying)
                continue;
            if (!class_name.empty() && fold(w->class_name) != cls)
                continue;
            if (!title.empty() && w->title != title)
                continue;
            return w->h;
        }
    }
    // Windows of other processes are published under their class, so a search by title alone ends
    // here.
    if (class_name.empty())
        return 0;
    return remote::find(class_name, title);
}

// ---- z-order, activation, focus, capture ----

bool set_foreground_window(Hwnd h)
{
    h &= ~Hwnd(1);
    // Must come before the local lookup, which would not know the handle.
    if (remote::is_remote(h))
        return remote::set_foreground(h);
    auto w = find_window_obj(h);
    if (!w)
        return false;
    {
        std::lock_guard lk(st().mu);
        raise_locked(w->h);
        st().foreground = w->h;
    }
    // A hidden or disabled window is raised and becomes the foreground without being activated, so
    // foreground and active window can differ.
    if (w->enabled && w->visible)
        activate(w->h);
    note_ui_change();
    return true;
}

Hwnd get_foreground_window()
{
    std::lock_guard lk(st().mu);
    return st().foreground;
}

Hwnd get_active_window()
{
    std::lock_guard lk(st().mu);
    return st().active;
}

Hwnd set_active_window(Hwnd h)
{
    auto w = find_window_obj(h);
    // An unknown or disabled window changes nothing and gives 0, while a handle of 0 is allowed
    // and clears the activation.
    if (h && (!w || !w->enabled))
        return 0;
    Hwnd old = get_active_window();
    activate(w ? w->h : 0);
    return old;
}

Hwnd get_focus()
{
    std::lock_guard lk(st().mu);
    return st().focus;
}

Hwnd set_capture(Hwnd h)
{
    std::lock_guard lk(st().mu);
    Hwnd old = st().capture;
    // An unknown handle, 0 included, releases the capture.
    st().capture = find_locked(h) ? (h & ~Hwnd(1)) : 0;
    return old;
}

bool release_capture()
{
    std::lock_guard lk(st().mu);
    st().capture = 0;
    return true;
}

Hwnd get_capture()
{
    std::lock_guard lk(st().mu);
    return st().capture;
}

bool bring_window_to_top(Hwnd h)
{
    {
        std::lock_guard lk(st().mu);
        if (!find_locked(h))
            return false;
        // Raises the window and those it owns without touching activation or focus.
        raise_locked(h & ~Hwnd(1));
    }
    note_ui_change();
    return true;
}

// Hidden windows are left out; painting in this order puts the top-most last.
std::vector<Hwnd> windows_bottom_to_top()
{
    std::lock_guard lk(st().mu);
    std::vector<Hwnd> out;
    for (Hwnd h : st().z)
        if (auto w = find_locked(h); w && w->visible)
            out.push_back(h);
    return out;
}

Hwnd window_from_point(int x, int y)
{
    std::lock_guard lk(st().mu);
    for (auto it = st().z.rbegin(); it != st().z.rend(); ++it) {
        auto w = find_locked(*it);
        if (!w || !w->visible || !w->rect.contains(x, y))
            continue;
        // The region is in window coordinates: for a window at left 100, a point at x 130 is
        // tested as 30. A point outside the shape goes on to the window beneath.
        if (w->region && !w->region->contains(x - w->rect.left, y - w->rect.top))
            continue;
        return w->h;
    }
    return 0;
}

// ---- the screen ----

int get_system_metrics(int index)
{
    switch (index) {
    case SM_CXSCREEN: return kScreenWidth;
    case SM_CYSCREEN: return kScreenHeight;
    }
    return 0;
}

Rect work_area()
{
    std::lock_guard lk(st().mu);
    return st().work_area;
}

void set_work_area(const Rect& r)
{
    std::lock_guard lk(st().mu);
    st().work_area = r;
}

// ---- painting ----

bool invalidate_rect(Hwnd h, const Rect* r, bool erase)
{
    std::vector<Hwnd> targets;
    // Handle 0 marks every window, from a copy of the list. The lock is taken anew for each, and
    // one destroyed meanwhile is skipped.
    if (h == 0) {
        std::lock_guard lk(st().mu);
        targets = st().z;
    } else {
        targets.push_back(h);
    }
    bool any = false;
    for (Hwnd t : targets) {
        std::lock_guard lk(st().mu);
        auto w = find_locked(t);
        if (!w)
            continue;
        Rect client{0, 0, w->rect.width(), w->rect.height()};
        // A null rectangle means the whole client area. In a 100x100 window, {-10, 0, 50, 20} is
        // cut to {0, 0, 50, 20}.
        Rect area = r ? gdi::intersect(*r, client) : client;
        if (!area.empty()) {
            w->update = gdi::Region::combine(w->update, gdi::Region(area), gdi::RGN_OR);
            // Once asked for, erasing stays pending even if later calls do not want it.
            w->erase_pending = w->erase_pending || erase;
            // No message is queued; the thread is woken so that next_message sees the update
            // region and makes up a WM_PAINT.
            wake_locked(w->thread_id);
        }
        // Set for any window that exists, even if the rectangle lay fully outside it.
        any = true;
    }
    return any;
}

bool validate_rect(Hwnd h, const Rect* r)
{
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    if (!w)
        return false;
    if (r)
        w->update = gdi::Region::combine(w->update, gdi::Region(*r), gdi::RGN_DIFF);
    else
        w->update = gdi::Region();
    // With nothing left to paint there is no paint to do the erasing, so the request goes too.
    if (w->update.empty())
        w->erase_pending = false;
    return true;
}

bool update_window(Hwnd h)
{
    bool due;
    {
        std::lock_guard lk(st().mu);
        auto w = find_locked(h);
        if (!w)
            return false;
        // A hidden window keeps its update region for when it is shown.
        due = !w->update.empty() && w->visible;
    }
    // Paints at once, ahead of whatever is queued, and does so after the lock is released.
    if (due)
        send_message(h & ~Hwnd(1), WM_PAINT, 0, 0);
    return true;
}

bool get_update_rect(Hwnd h, Rect* out)
{
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    if (!w)
        return false;
    if (out)
        *out = w->update.bounds();
    return !w->update.empty();
}

gdi::Hdc begin_paint(Hwnd h, PaintStruct* ps)
{
    gdi::Region clip;
    bool erase;
    std::shared_ptr<gdi::Surface> surface;
    {
        std::lock_guard lk(st().mu);
        auto w = find_locked(h);
        if (!w || !ps)
            return 0;
        // Drawing is limited to what needs painting, cut to the window's shape if it has one.
        clip = w->update;
        if (w->region)
            clip = gdi::Region::combine(clip, *w->region, gdi::RGN_AND);
        erase = w->erase_pending;
        w->erase_pending = false;
        // Emptied at the start, not the end, so that anything invalidated while painting leads to
        // another WM_PAINT.
        w->update = gdi::Region();
        surface = w->surface;
    }
    gdi::Hdc dc = gdi::create_surface_dc(surface, &clip);
    ps->hdc = dc;
    ps->paint = clip.bounds();
    ps->erase = false;
    // An answer of 0 means the background was not erased, and `erase` then tells the program to do
    // it. The lock is free here, as the procedure runs.
    if (erase)
        ps->erase = send_message(h & ~Hwnd(1), WM_ERASEBKGND, WParam(dc), 0) == 0;
    return dc;
}

bool end_paint(Hwnd, const PaintStruct* ps)
{
    if (!ps)
        return false;
    gdi::delete_dc(ps->hdc);
    // The drawing is finished only now, so this is the time to announce it.
    note_ui_change();
    return true;
}

gdi::Hdc get_dc(Hwnd h)
{
    if (h == 0) {
        std::shared_ptr<gdi::Surface> desk;
        {
            std::lock_guard lk(st().mu);
            // A surface of its own, shared by callers that ask for handle 0 and separate from the
            // windows' surfaces.
            if (!st().desktop)
                st().desktop = gdi::Surface::create(kScreenWidth, kScreenHeight, gdi::PixelFormat::Xrgb8888);
            desk = st().desktop;
        }
        return gdi::create_surface_dc(desk, nullptr);
    }
    std::shared_ptr<gdi::Surface> surface;
    std::optional<gdi::Region> region;
    {
        std::lock_guard lk(st().mu);
        auto w = find_locked(h);
        if (!w)
            return 0;
        surface = w->surface;
        region = w->region;
    }
    // Clipped to the window's shape only; unlike begin_paint it ignores the update region and
    // leaves it waiting.
    return gdi::create_surface_dc(surface, region ? &*region : nullptr);
}

bool release_dc(Hwnd h, gdi::Hdc dc)
{
    bool ok = gdi::delete_dc(dc);
    if (h)
        note_ui_change();
    return ok;
}

bool set_window_rgn(Hwnd h, gdi::Hrgn rgn, bool redraw)
{
    gdi::Region region;
    // Checked before anything changes, so on failure the caller still owns the handle. On success
    // the window owns it.
    if (rgn && !gdi::region_of(rgn, &region))
        return false;
    gdi::Hrgn old = 0;
    {
        std::lock_guard lk(st().mu);
        auto w = find_locked(h);
        if (!w)
            return false;
        old = w->region_handle;
        w->region_handle = rgn;
        if (rgn)
            w->region = region;
        else
            w->region.reset();
    }
    // Setting the same handle again must not delete it, as the window still uses it.
    if (old && old != rgn)
        gdi::delete_object(old);
    if (redraw)
        invalidate_rect(h, nullptr, true);
    note_ui_change();
    return true;
}

bool window_region(Hwnd h, gdi::Region* out)
{
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    if (!w || !w->region)
        return false;
    *out = *w->region;
    return true;
}

std::shared_ptr<gdi::Surface> window_surface(Hwnd h)
{
    std::lock_guard lk(st().mu);
    auto w = find_locked(h);
    return w ? w->surface : nullptr;
}

// ---- messages ----

bool post_message(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    // Checked before the lock is taken, since another process's window is not in the table.
    if (remote::is_remote(h & ~Hwnd(1)))
        return remote::post(h & ~Hwnd(1), msg, wp, lp);
    std::lock_guard lk(st().mu);
    uint32_t tid;
    if (h == 0) {
        // Without a window the message goes to the calling thread; dispatch_message drops it, so
        // the loop must look at it itself.
        tid = current_thread_id();
    } else {
        auto w = find_locked(h);
        if (!w) {
            set_last_error(kErrorInvalidWindowHandle);
            return false;
        }
        tid = w->thread_id;
        // Queued with the stored handle, as filters compare it exactly.
        h = w->h;
    }
    auto q = queue_locked(tid);
    q->posted.push_back(Msg{h, msg, wp, lp, now_tick()});
    q->cv.notify_all();
    // The program's own messages are traced, so harnesses can follow the events flowing
    // to the windows (and which thread posted them).
    if (msg >= WM_USER && trace::enabled())
        trace::recordf("message", "post %x %x %lx %lx", h, msg, static_cast<unsigned long>(wp),
                       static_cast<unsigned long>(lp));
    return true;
}

bool post_thread_message(uint32_t thread_id, uint32_t msg, WParam wp, LParam lp)
{
    std::lock_guard lk(st().mu);
    // Fails for a thread without a queue instead of making one for an id that may not exist.
    auto it = st().queues.find(thread_id);
    if (it == st().queues.end())
        return false;
    it->second->posted.push_back(Msg{0, msg, wp, lp, now_tick()});
    it->second->cv.notify_all();
    return true;
}

// On the window's own thread this is a plain call. Otherwise the message is queued and the caller
// waits until that thread fetches messages or itself waits in send_message, or until the window is
// destroyed, which gives 0.
LResult send_message(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    h &= ~Hwnd(1);
    if (remote::is_remote(h)) {
        remote::post(h, msg, wp, lp);  // another process cannot answer synchronously
        return 0;
    }
    const uint32_t me = current_thread_id();
    std::shared_ptr<Queue> target, mine;
    auto sent = std::make_shared<Sent>();
    {
        std::lock_guard lk(st().mu);
        auto w = find_locked(h);
        if (!w) {
            set_last_error(kErrorInvalidWindowHandle);
            return 0;
        }
        if (w->thread_id != me) {
            target = queue_locked(w->thread_id);
            mine = queue_locked(me);
            sent->msg = Msg{h, msg, wp, lp, now_tick()};
            sent->from_thread = me;
            target->sent.push_back(sent);
            target->cv.notify_all();
        }
    }
    // `target` is set only for a window of another thread.
    if (!target)
        return call_proc(h, msg, wp, lp);
    // While waiting, answer messages sent to this thread, so two threads sending to each
    // other cannot deadlock.
    std::unique_lock lk(st().mu);
    while (!sent->done) {
        if (!mine->sent.empty()) {
            auto incoming = mine->sent.front();
            mine->sent.pop_front();
            // The procedure must run unlocked; afterwards the loop checks `done` again, since the
            // answer may have come meanwhile.
            lk.unlock();
            process_sent(incoming, *mine);
            lk.lock();
            continue;
        }
        // Read while the lock is held and after both checks above, so a wake-up that comes later
        // is never missed.
        const uint64_t seen = mine->cv.count;
        wait_on_clock(lk, mine->cv.cv, 0xFFFFFFFFu, [&] { return mine->cv.count != seen || sent->done; });
    }
    return sent->result;
}

void post_quit_message(int exit_code)
{
    std::lock_guard lk(st().mu);
    auto q = queue_locked(current_thread_id());
    // A second call before the request is taken only replaces the exit code.
    q->quit = true;
    q->quit_code = exit_code;
    q->cv.notify_all();
}

namespace {

bool matches(const Msg& m, Hwnd filter, uint32_t min, uint32_t max)
{
    if (filter && m.hwnd != filter)
        return false;
    // A range of 0 to 0 lets every message through, and a filter of 0 every window.
    if (min == 0 && max == 0)
        return true;
    return m.message >= min && m.message <= max;
}

// The core of get_message and peek_message: sent messages are handled on the way;
// then posted messages, the quit request, paints and due timers, in that order.
bool next_message(Msg* out, Hwnd filter, uint32_t min, uint32_t max, bool remove, bool wait)
{
    const uint32_t me = current_thread_id();
    std::unique_lock lk(st().mu);
    auto q = queue_locked(me);
    filter &= ~Hwnd(1);
    for (;;) {
        if (!q->sent.empty()) {
            auto s = q->sent.front();
            q->sent.pop_front();
            lk.unlock();
            process_sent(s, *q);
            lk.lock();
            // Starts over, as the procedure may have changed the queue, the windows or the timers.
            continue;
        }
        for (auto it = q->posted.begin(); it != q->posted.end(); ++it) {
            // Messages that do not match keep their place for a later call.
            if (!matches(*it, filter, min, max))
                continue;
            *out = *it;
            if (remove)
                q->posted.erase(it);
            return true;
        }
        // The message range does not hold the quit request back, but a window filter does.
        if (q->quit && !filter) {
            *out = Msg{0, WM_QUIT, WParam(q->quit_code), 0, now_tick()};
            if (remove)
                q->quit = false;
            return true;
        }
        // A made-up message, to ask whether the caller's range admits WM_PAINT at all.
        if (matches(Msg{filter, WM_PAINT}, filter, min, max)) {
            // The lowest window comes first. `remove` has no effect on paints: the same window is
            // reported again until begin_paint or validate_rect empties its update region.
            for (Hwnd zh : st().z) {
                auto w = find_locked(zh);
                if (w && w->thread_id == me && w->visible && !w->update.empty() && (!filter || filter == w->h)) {
                    *out = Msg{w->h, WM_PAINT, 0, 0, now_tick()};
                    return true;
                }
            }
        }
        const uint64_t now = clock_now_ms();
        uint64_t next_due = UINT64_MAX;
        // Points into the timer list, which is sound because the lock is held from here to the
        // return.
        Timer* due = nullptr;
        for (Timer& t : q->timers) {
            if (filter && t.hwnd != filter)
                continue;
            // The timer longest overdue wins: at 100, one due at 70 goes before one due at 90.
            if (t.due <= now && (!due || t.due < due->due))
                due = &t;
            next_due = std::min(next_due, t.due);
        }
        // With a period of 50, a timer due at 100 but fetched at 230 is next due at 280, and the
        // missed expiries are dropped. A peek without removal leaves it due.
        if (due && matches(Msg{due->hwnd, WM_TIMER}, filter, min, max)) {
            *out = Msg{due->hwnd, WM_TIMER, due->id, 0, now_tick()};
            // However late, one expiry gives one message; the next is a period away.
            if (remove)
                due->due = now + due->elapse;
            return true;
        }
        if (!wait)
            return false;
        if (q->idle_hook && !q->in_hook) {
            // A copy, so that the hook may replace itself through set_idle_hook while it runs.
            auto hook = q->idle_hook;
            q->in_hook = true;
            lk.unlock();
            bool did = hook();
            lk.lock();
            q->in_hook = false;
            if (did)
                continue;
        }
        // Until the next timer is due (or the idle hook's poll), or something arrives; on
        // the kernel clock, so that virtual time runs the timers.
        uint64_t wait_ms = next_due == UINT64_MAX ? UINT64_MAX : next_due - std::min(next_due, now);
        // With the next timer due at 1500 and the time at 1000 the wait is 500 ms; a poll of 20
        // cuts it to 20, after which the hook runs again.
        if (q->idle_hook && q->poll_ms)
            wait_ms = std::min<uint64_t>(wait_ms, q->poll_ms);
        // The clock may have moved since `now` was read (another thread advancing a
        // virtual clock): the wait also ends once the next timer is due by the clock as
        // it is, or a wait counted from the old time would outlast it.
        const uint64_t seen = q->cv.count;
        // Limited while still 64 bits wide, as a bare cast would keep only the low bits of a
        // longer wait.
        wait_on_clock(lk, q->cv.cv, uint32_t(std::min<uint64_t>(wait_ms, 0xFFFFFFFFu)),
                      [&] { return q->cv.count != seen || (next_due != UINT64_MAX && clock_now_ms() >= next_due); });
    }
}

}  // namespace

bool get_message(Msg* m, Hwnd filter, uint32_t min, uint32_t max)
{
    Msg local;
    if (!m)
        m = &local;
    next_message(m, filter, min, max, true, true);
    // Returns false only for the quit request, so a loop on this call ends there.
    return m->message != WM_QUIT;
}

bool peek_message(Msg* m, Hwnd filter, uint32_t min, uint32_t max, bool remove)
{
    Msg local;
    return next_message(m ? m : &local, filter, min, max, remove, false);
}

LResult dispatch_message(const Msg& m)
{
    // Thread messages have no window and thus no procedure.
    if (!m.hwnd)
        return 0;
    if (m.message == WM_TIMER) {
        // A timer killed after its message was taken no longer fires.
        std::lock_guard lk(st().mu);
        auto w = find_locked(m.hwnd);
        if (!w)
            return 0;
        // Timers are kept with the window's thread, which need not be the one dispatching.
        auto q = queue_locked(w->thread_id);
        bool live = std::any_of(q->timers.begin(), q->timers.end(),
                                [&](const Timer& t) { return t.hwnd == w->h && t.id == m.wparam; });
        if (!live)
            return 0;
    }
    return call_proc(m.hwnd, m.message, m.wparam, m.lparam);
}

bool translate_message(const Msg&) { return false; }

LResult def_window_proc(Hwnd h, uint32_t msg, WParam wp, LParam)
{
    switch (msg) {
    case WM_CLOSE: destroy_window(h); return 0;
    // Beginning and ending the paint erases the background if asked and empties the update region;
    // otherwise WM_PAINT would come back without end.
    case WM_PAINT: {
        PaintStruct ps;
        begin_paint(h, &ps);
        end_paint(h, &ps);
        return 0;
    }
    case WM_ERASEBKGND: {
        auto w = find_window_obj(h);
        // Without a brush nothing is filled, and the 0 tells begin_paint that the background is
        // still to be drawn.
        if (!w || !w->background)
            return 0;
        gdi::fill_rect(gdi::Hdc(wp), Rect{0, 0, w->rect.width(), w->rect.height()}, w->background);
        return 1;
    }
    default: return 0;
    }
}

uint32_t register_window_message(std::u16string_view name)
{
    if (name.empty())
        return 0;
    std::lock_guard lk(st().mu);
    auto key = fold(name);
    // The same name in any ASCII case gives the same number, so separate callers can agree on a
    // message by name.
    auto it = st().registered.find(key);
    if (it != st().registered.end())
        return it->second;
    // The first name gets kFirstRegisteredMessage, the second one more, and so on. Past 0xFFFF
    // nothing is stored and 0 is returned.
    uint32_t id = kFirstRegisteredMessage + uint32_t(st().registered.size());
    if (id > 0xFFFF)
        return 0;
    st().registered[key] = id;
    return id;
}

bool in_send_message()
{
    std::lock_guard lk(st().mu);
    // True only while a message from another thread is being answered, not for a send within one
    // thread.
    return queue_locked(current_thread_id())->in_send > 0;
}

// The id is folded into the handle: 5 gives 0x7A000005, and 0 gives 0.
uint32_t load_accelerators(uint32_t resource_id) { return resource_id ? 0x7A000000u | resource_id : 0; }

int translate_accelerator(Hwnd, uint32_t, const Msg&) { return 0; }

// ---- timers ----

uintptr_t set_timer(Hwnd h, uintptr_t id, uint32_t elapse_ms)
{
    std::lock_guard lk(st().mu);
    uint32_t tid = current_thread_id();
    if (h) {
        auto w = find_locked(h);
        if (!w)
            return 0;
        h = w->h;
        // The timer goes to the window's thread, even when another thread sets it.
        tid = w->thread_id;
    } else {
        // The id passed in is ignored; the caller needs the returned one to kill the timer.
        id = st().next_thread_timer++;
    }
    auto q = queue_locked(tid);
    // A period of 0 would leave the timer due again the moment it fired.
    elapse_ms = std::max<uint32_t>(elapse_ms, 1);
    const uint64_t due = clock_now_ms() + elapse_ms;
    for (Timer& t : q->timers)
        if (t.hwnd == h && t.id == id) {
            // Setting an existing timer restarts it with the new period; there is never a second
            // with the same window and id.
            t.elapse = elapse_ms;
            t.due = due;
            q->cv.notify_all();
            return id ? id : 1;
        }
    q->timers.push_back(Timer{h, id, elapse_ms, due});
    // A thread already waiting has to work out its wait again, as this timer may be due sooner.
    q->cv.notify_all();
    // Id 0 is stored as it is but reported as 1, because 0 means failure.
    return id ? id : 1;
}

bool kill_timer(Hwnd h, uintptr_t id)
{
    std::lock_guard lk(st().mu);
    // Looks through every queue, so a timer can be killed from any thread. A WM_TIMER already
    // fetched is then dropped by dispatch_message.
    for (auto& [tid, q] : st().queues) {
        auto it = std::find_if(q->timers.begin(), q->timers.end(),
                               [&](const Timer& t) { return t.hwnd == (h & ~Hwnd(1)) && t.id == id; });
        if (it != q->timers.end()) {
            q->timers.erase(it);
            return true;
        }
    }
    return false;
}

size_t timer_count(Hwnd h)
{
    std::lock_guard lk(st().mu);
    size_t n = 0;
    // With a window, counts its timers; with 0, counts all those in the calling thread's queue,
    // with or without a window.
    for (auto& [tid, q] : st().queues)
        for (const Timer& t : q->timers)
            if (h ? t.hwnd == (h & ~Hwnd(1)) : tid == current_thread_id())
                ++n;
    return n;
}

// ---- modal dialogs ----

namespace {

LResult dialog_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    DlgProc proc = nullptr;
    {
        std::lock_guard lk(st().mu);
        // Still null during WM_CREATE, as dialog_box sets it only after create_window returns;
        // until then the defaults apply.
        if (auto w = find_locked(h))
            proc = w->dlg_proc;
    }
    // A nonzero answer means handled. For WM_ERASEBKGND that must become 1, or begin_paint would
    // take the background as not erased.
    if (proc && proc(h, msg, wp, lp))
        return msg == WM_ERASEBKGND ? 1 : 0;
    if (msg == WM_CLOSE)
        return 0;  // a dialog closes only through end_dialog
    return def_window_proc(h, msg, wp, lp);
}

void ensure_dialog_class()
{
    std::lock_guard lk(st().mu);
    auto key = fold(kDialogClass);
    // Checked for every dialog, since reset_for_tests empties the class table.
    if (!st().classes.count(key))
        st().classes[key] = WindowClass{kDialogClass, dialog_proc, 0, 0};
}

}  // namespace

intptr_t dialog_box(Hwnd owner, const Rect& rect, DlgProc proc, LParam param)
{
    ensure_dialog_class();
    if (owner && !is_window(owner))
        return kDialogFailed;
    // Created hidden, so the dialog procedure can be attached and WM_INITDIALOG handled before
    // anything is seen.
    Hwnd dlg = create_window(kDialogClass, u"", 0, rect.left, rect.top, rect.width(), rect.height(), owner);
    if (!dlg)
        return kDialogFailed;
    {
        std::lock_guard lk(st().mu);
        find_locked(dlg)->dlg_proc = proc;
    }
    // Remembered so that an owner already disabled, perhaps by an outer dialog, is not enabled at
    // the end.
    bool owner_was_enabled = owner && is_window_enabled(owner);
    if (owner_was_enabled)
        enable_window(owner, false);
    auto q = my_queue();
    {
        std::lock_guard lk(st().mu);
        ++q->modal_depth;
    }
    send_message(dlg, WM_INITDIALOG, 0, param);
    // A dialog whose window is gone counts as ended too, or the loop below would never stop.
    auto ended = [&] {
        std::lock_guard lk(st().mu);
        auto w = find_locked(dlg);
        return !w || w->dialog_ended;
    };
    // The procedure may have ended the dialog during WM_INITDIALOG; it is then never shown.
    if (!ended())
        show_window(dlg, SW_SHOW);
    intptr_t result = kDialogFailed;
    // Handles the messages of all this thread's windows, not just the dialog's, so the others keep
    // painting and their timers keep running.
    while (!ended()) {
        Msg m;
        if (!get_message(&m)) {
            // The quit request belongs to the outer loop: hand it on and give up.
            post_quit_message(int(m.wparam));
            break;
        }
        dispatch_message(m);
    }
    {
        std::lock_guard lk(st().mu);
        --q->modal_depth;
        // Read before the window is destroyed. A dialog destroyed without end_dialog, or cut short
        // by a quit, gives kDialogFailed.
        if (auto w = find_locked(dlg); w && w->dialog_ended)
            result = w->dialog_result;
    }
    // The owner takes the activation back before the dialog goes.
    if (owner_was_enabled && is_window(owner))
        enable_window(owner, true);
    if (is_window(dlg)) {
        // Hiding passes the activation on through successor_locked, which takes the owner only if
        // it is enabled.
        show_window(dlg, SW_HIDE);
        destroy_window(dlg);
    }
    return result;
}

// Only records the result; dialog_box notices it, hides and destroys the window, and returns the
// value. The handle stays valid until then.
bool end_dialog(Hwnd dialog, intptr_t result)
{
    uint32_t tid;
    {
        std::lock_guard lk(st().mu);
        auto w = find_locked(dialog);
        // Refuses windows that have no dialog procedure.
        if (!w || !w->dlg_proc)
            return false;
        w->dialog_ended = true;
        w->dialog_result = result;
        tid = w->thread_id;
    }
    // Wakes the nested loop if it is waiting (end_dialog may come from another thread).
    post_thread_message(tid, WM_NULL, 0, 0);
    return true;
}

int modal_depth()
{
    std::lock_guard lk(st().mu);
    return queue_locked(current_thread_id())->modal_depth;
}

// ---- hooks ----

void set_idle_hook(std::function<bool()> hook, uint32_t poll_ms)
{
    std::lock_guard lk(st().mu);
    // The hook belongs to the calling thread alone. A poll_ms of 0 adds no wake-ups, so the hook
    // then runs only when next_message finds nothing else to do.
    auto q = queue_locked(current_thread_id());
    q->idle_hook = std::move(hook);
    q->poll_ms = poll_ms;
}

// Meant for comparing with an earlier value: a difference says that something may have changed on
// screen, not what.
uint64_t ui_generation() { return st().generation.load(); }

void note_ui_change() { st().generation.fetch_add(1); }

void reset_for_tests()
{
    std::vector<Hwnd> all;
    {
        std::lock_guard lk(st().mu);
        // A copy, as destroy_window edits the list. A handle that went with its owner is not found
        // again, and destroy_window returns false for it.
        all = st().z;
    }
    for (auto it = all.rbegin(); it != all.rend(); ++it)
        destroy_window(*it);
    std::lock_guard lk(st().mu);
    auto& s = st();
    s.windows.clear();
    s.z.clear();
    s.classes.clear();
    // Drops posted messages, timers, quit requests and idle hooks of all threads.
    s.queues.clear();
    s.registered.clear();
    s.active = s.focus = s.foreground = s.capture = 0;
    s.work_area = Rect{0, 0, kScreenWidth, kScreenHeight};
}

}  // namespace plat::win
