// The simulated phone: small tables behind one lock, every call traced as "phone".
#include "platform/phone/phone.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"
#include "platform/trace/trace.h"
#include "platform/win/win.h"

namespace plat::phone {

namespace {

// An entry stays in the table after its program ends; the two flags say what is left of it.
// close_app_window() and terminate_process() clear both.
struct RunningApp {
    App app;
    uint32_t pid = 0;
    bool window = true;
    bool process = true;
};

// The class id is kept in fold()'s upper case, so lookups ignore the case of a to z, while the
// bubble keeps the spelling it came with.
struct Notification {
    std::u16string clsid;
    uint32_t id = 0;
    std::u16string title;
    Bubble bubble;  // the whole record of a bubble (clsid as given)
};

struct Device {
    std::u16string name;
};

// Everything here is read and written under Phone::mu. The maps keyed by a device's name,
// `failing` and `handlers`, use the folded name, as does the name in Device.
struct State {
    std::vector<RunningApp> apps;
    uint32_t next_pid = 0x1000;
    uint32_t awh_window = 0;
    bool prompts_suppressed = false;
    std::vector<Notification> notifications;
    std::map<uint32_t, std::u16string> requirements;
    uint32_t next_requirement = 1;
    int orientation = 0;
    bool gx_open = false;
    std::map<Handle, Device> devices;
    Handle next_device = 0x7000;
    std::map<std::u16string, bool> failing;
    std::map<std::u16string, DeviceControl> handlers;
    Backlight backlight;
    std::vector<Started> started;
    int msgbox_answer = 1;
    MsgBoxPresenter msgbox_presenter;
    BubblePresenter bubble_presenter;
};

struct Phone {
    std::mutex mu;
    State state;  // emptied by reset() under the lock
};

// Made on first use and never destroyed, so threads that still run while the program exits find a
// working lock and tables.
Phone& phone()
{
    static auto* p = new Phone;
    return *p;
}

// The caller must hold the lock for as long as it uses the reference. The mutex is not recursive:
// code that holds it must not call another function here that takes it.
State& st() { return phone().state; }

std::string u8(std::u16string_view t) { return u16_to_utf8(t); }

// Only a to z change, by subtracting 32: "bkl1:" becomes "BKL1:". Letters outside ASCII stay as
// they are, so for them the case still counts.
std::u16string fold(std::u16string_view t)
{
    std::u16string r(t);
    for (auto& c : r)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
    return r;
}

// An empty class or title matches any, and both empty match the first app that still has its
// window. The comparison is exact, case included.
bool matches(const RunningApp& a, std::u16string_view cls, std::u16string_view title)
{
    return a.window && (cls.empty() || a.app.window_class == cls) && (title.empty() || a.app.title == title);
}

// Answers count from 1: 3 sets "QV/Cancel", 4 "QV/Timeout". Any other number sets no event, which
// is how create_process() passes through here with 0 for programs that are no message box.
void answer_msgbox(int answer)
{
    static const char16_t* names[] = {u"QV/Button1", u"QV/Button2", u"QV/Cancel", u"QV/Timeout"};
    if (answer < 1 || answer > 4)
        return;
    Handle e = create_event(names[answer - 1], EventReset::Auto, false);
    if (e) {
        set_event(e);
        close_handle(e);
    }
}

}  // namespace

uint32_t add_app(const App& app)
{
    std::lock_guard lk(phone().mu);
    // The last flag is whether there is a process: an app without an exe gets a pid and a window,
    // but processes() does not list it and terminate_process() does not find it.
    RunningApp r{app, st().next_pid++, true, !app.exe.empty()};
    st().apps.push_back(r);
    trace::recordf("phone", "app start %s pid %x", u8(app.exe).c_str(), r.pid);
    return r.pid;
}

bool app_window_exists(std::u16string_view cls, std::u16string_view title)
{
    std::lock_guard lk(phone().mu);
    return std::any_of(st().apps.begin(), st().apps.end(), [&](const RunningApp& a) { return matches(a, cls, title); });
}

// Acts on the first match in the order the apps were added. True does not mean that the window
// closed: it is also the result when nothing matched, or when the app ignores the message
// (`closes` not set). Only a sent message to an app that hangs gives false; a posted one does not
// wait for the app.
bool close_app_window(std::u16string_view cls, std::u16string_view title, bool send, uint32_t timeout_ms)
{
    bool hangs = false;
    {
        std::lock_guard lk(phone().mu);
        for (auto& a : st().apps)
            if (matches(a, cls, title)) {
                trace::recordf("phone", "%s WM_CLOSE %s", send ? "send" : "post", u8(a.app.window_class).c_str());
                if (send && a.app.close_hangs) {
                    hangs = true;
                } else if (a.app.closes) {
                    a.window = false;
                    a.process = false;
                }
                break;
            }
    }
    if (hangs) {
        // Slept after the lock is released, so the other threads can use the phone during the
        // timeout.
        sleep_ms(timeout_ms);
        return false;
    }
    return true;
}

std::vector<Process> processes()
{
    std::lock_guard lk(phone().mu);
    std::vector<Process> out;
    for (const auto& a : st().apps)
        if (a.process)
            out.push_back({a.pid, a.app.exe});
    return out;
}

bool terminate_process(uint32_t pid, int exit_code)
{
    std::lock_guard lk(phone().mu);
    for (auto& a : st().apps)
        if (a.process && a.pid == pid) {
            a.process = false;
            a.window = false;
            trace::recordf("phone", "terminate %s %d", u8(a.app.exe).c_str(), exit_code);
            return true;
        }
    return false;
}

// There is one registration for the whole phone: a later window replaces the earlier one, and 0
// stands for none.
void awh_register_window(uint32_t hwnd)
{
    std::lock_guard lk(phone().mu);
    st().awh_window = hwnd;
    trace::recordf("phone", "awh register %x", hwnd);
}

void awh_unregister_window()
{
    std::lock_guard lk(phone().mu);
    st().awh_window = 0;
    trace::record("phone", "awh unregister");
}

uint32_t awh_registered_window()
{
    std::lock_guard lk(phone().mu);
    return st().awh_window;
}

bool prompts_suppressed()
{
    std::lock_guard lk(phone().mu);
    return st().prompts_suppressed;
}

void set_prompts_suppressed(bool on)
{
    std::lock_guard lk(phone().mu);
    st().prompts_suppressed = on;
}

void shell_init_controls() { trace::record("phone", "shell init controls"); }
void shell_fullscreen(uint32_t hwnd, uint32_t flags) { trace::recordf("phone", "fullscreen %x %x", hwnd, flags); }
// Takes no phone lock, as it touches the registry and the window but none of the tables. With a
// wparam other than 1 or 2 the registry keeps the application published last.
void shell_activate(uint32_t hwnd, uint32_t wparam)
{
    trace::recordf("phone", "activate %x %x", hwnd, wparam);
    // The shell publishes the application in front: its window's text after an ESC.
    if (wparam == 1 || wparam == 2)
        registry::set_string(registry::Root::CurrentUser, u"System\\State\\Shell", u"Active Application",
                             u"\x1b" + win::window_title(hwnd));
}
void shell_setting_change(uint32_t hwnd) { trace::recordf("phone", "setting change %x", hwnd); }
void shell_idle_reset() { trace::record("phone", "idle reset"); }

// Does not look for an entry with the same class id and number: adding twice leaves two, of which
// the lookups and the removal take the older.
void shell_add_notification(std::u16string_view clsid, uint32_t id, std::u16string_view title)
{
    std::lock_guard lk(phone().mu);
    st().notifications.push_back({fold(clsid), id, std::u16string(title), {}});
}

bool shell_remove_notification(std::u16string_view clsid, uint32_t id)
{
    std::lock_guard lk(phone().mu);
    // Traced before the search, so an attempt to remove something that is not there shows in the
    // trace too.
    trace::recordf("phone", "remove notification %s %u", u8(clsid).c_str(), id);
    auto& n = st().notifications;
    auto it =
        std::find_if(n.begin(), n.end(), [&](const Notification& x) { return x.clsid == fold(clsid) && x.id == id; });
    if (it == n.end())
        return false;
    n.erase(it);
    return true;
}

// The bubble is stored before the presenter sees it, so an answer given from inside the presenter
// finds it. The presenter is copied and called after the lock is released, because answer_bubble()
// takes that lock again.
void shell_add_bubble(const Bubble& b)
{
    BubblePresenter presenter;
    {
        std::lock_guard lk(phone().mu);
        trace::recordf("phone", "add bubble %s %u", u8(b.clsid).c_str(), b.id);
        st().notifications.push_back({fold(b.clsid), b.id, b.title, b});
        presenter = st().bubble_presenter;
    }
    if (presenter)
        presenter(b);
}

void set_bubble_presenter(BubblePresenter presenter)
{
    std::lock_guard lk(phone().mu);
    st().bubble_presenter = std::move(presenter);
}

bool answer_bubble(bool ok, std::string* why)
{
    Bubble b;
    bool found = false;
    {
        std::lock_guard lk(phone().mu);
        const auto& n = st().notifications;
        // Newest first, passing over entries without a window or without the command asked for: OK
        // needs at least one command, close at least two. With a newer bubble of one command above
        // an older one of two, OK goes to the newer and close to the older.
        for (auto it = n.rbegin(); it != n.rend(); ++it)
            if (it->bubble.window != 0 && it->bubble.menu_commands.size() > (ok ? 0u : 1u)) {
                b = it->bubble;
                found = true;
                break;
            }
    }
    if (!found) {
        if (why)
            *why = "no notification bubble is shown";
        return false;
    }
    const uint32_t command = b.menu_commands[ok ? 0 : 1];
    trace::recordf("phone", "bubble %s %u", ok ? "ok" : "close", command);
    // Posted from a copy, with the lock released. The entry stays in the table after the answer;
    // shell_remove_notification() takes it out.
    if (!win::post_message(b.window, win::WM_COMMAND, command, 0)) {
        if (why)
            *why = "the bubble's window is gone";
        return false;
    }
    return true;
}

// An entry made by shell_add_notification() is found as well: the result is true and `out` gets an
// empty record. A null `out` only asks whether the entry exists.
bool shell_bubble(std::u16string_view clsid, uint32_t id, Bubble* out)
{
    std::lock_guard lk(phone().mu);
    for (const auto& x : st().notifications)
        if (x.clsid == fold(clsid) && x.id == id) {
            if (out)
                *out = x.bubble;
            return true;
        }
    return false;
}

bool shell_notification_title(std::u16string_view clsid, uint32_t id, std::u16string* title)
{
    std::lock_guard lk(phone().mu);
    for (const auto& x : st().notifications)
        if (x.clsid == fold(clsid) && x.id == id) {
            if (title)
                *title = x.title;
            return true;
        }
    return false;
}

// Each call gets a handle of its own, even for the same device, so two requirements on one device
// need two releases. The state is traced but not kept.
uint32_t set_power_requirement(std::u16string_view device, int device_state)
{
    std::lock_guard lk(phone().mu);
    const uint32_t h = st().next_requirement++;
    st().requirements[h] = std::u16string(device);
    trace::recordf("phone", "power requirement %s D%d", u8(device).c_str(), device_state);
    return h;
}

bool release_power_requirement(uint32_t requirement)
{
    std::lock_guard lk(phone().mu);
    auto it = st().requirements.find(requirement);
    if (it == st().requirements.end())
        return false;
    trace::recordf("phone", "release requirement %s", u8(it->second).c_str());
    st().requirements.erase(it);
    return true;
}

size_t power_requirements_held()
{
    std::lock_guard lk(phone().mu);
    return st().requirements.size();
}

void set_system_power_state(uint32_t state, uint32_t flags)
{
    trace::recordf("phone", "system power state %x %x", state, flags);
}

void power_policy_notify(uint32_t message, uint32_t data)
{
    trace::recordf("phone", "power policy %u %u", message, data);
}

int display_orientation()
{
    std::lock_guard lk(phone().mu);
    return st().orientation;
}

void set_display_orientation(int orientation)
{
    std::lock_guard lk(phone().mu);
    st().orientation = orientation;
    trace::recordf("phone", "orientation %d", orientation);
}

void gx_open_input()
{
    std::lock_guard lk(phone().mu);
    st().gx_open = true;
    trace::record("phone", "gx open");
}

void gx_close_input()
{
    std::lock_guard lk(phone().mu);
    st().gx_open = false;
    trace::record("phone", "gx close");
}

// Neither suspend nor resume touches `gx_open`, so gx_is_open() stays true through a suspend until
// gx_close_input().
void gx_suspend() { trace::record("phone", "gx suspend"); }
void gx_resume() { trace::record("phone", "gx resume"); }

bool gx_is_open()
{
    std::lock_guard lk(phone().mu);
    return st().gx_open;
}

void keybd_event(uint8_t vk, uint32_t flags) { trace::recordf("phone", "key %u %x", vk, flags); }

bool nled_set(const LedSettings& s)
{
    trace::recordf("phone", "nled %u blink %d cycle %d on %d off %d meta %d %d", s.led, s.blink, s.total_cycle_us,
                   s.on_time_us, s.off_time_us, s.meta_on, s.meta_off);
    return true;
}

Handle device_open(std::u16string_view name)
{
    std::lock_guard lk(phone().mu);
    const std::u16string key = fold(name);
    const bool known = key == u"BKL1:" || key == u"IPM1:" || st().handlers.count(key);
    // A forced failure counts even where the device is built in or has a handler. An open one is
    // not affected: device_control() does not look at `failing`.
    if (!known || st().failing[key]) {
        trace::recordf("phone", "device open %s failed", u8(name).c_str());
        set_last_error(kErrorFileNotFound);
        return kNullHandle;
    }
    const Handle h = st().next_device++;
    st().devices[h] = {key};
    trace::recordf("phone", "device open %s", u8(key).c_str());
    return h;
}

bool device_control(Handle h, uint32_t code, const void* in, uint32_t in_size, void* out, uint32_t out_size,
                    uint32_t* returned)
{
    DeviceControl handler;
    {
        std::lock_guard lk(phone().mu);
        auto it = st().devices.find(h);
        if (it == st().devices.end()) {
            set_last_error(kErrorInvalidHandle);
            return false;
        }
        const std::u16string name = it->second.name;
        uint32_t input = 0;
        // Only for the trace: the first four bytes of the input, or 0 when there are fewer. The
        // handler gets the whole input.
        if (in && in_size >= 4)
            std::memcpy(&input, in, 4);
        trace::recordf("phone", "device control %s %08x %u", u8(name).c_str(), code, input);
        // Looked up by name at every call, so a handler set or removed after device_open() counts
        // for open handles too. It also goes before the built-in backlight. A device with neither,
        // such as IPM1: without a handler, opens but refuses every control code.
        auto hi = st().handlers.find(name);
        if (hi != st().handlers.end()) {
            handler = hi->second;
        } else if (name == u"BKL1:") {
            // Any code succeeds and is remembered, but only the two below switch the light. The
            // output is filled with zeros and reported as full length.
            st().backlight.last_code = code;
            if (code == 0x0F050068)
                st().backlight.on = true;
            else if (code == 0x0F050064)
                st().backlight.on = false;
            if (out && out_size)
                std::memset(out, 0, out_size);
            if (returned)
                *returned = out_size;
            return true;
        } else {
            set_last_error(kErrorInvalidParameter);
            return false;
        }
    }
    // Called on a copy without the lock, so a handler may use the phone's functions, and may be
    // replaced while it runs.
    return handler(code, in, in_size, out, out_size, returned);
}

bool device_close(Handle h)
{
    std::lock_guard lk(phone().mu);
    auto it = st().devices.find(h);
    if (it == st().devices.end())
        return false;
    trace::recordf("phone", "device close %s", u8(it->second.name).c_str());
    st().devices.erase(it);
    return true;
}

void set_device_fails(std::u16string_view name, bool fails)
{
    std::lock_guard lk(phone().mu);
    st().failing[fold(name)] = fails;
}

Backlight backlight()
{
    std::lock_guard lk(phone().mu);
    return st().backlight;
}

void set_device_handler(std::u16string_view name, DeviceControl handler)
{
    std::lock_guard lk(phone().mu);
    if (handler)
        st().handlers[fold(name)] = std::move(handler);
    else
        st().handlers.erase(fold(name));
}

// Runs no program: the start is recorded for started(), and the message box is the one program
// whose effect is played out here. The result is true for any path.
bool create_process(std::u16string_view path, std::u16string_view command_line, Handle* process)
{
    int answer = 0;
    bool msgbox = false;
    MsgBoxPresenter presenter;
    {
        std::lock_guard lk(phone().mu);
        st().started.push_back({std::u16string(path), std::u16string(command_line), false, 0});
        trace::recordf("phone", "start %s %s", u8(path).c_str(), u8(command_line).c_str());
        msgbox = fold(path) == u"\\WINDOWS\\MSGBOX2.EXE";
        if (msgbox) {
            answer = st().msgbox_answer;
            presenter = st().msgbox_presenter;
        }
    }
    // The person sees the box and answers it (the caller waits on the answer events).
    MsgBox box;
    // The person's answer replaces the preset one. Without a presenter, or when the command line
    // does not parse, the preset answer stands.
    if (presenter && parse_msgbox_command_line(command_line, &box)) {
        answer = presenter(box);
        trace::recordf("phone", "message box answered %d", answer);
    }
    answer_msgbox(answer);
    // The handle is an event that stands in for the process, and the caller has to close it. A
    // preset answer of 0 leaves it unset, like a box still open; one such as 5 sets it although no
    // answer event was set.
    if (process) {
        // The message-box program ends once it has answered, or at once when made to
        // fail; other programs keep running.
        *process = create_event(EventReset::Manual, msgbox && answer != 0);
    }
    return true;
}

// Recorded with the flag and `show` that tell it from create_process() in started(). The
// message-box program gets no special treatment on this path.
bool shell_execute(std::u16string_view path, std::u16string_view params, int show)
{
    std::lock_guard lk(phone().mu);
    st().started.push_back({std::u16string(path), std::u16string(params), true, show});
    trace::recordf("phone", "shell execute %s %s %d", u8(path).c_str(), u8(params).c_str(), show);
    return true;
}

std::vector<Started> started()
{
    std::lock_guard lk(phone().mu);
    return st().started;
}

// The line "1 My_App My_App Sure?^ Yes No 5000" has seven fields and gives kind 1, title "My App",
// text "Sure?", buttons "Yes" and "No" and a timeout of 5000 ms. With five fields there are no
// buttons. The second title is not read.
bool parse_msgbox_command_line(std::u16string_view line, MsgBox* out)
{
    // "kind title title text^ [button button] timeout": blanks in the fields are '_',
    // line breaks '^'.
    std::vector<std::u16string> f;
    std::u16string cur;
    for (char16_t c : line) {
        // Each blank ends a field, so two in a row make an empty one, which counts towards the
        // five or seven.
        if (c == u' ') {
            f.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    f.push_back(cur);
    if (f.size() != 5 && f.size() != 7)
        return false;
    auto field = [](std::u16string t) {
        for (auto& c : t)
            c = c == u'_' ? u' ' : c == u'^' ? u'\n' : c;
        // Line breaks at the end go, so "text^" gives "text", while those between lines stay.
        while (!t.empty() && t.back() == u'\n')
            t.pop_back();
        return t;
    };
    auto number = [](const std::u16string& t, long* v) {
        // Nine digits at most: 999999999 still fits a 32-bit long, so the sum below cannot
        // overflow. A sign or a blank makes the line invalid.
        if (t.empty() || t.size() > 9)
            return false;
        long n = 0;
        for (char16_t c : t) {
            if (c < u'0' || c > u'9')
                return false;
            n = n * 10 + (c - u'0');
        }
        *v = n;
        return true;
    };
    long kind = 0, timeout = 0;
    if (!number(f[0], &kind) || !number(f.back(), &timeout))
        return false;
    MsgBox b;
    b.kind = int(kind);
    b.title = field(f[1]);
    b.text = field(f[3]);
    if (f.size() == 7)
        b.buttons = {field(f[4]), field(f[5])};
    b.timeout_ms = uint32_t(timeout);
    // Written only once the whole line is valid; after a false result `out` is as it was.
    if (out)
        *out = std::move(b);
    return true;
}

void set_msgbox_presenter(MsgBoxPresenter presenter)
{
    std::lock_guard lk(phone().mu);
    st().msgbox_presenter = std::move(presenter);
}

// 1 to 4 choose the event that answer_msgbox() sets. It holds for every later box until changed or
// reset.
void set_msgbox_answer(int answer)
{
    std::lock_guard lk(phone().mu);
    st().msgbox_answer = answer;
}

// Presenters, device handlers, forced failures and the preset answer go as well, so they have to
// be set again afterwards. Process ids start at 0x1000 again and power requirements at 1, so
// numbers kept from before may name something new.
void reset()
{
    std::lock_guard lk(phone().mu);
    State fresh;
    fresh.next_device = st().next_device;  // handles are never reused
    st() = std::move(fresh);
}

}  // namespace plat::phone
