#include "platform/phone/volume_worker.h"

#include <mutex>

namespace plat::phone {

namespace {

constexpr char16_t kClass[] = u"volume_worker";

struct Worker {
    std::mutex mu;
    VolumeKeyHandler handler;
    win::Hwnd window = 0;
};
// The one hidden window the phone's volume keys are registered to, reached from its window procedure.
Worker g_worker;

win::LResult worker_proc(win::Hwnd h, uint32_t msg, win::WParam wp, win::LParam lp)
{
    if (msg != win::WM_HOTKEY)
        return win::def_window_proc(h, msg, wp, lp);
    int step = 0;
    if (wp == kHotKeyVolumeUp)
        step = 1;
    else if (wp == kHotKeyVolumeDown)
        step = -1;
    VolumeKeyHandler handler;
    {
        std::lock_guard lk(g_worker.mu);
        handler = g_worker.handler;
    }
    // The handler may post or send to the program's windows: no lock is held.
    if (step != 0 && handler)
        handler(step);
    return 0;
}

}  // namespace

win::Hwnd start_volume_worker(VolumeKeyHandler handler)
{
    std::lock_guard lk(g_worker.mu);
    g_worker.handler = std::move(handler);
    if (g_worker.window != 0 && win::is_window(g_worker.window))
        return g_worker.window;
    win::WindowClass wc;
    wc.name = kClass;
    wc.proc = worker_proc;
    win::register_class(wc);
    // Hidden and empty: it never takes the screen, the focus or the pen.
    g_worker.window = win::create_window(kClass, u"", 0, 0, 0, 0, 0, 0);
    return g_worker.window;
}

void stop_volume_worker()
{
    win::Hwnd h;
    {
        std::lock_guard lk(g_worker.mu);
        h = g_worker.window;
        g_worker.window = 0;
        g_worker.handler = nullptr;
    }
    if (h != 0)
        win::destroy_window(h);
}

}  // namespace plat::phone
