// What both front ends do with input: keys go to the window in front, the pen goes to the
// window under it (or the one holding the capture), and remote-control keys become the
// registered remote messages posted to the program's window.
#pragma once

#include <cstdint>

#include "platform/win/win.h"

namespace plat::front {

// Phone key codes the front ends produce.
enum : int {
    VK_LEFT = 37,
    VK_UP = 38,
    VK_RIGHT = 39,
    VK_DOWN = 40,
    VK_TALK = 114,
    VK_END = 115,
    VK_VOLUME_UP = 117,
    VK_VOLUME_DOWN = 118,
    VK_F22 = 133,
    VK_ACTION = 134,
    VK_CAMERA = 195,
    VK_RECORD = 196,
};

enum class RemoteAction { Down, Long, Up };

// The window keys go to: the active window, else the top-most visible window.
win::Hwnd key_target();
// The program's window: the top-most visible window that has no owner (the phone's call
// screen is not the program's).
win::Hwnd main_window();

void post_key(int vk, bool down);
void post_remote(int key, RemoteAction action);

// The pen in portrait screen coordinates. Moves count only while the pen is down.
class Pen {
public:
    void down(int x, int y);
    void move(int x, int y);
    void up(int x, int y);
    bool is_down() const { return m_down; }

private:
    void post(uint32_t msg, int x, int y);
    bool m_down = false;
    win::Hwnd m_target = 0;
};

// A held remote key: down at once, long once after a hold, up at the release. The remote
// sends one long press per hold; the program repeats a held key itself (volume) or acts
// once (the channel list), so the front end does not repeat it.
class RemoteKeys {
public:
    static constexpr uint32_t kLongAfterMs = 1000;
    void press(int key, uint64_t now_ms);
    void release(int key, uint64_t now_ms);
    // Sends the long message when it is due; call it from the front end's loop.
    void tick(uint64_t now_ms);
    // When tick() next has a message to send (UINT64_MAX: none).
    uint64_t next_due_ms() const { return m_key && !m_long_sent ? m_long_at : UINT64_MAX; }

private:
    int m_key = 0;
    bool m_long_sent = false;
    uint64_t m_long_at = 0;
};

}  // namespace plat::front
