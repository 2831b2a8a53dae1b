// Windows and messages: the window table, z-order, owners and activation, one message
// queue per thread (post from any thread, send across threads), painting from update
// regions, timers on the kernel clock, modal dialogs as nested loops, registered
// messages, and finding and posting to windows of another running process.
//
// A window belongs to the thread that created it; its procedure runs only on that
// thread. Window handles are small ids, never reused while the process runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/gdi/gdi.h"

namespace plat::win {

using Hwnd = uint32_t;
using WParam = uintptr_t;
using LParam = intptr_t;
using LResult = intptr_t;
using Rect = gdi::Rect;
using Point = gdi::Point;

using WndProc = LResult (*)(Hwnd, uint32_t msg, WParam, LParam);
// A dialog procedure answers nonzero when it handled the message.
using DlgProc = intptr_t (*)(Hwnd, uint32_t msg, WParam, LParam);

// ---- message numbers ----
enum : uint32_t {
    WM_NULL = 0x0000,
    WM_CREATE = 0x0001,
    WM_DESTROY = 0x0002,
    WM_MOVE = 0x0003,
    WM_SIZE = 0x0005,
    WM_ACTIVATE = 0x0006,
    WM_SETFOCUS = 0x0007,
    WM_KILLFOCUS = 0x0008,
    WM_ENABLE = 0x000A,
    WM_PAINT = 0x000F,
    WM_CLOSE = 0x0010,
    WM_QUIT = 0x0012,
    WM_ERASEBKGND = 0x0014,
    WM_SHOWWINDOW = 0x0018,
    WM_SETTINGCHANGE = 0x001A,
    WM_CANCELMODE = 0x001F,
    WM_COPYDATA = 0x004A,
    WM_KEYDOWN = 0x0100,
    WM_KEYUP = 0x0101,
    WM_CHAR = 0x0102,
    WM_INITDIALOG = 0x0110,
    WM_COMMAND = 0x0111,
    WM_TIMER = 0x0113,
    WM_MOUSEMOVE = 0x0200,
    WM_LBUTTONDOWN = 0x0201,
    WM_LBUTTONUP = 0x0202,
    WM_HOTKEY = 0x0312,
    WM_USER = 0x0400,
    WM_APP = 0x8000,
};
// Registered messages take ids from here up.
constexpr uint32_t kFirstRegisteredMessage = 0xC000;

// WM_ACTIVATE states.
constexpr WParam WA_INACTIVE = 0, WA_ACTIVE = 1;
// Key state in WM_LBUTTON*/WM_MOUSEMOVE.
constexpr WParam MK_LBUTTON = 0x0001;

// Window styles the program uses.
constexpr uint32_t WS_VISIBLE = 0x10000000;
constexpr uint32_t WS_DISABLED = 0x08000000;
constexpr int32_t CW_USEDEFAULT = int32_t(0x80000000);

// show_window commands.
enum : int { SW_HIDE = 0, SW_SHOWNORMAL = 1, SW_SHOWNOACTIVATE = 4, SW_SHOW = 5, SW_SHOWNA = 8 };

// get_system_metrics indexes.
enum : int { SM_CXSCREEN = 0, SM_CYSCREEN = 1 };

// get_window relations.
enum : int { GW_OWNER = 4 };

// Result of dialog_box when the dialog could not run.
constexpr intptr_t kDialogFailed = -1;

inline LParam make_lparam(int lo, int hi) { return LParam(uint32_t(uint16_t(lo)) | uint32_t(uint16_t(hi)) << 16); }
inline int lparam_x(LParam l) { return int16_t(uint16_t(l)); }
inline int lparam_y(LParam l) { return int16_t(uint16_t(uint32_t(l) >> 16)); }

struct Msg {
    Hwnd hwnd = 0;
    uint32_t message = 0;
    WParam wparam = 0;
    LParam lparam = 0;
    uint32_t time = 0;  // the tick when it was queued or made
};

struct PaintStruct {
    gdi::Hdc hdc = 0;
    bool erase = false;  // the background still needs erasing (the erase message said so)
    Rect paint;          // bounds of the area to paint, in window coordinates
};

// ---- classes and windows ----
struct WindowClass {
    std::u16string name;
    WndProc proc = nullptr;
    uint32_t style = 0;
    gdi::Hbrush background = 0;  // used by the default erase; 0 leaves the background alone
};
bool register_class(const WindowClass& wc);
bool unregister_class(std::u16string_view name);

// Creates a top-level window (owned by `owner` when given). WM_CREATE is sent before this
// returns; a create answer of -1 destroys the window and gives 0. CW_USEDEFAULT places
// the window over the whole screen.
Hwnd create_window(std::u16string_view class_name, std::u16string_view title, uint32_t style, int x, int y, int width,
                   int height, Hwnd owner, void* create_param = nullptr);
bool destroy_window(Hwnd h);  // destroys owned windows first
bool is_window(Hwnd h);
bool show_window(Hwnd h, int cmd);  // gives whether it was visible before
bool is_window_visible(Hwnd h);
bool move_window(Hwnd h, int x, int y, int width, int height, bool repaint);
bool get_window_rect(Hwnd h, Rect* out);  // screen coordinates
bool get_client_rect(Hwnd h, Rect* out);  // (0, 0, width, height)
bool enable_window(Hwnd h, bool enable);  // gives whether it was disabled before
bool is_window_enabled(Hwnd h);
Hwnd get_window(Hwnd h, int relation);
uint32_t window_thread(Hwnd h);  // the kernel thread id of the owner thread
std::u16string window_title(Hwnd h);
std::u16string window_class(Hwnd h);
// One pointer-sized word of caller data per window.
intptr_t set_window_data(Hwnd h, intptr_t value);
intptr_t get_window_data(Hwnd h);
WndProc set_window_proc(Hwnd h, WndProc proc);

// Finds a visible or hidden window by class and title (either may be empty to match
// any); looks at this process first, then at other running instances.
Hwnd find_window(std::u16string_view class_name, std::u16string_view title);

// ---- z-order, activation, focus, capture ----
bool set_foreground_window(Hwnd h);  // the low bit of h is ignored, as callers may set it
Hwnd get_foreground_window();
Hwnd get_active_window();
Hwnd set_active_window(Hwnd h);
Hwnd get_focus();
Hwnd set_capture(Hwnd h);
bool release_capture();
Hwnd get_capture();
bool bring_window_to_top(Hwnd h);
// Visible windows from the bottom of the z-order to the top.
std::vector<Hwnd> windows_bottom_to_top();
// The top-most visible window whose rectangle and region contain the screen point.
Hwnd window_from_point(int x, int y);

// ---- the screen ----
int get_system_metrics(int index);
Rect work_area();
void set_work_area(const Rect& r);  // simulation control; the default is the whole screen

// ---- painting ----
bool invalidate_rect(Hwnd h, const Rect* r, bool erase);  // r in window coordinates, null = all
bool validate_rect(Hwnd h, const Rect* r);
bool update_window(Hwnd h);  // sends WM_PAINT now when something is invalid
bool get_update_rect(Hwnd h, Rect* out);
gdi::Hdc begin_paint(Hwnd h, PaintStruct* ps);
bool end_paint(Hwnd h, const PaintStruct* ps);
gdi::Hdc get_dc(Hwnd h);  // 0 gives a DC of the screen (the desktop, never composed)
bool release_dc(Hwnd h, gdi::Hdc dc);
// The window's region, in window coordinates, for hit-testing and composition; the window
// takes the region object over (the caller must not delete it). 0 removes it.
bool set_window_rgn(Hwnd h, gdi::Hrgn rgn, bool redraw);
bool window_region(Hwnd h, gdi::Region* out);  // false when the window has none
// The pixels of a window, for the compositor.
std::shared_ptr<gdi::Surface> window_surface(Hwnd h);

// ---- messages ----
bool post_message(Hwnd h, uint32_t msg, WParam wp, LParam lp);
bool post_thread_message(uint32_t thread_id, uint32_t msg, WParam wp, LParam lp);
LResult send_message(Hwnd h, uint32_t msg, WParam wp, LParam lp);
void post_quit_message(int exit_code);
// Waits for the next message of the calling thread; false when it is WM_QUIT.
bool get_message(Msg* m, Hwnd filter = 0, uint32_t min = 0, uint32_t max = 0);
// Takes (remove) or looks at the next message without waiting.
bool peek_message(Msg* m, Hwnd filter, uint32_t min, uint32_t max, bool remove);
LResult dispatch_message(const Msg& m);
bool translate_message(const Msg& m);  // nothing to translate on the phone: gives false
LResult def_window_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp);
uint32_t register_window_message(std::u16string_view name);
// True while the calling thread handles a message sent from another thread.
bool in_send_message();

// Accelerator tables: the program loads one and translates with it, but its contents
// were never part of the phone's keys, so the table is empty and nothing translates.
uint32_t load_accelerators(uint32_t resource_id);
int translate_accelerator(Hwnd h, uint32_t table, const Msg& m);

// ---- timers ----
// Arms timer id of the window; the same id again replaces it. WM_TIMER(id) comes when
// the thread's queue has nothing else, once per expiry however late.
uintptr_t set_timer(Hwnd h, uintptr_t id, uint32_t elapse_ms);
bool kill_timer(Hwnd h, uintptr_t id);
size_t timer_count(Hwnd h);  // 0 for all windows of the calling thread

// ---- modal dialogs ----
// A dialog is a borderless window at rect, owned by owner, with proc as its dialog
// procedure. dialog_box disables the owner, sends WM_INITDIALOG(0, param), shows the
// dialog and runs a nested message loop until end_dialog; then enables the owner,
// destroys the dialog and gives the code passed to end_dialog.
intptr_t dialog_box(Hwnd owner, const Rect& rect, DlgProc proc, LParam param);
bool end_dialog(Hwnd dialog, intptr_t result);
int modal_depth();  // nested dialog loops running on the calling thread

// ---- hooks for front ends and harnesses ----
// Called on this thread whenever its queue has nothing to deliver; it may post messages
// (answering true when it did something). With poll_ms nonzero, a wait for messages
// lasts at most that long in real time before the hook runs again.
void set_idle_hook(std::function<bool()> hook, uint32_t poll_ms);
// A counter that moves whenever something visible changes (paint, move, show, region,
// z-order); front ends redraw when it moves.
uint64_t ui_generation();
void note_ui_change();

// Routes registry change notifications to windows as posted messages. Done by the first
// register_class; callable earlier.
void connect_registry();

// Destroys every window and forgets every class, queue and timer (tests only; no window
// may be in use on another thread).
void reset_for_tests();

// ---- the single-instance lock ----
// Takes the process-wide instance lock of that name. A lock held by another running
// process answers false with already_running set; the kernel drops it when the holder
// dies, so a crashed instance never blocks the next start.
bool acquire_instance_lock(std::u16string_view name, bool* already_running);
void release_instance_lock(std::u16string_view name);

}  // namespace plat::win
