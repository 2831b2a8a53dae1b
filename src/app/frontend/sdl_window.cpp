#include "app/frontend/sdl_window.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/frontend/input.h"
#include "platform/display/compositor.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/text.h"
#include "platform/phone/events.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "platform/win/win.h"

#ifdef QV_HAVE_SDL2
#include <SDL.h>
#endif

namespace plat::front {

#ifdef QV_HAVE_SDL2

int phone_key_for(int k)
{
    switch (k) {
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_UP;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_DOWN;
    case SDLK_RETURN:
    case SDLK_KP_ENTER: return VK_ACTION;
    case SDLK_F1: return VK_TALK;
    case SDLK_ESCAPE:
    case SDLK_F2: return VK_END;
    case SDLK_F3: return VK_F22;
    case SDLK_F5:
    case SDLK_PAGEUP: return VK_VOLUME_UP;
    case SDLK_F6:
    case SDLK_PAGEDOWN: return VK_VOLUME_DOWN;
    case SDLK_c: return VK_CAMERA;
    case SDLK_r: return VK_RECORD;
    }
    return 0;
}

int remote_key_for(int k) { return k >= SDLK_1 && k <= SDLK_7 ? int(k - SDLK_0) : 0; }

namespace {

uint32_t phone_value(const char16_t* key, const char16_t* name)
{
    uint32_t v = 0;
    registry::get_dword(registry::Root::LocalMachine, key, name, &v);
    return v;
}

}  // namespace

std::string phone_event_for(int k)
{
    switch (k) {
    case SDLK_F7: {
        // Ringing: the key answers; otherwise a call comes in.
        const uint32_t status = phone_value(u"System\\State\\Phone", u"Status");
        return (status & (1u << 17)) && !(status & (1u << 29)) ? "call answer" : "call incoming";
    }
    case SDLK_F8: return "call end";
    case SDLK_F9:
        return phone_value(u"System\\State\\Quorind\\Earjack", u"EarJackStatus") == 1 ? "earphone out" : "earphone in";
    case SDLK_F10: return phone_value(u"System\\State\\Hardware", u"Bluetooth") & 4 ? "bluetooth off" : "bluetooth on";
    }
    return "";
}

namespace {

// A box of buttons over the window; the index of the one chosen, -1 when closed.
int choose(SDL_Window* parent, const char* title, const char* text, const std::vector<std::string>& labels,
           int flags = SDL_MESSAGEBOX_INFORMATION)
{
    std::vector<SDL_MessageBoxButtonData> buttons;
    for (size_t i = 0; i < labels.size(); ++i)
        buttons.push_back({0, int(i), labels[i].c_str()});
    if (!buttons.empty()) {
        buttons.front().flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        buttons.back().flags |= SDL_MESSAGEBOX_BUTTON_ESCAPEKEY_DEFAULT;
    }
    SDL_MessageBoxData data{Uint32(flags), parent, title, text, int(buttons.size()), buttons.data(), nullptr};
    int chosen = -1;
    // A box tied to the window needs the window system's handle of it, which SDL cannot
    // always give; the box then stands on its own over the window.
    if (SDL_ShowMessageBox(&data, &chosen) != 0 && parent != nullptr) {
        data.window = nullptr;
        chosen = -1;
    } else {
        return chosen;
    }
    if (SDL_ShowMessageBox(&data, &chosen) != 0) {
        std::fprintf(stderr, "qv: no dialog could be shown (%s): %s\n", title, SDL_GetError());
        return -1;
    }
    return chosen;
}

// The phone menu: a kind of event, then the event.
void phone_menu(SDL_Window* parent)
{
    struct Kind {
        const char* label;
        std::vector<std::string> events;
    };
    // A box holds at most eight buttons (the window system's): seven kinds and Cancel,
    // at most seven events and Cancel.
    static const std::vector<Kind> kinds = {
        {"Call", {"call incoming", "call dial", "call answer", "call video", "call end"}},
        {"Earphone, BT", {"earphone in", "earphone out", "bluetooth on", "bluetooth off"}},
        {"Headset",
         {"bluetooth play", "bluetooth stop", "bluetooth pause", "bluetooth forward", "bluetooth backward",
          "bluetooth fastforward", "bluetooth rewind"}},
        {"Sleep, power", {"sleep", "wake", "power down"}},
        {"USB", {"usb lock", "usb unlock"}},
        {"Battery", {"battery 6", "battery 3", "battery 0", "battery low", "battery ok"}},
        {"Message, quiet", {"message", "message play", "message stop", "etiquette on", "etiquette off"}},
    };
    std::vector<std::string> labels;
    for (const Kind& k : kinds)
        labels.push_back(k.label);
    labels.push_back("Cancel");
    const int kind = choose(parent, "Phone", "What happens to the phone?", labels);
    if (kind < 0 || kind >= int(kinds.size()))
        return;
    std::vector<std::string> events = kinds[size_t(kind)].events;
    events.push_back("Cancel");
    const int e = choose(parent, "Phone", kinds[size_t(kind)].label, events);
    if (e >= 0 && e < int(events.size()) - 1)
        plat::phone::cause_event(events[size_t(e)], nullptr);
}

// A box that closes by itself when the person has not answered within timeout_ms, as
// the phone's does: the index chosen, -1 when closed, -2 when its time ran out. SDL shows
// a box in a process of its own, which the box's thread waits for; once the time is up
// that process is ended.
int choose_within(uint32_t timeout_ms, const std::string& title, const std::string& text,
                  const std::vector<std::string>& labels, int flags)
{
    struct Shown {
        std::mutex mu;
        std::condition_variable cv;
        pid_t tid = 0;
        bool done = false;
        int chosen = -1;
    };
    auto shown = std::make_shared<Shown>();
    std::thread t([shown, title, text, labels, flags] {
        {
            std::lock_guard lk(shown->mu);
            shown->tid = pid_t(::syscall(SYS_gettid));
        }
        std::vector<SDL_MessageBoxButtonData> buttons;
        for (size_t i = 0; i < labels.size(); ++i)
            buttons.push_back({0, int(i), labels[i].c_str()});
        buttons.front().flags |= SDL_MESSAGEBOX_BUTTON_RETURNKEY_DEFAULT;
        SDL_MessageBoxData data{Uint32(flags), nullptr, title.c_str(), text.c_str(), int(buttons.size()),
                                buttons.data(), nullptr};
        int chosen = -1;
        if (SDL_ShowMessageBox(&data, &chosen) != 0)
            chosen = -1;
        {
            std::lock_guard lk(shown->mu);
            shown->done = true;
            shown->chosen = chosen;
        }
        shown->cv.notify_all();
    });
    std::unique_lock lk(shown->mu);
    if (wait_on_clock(lk, shown->cv, timeout_ms, [&] { return shown->done; })) {
        lk.unlock();
        t.join();
        return shown->chosen;
    }
    const pid_t tid = shown->tid;
    lk.unlock();
    // The box's process: a child of the thread that shows it.
    int ended = 0;
    std::ifstream children("/proc/self/task/" + std::to_string(tid) + "/children");
    for (pid_t pid; children >> pid;)
        ended += ::kill(pid, SIGKILL) == 0;  // it takes SIGTERM as a request to quit, as SDL does
    if (ended)
        t.join();
    else
        t.detach();  // no process to end: the box stays until answered, and is ignored
    return -2;
}

// The message box the program shows, answered by the person; one with a time-out
// answers "timed out" (4) by itself when its time is up.
int show_msgbox(const plat::phone::MsgBox& box)
{
    const std::string title = u16_to_utf8(box.title), text = u16_to_utf8(box.text);
    std::vector<std::string> labels;
    for (const auto& b : box.buttons)
        labels.push_back(u16_to_utf8(b));
    if (labels.empty())
        labels.push_back("확인");
    const int flags = box.kind == 0 ? SDL_MESSAGEBOX_WARNING : SDL_MESSAGEBOX_INFORMATION;
    if (box.timeout_ms > 0) {
        const int chosen = choose_within(box.timeout_ms, title, text, labels, flags);
        return chosen == -2 ? 4 : chosen < 0 ? 3 : chosen + 1;
    }
    const int chosen = choose(SDL_GL_GetCurrentWindow(), title.c_str(), text.c_str(), labels, flags);
    // Closing the box without a button cancels it.
    return chosen < 0 ? 3 : chosen + 1;
}

// The text of a bubble's HTML message, its line breaks kept.
std::string plain_text(const std::u16string& html16)
{
    const std::string html = u16_to_utf8(html16);
    std::string text;
    bool tag = false;
    for (size_t i = 0; i < html.size(); ++i) {
        if (html.compare(i, 4, "<br>") == 0) {
            text += '\n';
            i += 3;
        } else if (html[i] == '<') {
            tag = true;
        } else if (html[i] == '>') {
            tag = false;
        } else if (!tag) {
            text += html[i];
        }
    }
    return text;
}

// A bubble also goes to the desktop's notifications when it has them.
void notify_desktop(const plat::phone::Bubble& b)
{
    if (std::system("command -v notify-send >/dev/null 2>&1") != 0)
        return;
    std::string plain = plain_text(b.html), title = u16_to_utf8(b.title);
    std::erase(plain, '\'');
    std::erase(title, '\'');
    const std::string cmd = "notify-send -a QV '" + title + "' '" + plain + "' >/dev/null 2>&1 &";
    [[maybe_unused]] const int r = std::system(cmd.c_str());
}

}  // namespace

bool sdl_available(std::string* error)
{
    if (SDL_WasInit(SDL_INIT_VIDEO))
        return true;
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) {
        if (error)
            *error = SDL_GetError();
        return false;
    }
    return true;
}

namespace {

struct Sdl {
    SdlOptions opt;
    SDL_Window* window = nullptr;
    SDL_Renderer* renderer = nullptr;
    SDL_Texture* texture = nullptr;
    int view_w = 0, view_h = 0;  // the window's size in pixels
    std::shared_ptr<gdi::Surface> frame;
    uint64_t shown_ui = 0, shown_overlay = 0;
    uint64_t last_present = 0;
    Pen pen;
    RemoteKeys remote;
    bool closing = false;
    std::optional<plat::phone::Bubble> bubble;  // shown when the loop next looks

    // The bubble over the window, its two soft keys as buttons.
    void show_bubble()
    {
        const plat::phone::Bubble b = *bubble;
        bubble.reset();
        const std::string text = plain_text(b.html);
        const int chosen = choose(window, u16_to_utf8(b.title).c_str(), text.c_str(), {"확인", "닫기"});
        if (chosen == 0 || chosen == 1)
            plat::phone::answer_bubble(chosen == 0, nullptr);
    }

    // The box the screen is shown in: as large as the window allows with the screen's
    // shape kept, centred (bars fill the rest).
    SDL_Rect screen_box() const
    {
        const int sw = opt.landscape ? display::kScreenHeight : display::kScreenWidth;
        const int sh = opt.landscape ? display::kScreenWidth : display::kScreenHeight;
        int w = std::max(view_w, 1), h = int(int64_t(w) * sh / sw);
        if (h > view_h) {
            h = std::max(view_h, 1);
            w = int(int64_t(h) * sw / sh);
        }
        return SDL_Rect{(view_w - w) / 2, (view_h - h) / 2, w, h};
    }

    // Portrait screen coordinates of a point in the window.
    void to_portrait(int wx, int wy, int* x, int* y) const
    {
        const SDL_Rect box = screen_box();
        const int sw = opt.landscape ? display::kScreenHeight : display::kScreenWidth;
        const int sh = opt.landscape ? display::kScreenWidth : display::kScreenHeight;
        const int lx = std::clamp(int(int64_t(wx - box.x) * sw / std::max(box.w, 1)), 0, sw - 1);
        const int ly = std::clamp(int(int64_t(wy - box.y) * sh / std::max(box.h, 1)), 0, sh - 1);
        if (opt.landscape) {
            // The landscape view is the portrait screen turned a quarter to the left.
            *x = display::kScreenWidth - 1 - ly;
            *y = lx;
        } else {
            *x = lx;
            *y = ly;
        }
    }

    void present()
    {
        display::compose(frame, display::ComposeOptions{true, true});
        void* pixels;
        int pitch;
        if (SDL_LockTexture(texture, nullptr, &pixels, &pitch) == 0) {
            for (int y = 0; y < frame->height; ++y)
                std::memcpy(static_cast<uint8_t*>(pixels) + size_t(y) * pitch, frame->row(y), size_t(frame->width) * 4);
            SDL_UnlockTexture(texture);
        }
        SDL_SetRenderDrawColor(renderer, 0, 0, 0, 255);
        SDL_RenderClear(renderer);
        const SDL_Rect box = screen_box();
        if (opt.landscape) {
            // Rotating about the box's centre: the destination is the portrait-shaped
            // box with the same centre.
            SDL_Rect dst{box.x + (box.w - box.h) / 2, box.y + (box.h - box.w) / 2, box.h, box.w};
            SDL_RenderCopyEx(renderer, texture, nullptr, &dst, -90.0, nullptr, SDL_FLIP_NONE);
        } else {
            SDL_RenderCopy(renderer, texture, nullptr, &box);
        }
        SDL_RenderPresent(renderer);
    }

    void toggle_full_screen()
    {
        const bool full = SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN_DESKTOP;
        SDL_SetWindowFullscreen(window, full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
        shown_ui = 0;
    }

    void handle(const SDL_Event& e)
    {
        switch (e.type) {
        case SDL_QUIT:
            closing = true;
            if (win::Hwnd h = main_window())
                win::post_message(h, win::WM_CLOSE, 0, 0);
            else
                win::post_quit_message(0);
            break;
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            const bool down = e.type == SDL_KEYDOWN;
            if (e.key.keysym.sym == SDLK_F11) {
                if (down && !e.key.repeat)
                    toggle_full_screen();
            } else if (e.key.keysym.sym == SDLK_F12) {
                if (down && !e.key.repeat)
                    phone_menu(window);
            } else if (const std::string ev = phone_event_for(e.key.keysym.sym); !ev.empty()) {
                if (down && !e.key.repeat)
                    plat::phone::cause_event(ev, nullptr);
            } else if (int r = remote_key_for(e.key.keysym.sym)) {
                if (down)
                    remote.press(r, clock_now_ms());
                else
                    remote.release(r, clock_now_ms());
            } else if (int vk = phone_key_for(e.key.keysym.sym)) {
                if (!(down && e.key.repeat))
                    post_key(vk, down);
            }
            break;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
        case SDL_MOUSEMOTION: {
            int x, y;
            if (e.type == SDL_MOUSEMOTION)
                to_portrait(e.motion.x, e.motion.y, &x, &y);
            else
                to_portrait(e.button.x, e.button.y, &x, &y);
            if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT)
                pen.down(x, y);
            else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT)
                pen.up(x, y);
            else if (e.type == SDL_MOUSEMOTION)
                pen.move(x, y);
            break;
        }
        case SDL_WINDOWEVENT:
            if (e.window.event == SDL_WINDOWEVENT_SIZE_CHANGED) {
                view_w = e.window.data1;
                view_h = e.window.data2;
                shown_ui = 0;
            } else if (e.window.event == SDL_WINDOWEVENT_EXPOSED) {
                shown_ui = 0;
            }
            break;
        }
    }

    bool idle()
    {
        bool did = false;
        SDL_Event e;
        while (SDL_PollEvent(&e)) {
            handle(e);
            did = true;
        }
        remote.tick(clock_now_ms());
        if (bubble) {
            show_bubble();
            did = true;
        }
        const uint64_t ui = win::ui_generation(), ov = ddraw::overlay_generation();
        const uint64_t now = SDL_GetTicks64();
        // Redraw on change, at most about sixty times a second.
        if ((ui != shown_ui || ov != shown_overlay) && now - last_present >= 16) {
            shown_ui = ui;
            shown_overlay = ov;
            last_present = now;
            present();
        }
        return did;
    }
};

}  // namespace

void install_sdl_msgbox() { plat::phone::set_msgbox_presenter(show_msgbox); }

int run_sdl(const SdlOptions& options)
{
    std::string err;
    if (!sdl_available(&err))
        return -1;
    Sdl s;
    s.opt = options;
    // The window starts at the screen's own size (800 x 480 sideways), smaller when the
    // display is, and can be resized freely: the picture keeps its shape.
    int w = options.landscape ? display::kScreenHeight : display::kScreenWidth;
    int h = options.landscape ? display::kScreenWidth : display::kScreenHeight;
    int limit_w = 0, limit_h = options.max_height;
    SDL_Rect usable;
    if (SDL_GetDisplayUsableBounds(0, &usable) == 0) {
        limit_w = usable.w - 40;
        if (!limit_h)
            limit_h = usable.h - 40;
    }
    if (limit_h > 0 && h > limit_h) {
        w = w * limit_h / h;
        h = limit_h;
    }
    if (limit_w > 0 && w > limit_w) {
        h = h * limit_w / w;
        w = limit_w;
    }
    s.view_w = w;
    s.view_h = h;
    s.window = SDL_CreateWindow(options.title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, s.view_w,
                                s.view_h, SDL_WINDOW_RESIZABLE);
    if (!s.window)
        return -1;
    s.renderer = SDL_CreateRenderer(s.window, -1, 0);
    if (!s.renderer)
        s.renderer = SDL_CreateRenderer(s.window, -1, SDL_RENDERER_SOFTWARE);
    SDL_SetHint(SDL_HINT_RENDER_SCALE_QUALITY, "linear");
    s.texture = SDL_CreateTexture(s.renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING,
                                  display::kScreenWidth, display::kScreenHeight);
    if (!s.renderer || !s.texture) {
        SDL_DestroyWindow(s.window);
        return -1;
    }
    // The program's bubbles come up in the window (and on the desktop); its message
    // boxes are asked over it.
    plat::phone::set_bubble_presenter([&s](const plat::phone::Bubble& b) {
        s.bubble = b;
        notify_desktop(b);
    });
    win::set_idle_hook([&s] { return s.idle(); }, 8);
    win::Msg m;
    while (win::get_message(&m))
        win::dispatch_message(m);
    win::set_idle_hook(nullptr, 0);
    plat::phone::set_bubble_presenter(nullptr);
    SDL_DestroyTexture(s.texture);
    SDL_DestroyRenderer(s.renderer);
    SDL_DestroyWindow(s.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
    return int(m.wparam);
}

#else

int phone_key_for(int) { return 0; }
int remote_key_for(int) { return 0; }
std::string phone_event_for(int) { return ""; }
void install_sdl_msgbox() {}
bool sdl_available(std::string* error)
{
    if (error)
        *error = "built without SDL2";
    return false;
}
int run_sdl(const SdlOptions&) { return -1; }

#endif

}  // namespace plat::front
