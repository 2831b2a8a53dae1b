/*
 * Turns keys, pen and remote presses into messages posted to a window's queue, so the program
 * handles them later, when its loop takes them. Pen and RemoteKeys hold state between calls: a
 * press picks the target or held key, and the release clears it.
 */
#include "app/frontend/input.h"

#include "app/frontend/call_screen.h"

namespace plat::front {

win::Hwnd key_target()
{
    if (win::Hwnd a = win::get_active_window())
        return a;
    auto stack = win::windows_bottom_to_top();
    return stack.empty() ? 0 : stack.back();
}

win::Hwnd main_window()
{
    auto stack = win::windows_bottom_to_top();
    for (auto it = stack.rbegin(); it != stack.rend(); ++it)
        if (win::get_window(*it, win::GW_OWNER) == 0 && !is_call_screen(*it))
            return *it;
    return 0;
}

void post_key(int vk, bool down)
{
    // The key-up value is a repeat count of 1 with bits 30 and 31 set, as Windows marks a key that
    // was down and is being released.
    if (win::Hwnd h = key_target())
        win::post_message(h, down ? win::WM_KEYDOWN : win::WM_KEYUP, win::WParam(vk),
                          down ? 1 : win::LParam(0xC0000001));
}

void post_remote(int key, RemoteAction action)
{
    const char16_t* name = action == RemoteAction::Down   ? u"OEM_RC_KEYDOWN"
                           : action == RemoteAction::Long ? u"OEM_RC_KEYLONG"
                                                          : u"OEM_RC_KEYUP";
    if (win::Hwnd h = main_window())
        win::post_message(h, win::register_window_message(name), 0, win::LParam(key));
}

void Pen::post(uint32_t msg, int x, int y)
{
    // Screen point to window point: with the window's corner at (0, 26), a pen at (100, 200) is
    // posted as (100, 174).
    win::Rect r;
    if (!m_target || !win::get_window_rect(m_target, &r))
        return;
    win::post_message(m_target, msg, msg == win::WM_LBUTTONUP ? 0 : win::MK_LBUTTON,
                      win::make_lparam(x - r.left, y - r.top));
}

void Pen::down(int x, int y)
{
    m_target = win::get_capture();
    if (!m_target)
        m_target = win::window_from_point(x, y);
    // The phone's call screen takes the pen itself; nothing of it reaches the program.
    if (is_call_screen(m_target)) {
        call_screen_press(x, y);
        m_target = 0;
    }
    // A disabled window (the owner of a running dialog) takes no pen input.
    if (m_target && !win::is_window_enabled(m_target))
        m_target = 0;
    // Set even with no target, so that move() and up() still look for a capture.
    m_down = true;
    post(win::WM_LBUTTONDOWN, x, y);
}

void Pen::move(int x, int y)
{
    if (!m_down)
        return;
    // The press was only posted, so its window may take the capture after down() returned; without
    // one the pressed window keeps the pen.
    if (win::Hwnd c = win::get_capture())
        m_target = c;
    post(win::WM_MOUSEMOVE, x, y);
}

void Pen::up(int x, int y)
{
    if (!m_down)
        return;
    if (win::Hwnd c = win::get_capture())
        m_target = c;
    post(win::WM_LBUTTONUP, x, y);
    m_down = false;
    m_target = 0;
}

void RemoteKeys::press(int key, uint64_t now_ms)
{
    if (m_key == key)
        return;  // auto-repeat of a held key
    // One key is held at a time: the old key's up goes out before the new key's down.
    if (m_key)
        release(m_key, now_ms);
    m_key = key;
    m_long_sent = false;
    m_long_at = now_ms + kLongAfterMs;
    post_remote(key, RemoteAction::Down);
}

void RemoteKeys::release(int key, uint64_t)
{
    // Drops the late release of a key that another press has already replaced.
    if (m_key != key)
        return;
    post_remote(key, RemoteAction::Up);
    m_key = 0;
}

void RemoteKeys::tick(uint64_t now_ms)
{
    // Pressed at 5000, a key is due at 6000; a late tick still sends its long message, once.
    if (m_key && !m_long_sent && now_ms >= m_long_at) {
        post_remote(m_key, RemoteAction::Long);
        m_long_sent = true;
    }
}

}  // namespace plat::front
