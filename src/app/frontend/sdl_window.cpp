#include "app/frontend/sdl_window.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/frontend/input.h"
#include "platform/display/compositor.h"
#include "platform/gdi/gdi.h"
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
    // The phone's cursor keys are named as the upright phone has them, and the program
    // gives them their meaning as the picture is seen: VK_LEFT / VK_RIGHT the previous and
    // next channel, VK_DOWN louder and VK_UP softer. The keyboard's arrows go the way
    // they point, however the window shows the phone: Up louder, Down softer, Right the
    // next channel, Left the previous one.
    switch (k) {
    case SDLK_LEFT: return VK_LEFT;
    case SDLK_UP: return VK_DOWN;
    case SDLK_RIGHT: return VK_RIGHT;
    case SDLK_DOWN: return VK_UP;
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
        bool timed_out = false;  // the box's process was ended: its failure is not to be said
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
        const bool shown_ok = SDL_ShowMessageBox(&data, &chosen) == 0;
        {
            std::lock_guard lk(shown->mu);
            // Said as the untimed box says it: the box then counts as closed unanswered.
            if (!shown_ok && !shown->timed_out)
                std::fprintf(stderr, "qv: no dialog could be shown (%s): %s\n", title.c_str(), SDL_GetError());
            if (!shown_ok)
                chosen = -1;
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
    shown->timed_out = true;
    // The box's process: a child of the thread that shows it.
    auto end_boxes = [tid] {
        int ended = 0;
        std::ifstream children("/proc/self/task/" + std::to_string(tid) + "/children");
        for (pid_t pid; children >> pid;)
            ended += ::kill(pid, SIGKILL) == 0;  // it takes SIGTERM as a request to quit, as SDL does
        return ended;
    };
    lk.unlock();
    if (end_boxes() == 0) {
        t.detach();  // no process to end: the box stays until answered, and is ignored
        return -2;
    }
    // A box that ends without an answer is a failure to SDL, which then tries its next
    // way of showing one (a dialog program): the same box again, with no time-out. What
    // the thread starts until it gives up is ended too.
    lk.lock();
    for (int polls = 0; !shown->done && polls < 250; ++polls) {
        if (wait_on_clock(lk, shown->cv, 20, [&] { return shown->done; }))
            break;
        lk.unlock();
        end_boxes();
        lk.lock();
    }
    const bool done = shown->done;
    lk.unlock();
    if (done)
        t.join();
    else
        t.detach();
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
            // The characters the program escapes in its text come back as themselves.
            static const std::pair<const char*, char> entities[] = {
                {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}};
            bool entity = false;
            for (const auto& [name, c] : entities) {
                const size_t n = std::strlen(name);
                if (html.compare(i, n, name) == 0) {
                    text += c;
                    i += n - 1;
                    entity = true;
                    break;
                }
            }
            if (!entity)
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

// The phone menu's events by kind: a kind first, then its event.
struct MenuKind {
    const char* label;
    std::vector<std::string> events;
};
const std::vector<MenuKind>& menu_kinds()
{
    static const std::vector<MenuKind> kinds = {
        {"Call", {"call incoming", "call dial", "call answer", "call video", "call end"}},
        {"Earphone, BT", {"earphone in", "earphone out", "bluetooth on", "bluetooth off"}},
        {"Headset",
         {"bluetooth play", "bluetooth stop", "bluetooth pause", "bluetooth forward", "bluetooth backward",
          "bluetooth fastforward", "bluetooth rewind"}},
        {"Sleep, power", {"sleep", "wake", "power down"}},
        {"USB", {"usb lock", "usb unlock"}},
        {"Battery", {"battery 6", "battery 3", "battery 0", "battery low", "battery ok"}},
        {"Signal", {"signal 5", "signal 4", "signal 3", "signal 2", "signal 1", "signal 0"}},
        {"Message, quiet", {"message", "message play", "message stop", "etiquette on", "etiquette off"}},
    };
    return kinds;
}

// A sheet drawn over the screen in the window: a title, lines of text and a row of
// buttons that wraps to the sheet's width. It is laid out for the window's size each
// time it is drawn, so it always fits, and it is part of the window's picture (drawn
// again with it), so it leaves nothing behind when it goes.
struct Sheet {
    std::string title;
    std::vector<std::string> lines;
    std::vector<std::string> buttons;
    bool at_top = false;  // at the top of the screen, else in its middle

    // Laid out by draw(): where it and its buttons are in the window.
    SDL_Rect where{0, 0, 0, 0};
    std::vector<SDL_Rect> button_rects;

    // The button at a window point; -1 on the sheet but on no button, -2 off the sheet.
    int button_at(int x, int y) const
    {
        const SDL_Point p{x, y};
        for (size_t i = 0; i < button_rects.size(); ++i)
            if (SDL_PointInRect(&p, &button_rects[i]))
                return int(i);
        return SDL_PointInRect(&p, &where) ? -1 : -2;
    }
};

constexpr gdi::ColorRef kSheetBack = 0xF4F4F4, kSheetText = 0x202020, kButtonBack = 0x8A5A2A, kButtonText = 0xFFFFFF;

gdi::Hfont sheet_font(int px, bool bold)
{
    gdi::LogFont lf;
    lf.height = -px;
    lf.weight = bold ? 700 : 400;
    lf.quality = gdi::ANTIALIASED_QUALITY;
    lf.face = u"Quorind 고딕체";
    return gdi::create_font_indirect(lf);
}

int text_width(gdi::Hdc dc, const std::string& text)
{
    gdi::Size size{};
    gdi::get_text_extent_ex_point(dc, utf8_to_u16(text), 0, nullptr, nullptr, &size);
    return size.cx;
}

// Lays the sheet out inside the screen's box of the window and draws it there.
void draw_sheet(SDL_Renderer* renderer, const SDL_Rect& box, Sheet& sheet)
{
    const int unit = std::max(1, std::min(box.w, box.h) / 24);  // 20 px on a 480-pixel side
    const int pad = unit * 3 / 4, gap = unit / 2;
    const int width = std::max(box.w - 2 * unit, 4 * unit);
    const int title_px = unit * 13 / 10, text_px = unit, button_px = unit, button_h = unit * 2;
    // Measure with a scratch surface, then lay out: buttons fill rows and wrap.
    auto scratch = gdi::Surface::create(1, 1, gdi::PixelFormat::Xrgb8888);
    gdi::Hdc mdc = gdi::create_surface_dc(scratch, nullptr);
    gdi::Hfont bfont = sheet_font(button_px, true);
    gdi::Hgdiobj old = gdi::select_object(mdc, bfont);
    std::vector<SDL_Rect> rects;
    int x = pad, y = pad + (sheet.title.empty() ? 0 : title_px + gap) + int(sheet.lines.size()) * (text_px + gap) + gap;
    for (const std::string& label : sheet.buttons) {
        const int w = std::min(text_width(mdc, label) + 2 * unit, width - 2 * pad);
        if (x > pad && x + w > width - pad) {
            x = pad;
            y += button_h + gap;
        }
        rects.push_back(SDL_Rect{x, y, w, button_h});
        x += w + gap;
    }
    gdi::select_object(mdc, old);
    gdi::delete_dc(mdc);
    const int height = std::min((rects.empty() ? y : y + button_h) + pad, box.h);
    const int left = box.x + (box.w - width) / 2;
    const int top = sheet.at_top ? box.y + unit / 2 : box.y + (box.h - height) / 2;

    // Draw it on a surface of its own size and put that over the screen.
    auto surface = gdi::Surface::create(width, height, gdi::PixelFormat::Xrgb8888);
    gdi::Hdc dc = gdi::create_surface_dc(surface, nullptr);
    gdi::Hbrush back = gdi::create_solid_brush(kSheetBack), button = gdi::create_solid_brush(kButtonBack);
    gdi::fill_rect(dc, gdi::Rect{0, 0, width, height}, back);
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    gdi::set_text_color(dc, kSheetText);
    int ty = pad;
    if (!sheet.title.empty()) {
        gdi::Hfont f = sheet_font(title_px, true);
        gdi::Hgdiobj o = gdi::select_object(dc, f);
        gdi::ext_text_out(dc, pad, ty, 0, nullptr, utf8_to_u16(sheet.title));
        gdi::select_object(dc, o);
        gdi::delete_object(f);
        ty += title_px + gap;
    }
    gdi::Hfont tfont = sheet_font(text_px, false);
    gdi::Hgdiobj o = gdi::select_object(dc, tfont);
    for (const std::string& line : sheet.lines) {
        gdi::ext_text_out(dc, pad, ty, 0, nullptr, utf8_to_u16(line));
        ty += text_px + gap;
    }
    gdi::select_object(dc, bfont);
    gdi::set_text_color(dc, kButtonText);
    sheet.button_rects.clear();
    for (size_t i = 0; i < rects.size(); ++i) {
        const SDL_Rect& r = rects[i];
        if (r.y + r.h > height)
            break;  // no room left on a very small window
        gdi::fill_rect(dc, gdi::Rect{r.x, r.y, r.x + r.w, r.y + r.h}, button);
        const std::string& label = sheet.buttons[i];
        gdi::ext_text_out(dc, r.x + (r.w - text_width(dc, label)) / 2, r.y + (r.h - button_px) / 2 - unit / 8, 0,
                          nullptr, utf8_to_u16(label));
        sheet.button_rects.push_back(SDL_Rect{left + r.x, top + r.y, r.w, r.h});
    }
    gdi::select_object(dc, o);
    gdi::delete_object(tfont);
    gdi::delete_object(bfont);
    gdi::delete_object(back);
    gdi::delete_object(button);
    gdi::delete_dc(dc);

    SDL_Texture* t = SDL_CreateTexture(renderer, SDL_PIXELFORMAT_RGB888, SDL_TEXTUREACCESS_STREAMING, width, height);
    if (!t)
        return;
    void* pixels;
    int pitch;
    if (SDL_LockTexture(t, nullptr, &pixels, &pitch) == 0) {
        for (int row = 0; row < height; ++row)
            std::memcpy(static_cast<uint8_t*>(pixels) + size_t(row) * pitch, surface->row(row), size_t(width) * 4);
        SDL_UnlockTexture(t);
    }
    sheet.where = SDL_Rect{left, top, width, height};
    SDL_RenderCopy(renderer, t, nullptr, &sheet.where);
    SDL_DestroyTexture(t);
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
    std::atomic<uint64_t> shown_ui{0};  // 0: draw again (also from the bubble presenter's thread)
    uint64_t shown_overlay = 0;
    uint64_t last_present = 0;
    Pen pen;
    RemoteKeys remote;
    bool closing = false;
    // The notification bubble over the screen, its two soft keys as buttons, while the
    // shell has it; the program goes on meanwhile (its timers take it away).
    std::mutex bubble_mu;
    std::optional<plat::phone::Bubble> bubble;
    Sheet bubble_sheet;
    // The phone menu (F12): -1 closed, 0 its kinds, 1 + k the events of kind k.
    int menu = -1;
    Sheet menu_sheet;

    void set_bubble(const plat::phone::Bubble& b)
    {
        std::lock_guard lk(bubble_mu);
        bubble = b;
        bubble_sheet = Sheet{};
        bubble_sheet.title = u16_to_utf8(b.title);
        std::string text = plain_text(b.html);
        for (size_t at; (at = text.find('\n')) != std::string::npos; text.erase(0, at + 1))
            bubble_sheet.lines.push_back(text.substr(0, at));
        if (!text.empty())
            bubble_sheet.lines.push_back(text);
        bubble_sheet.buttons = {"확인", "닫기"};
        bubble_sheet.at_top = true;
        shown_ui = 0;
    }

    // The bubble goes when the shell no longer has it.
    void follow_bubble()
    {
        std::lock_guard lk(bubble_mu);
        if (bubble && !plat::phone::shell_bubble(bubble->clsid, bubble->id, nullptr)) {
            bubble.reset();
            shown_ui = 0;
        }
    }

    void open_menu(int level)
    {
        menu = level;
        menu_sheet = Sheet{};
        menu_sheet.title = "Phone";
        menu_sheet.at_top = true;
        if (level == 0) {
            menu_sheet.lines = {"What happens to the phone?"};
            for (const MenuKind& k : menu_kinds())
                menu_sheet.buttons.push_back(k.label);
        } else if (level > 0) {
            const MenuKind& k = menu_kinds()[size_t(level - 1)];
            menu_sheet.lines = {k.label};
            menu_sheet.buttons = k.events;
        }
        menu_sheet.buttons.push_back("Cancel");
        shown_ui = 0;
    }

    void close_menu()
    {
        menu = -1;
        shown_ui = 0;
    }

    // A press on the phone menu's button b.
    void menu_choose(int b)
    {
        if (b < 0)
            return;
        if (b == int(menu_sheet.buttons.size()) - 1) {
            close_menu();
        } else if (menu == 0) {
            open_menu(1 + b);
        } else {
            const std::string event = menu_sheet.buttons[size_t(b)];
            close_menu();
            plat::phone::cause_event(event, nullptr);
        }
    }

    // A press of the mouse the sheets take (true), or leave to the pen.
    bool sheet_press(int x, int y)
    {
        if (menu >= 0) {
            menu_choose(menu_sheet.button_at(x, y));
            return true;  // the menu is in front of everything while it is open
        }
        std::unique_lock lk(bubble_mu);
        if (!bubble)
            return false;
        const int b = bubble_sheet.button_at(x, y);
        if (b == -2)
            return false;
        if (b >= 0) {
            bubble.reset();
            shown_ui = 0;
            lk.unlock();
            plat::phone::answer_bubble(b == 0, nullptr);
        }
        return true;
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
        {
            std::lock_guard lk(bubble_mu);
            if (bubble)
                draw_sheet(renderer, box, bubble_sheet);
        }
        if (menu >= 0)
            draw_sheet(renderer, box, menu_sheet);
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
                if (down && !e.key.repeat) {
                    if (menu >= 0)
                        close_menu();
                    else
                        open_menu(0);
                }
            } else if (menu >= 0) {
                // The open phone menu takes the keys: Escape closes it.
                if (down && e.key.keysym.sym == SDLK_ESCAPE)
                    close_menu();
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
            if (e.type == SDL_MOUSEBUTTONDOWN && e.button.button == SDL_BUTTON_LEFT) {
                if (!pen.is_down() && sheet_press(e.button.x, e.button.y))
                    break;
                pen.down(x, y);
            } else if (e.type == SDL_MOUSEBUTTONUP && e.button.button == SDL_BUTTON_LEFT)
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
        follow_bubble();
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
        s.set_bubble(b);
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
