#include "ui/toolkit/status_strip.h"

#include <cstdio>
#include <string>

#include "platform/kernel/clock.h"
#include "system/app_state.h"
#include "system/regstate.h"
#include "ui/toolkit/overlay_services.h"

namespace gdi = plat::gdi;

namespace ui {

namespace {

constexpr uint32_t kPopupBatteryExit = 0x20000;
constexpr int32_t kSetRight[3] = {475, 465, 465};

void place(CBitmapImage* image, plat::res::Module m, uint32_t id, int32_t right, int32_t top)
{
    image_load(image, m, id);
    image_set_pos(image, right - image->rect.width, top);
}

int32_t clamp_set(int32_t set) { return set < 0 || set > 2 ? 0 : set; }

void draw_battery(CStatusStrip* s, gdi::Hdc dc, int32_t set)
{
    const int b = reg_get_battery_level();
    image_draw(&s->battery[set][b >= 0 && b < 7 ? b : 5], dc, 1);
}

}  // namespace

CStatusStrip::CStatusStrip(plat::win::Hwnd owner_window, plat::res::Module m) : owner(owner_window), module(m)
{
    panel_set_size(this, 60, kPanelHeight);
    panel_set_pos(this, kPanelWidth - 60, 0);
    for (int set = 0; set < 3; ++set) {
        for (int i = 0; i < 8; ++i)
            place(&signal[set][i], m, 2122 + i, kSetRight[set], 510);
        for (int i = 0; i < 7; ++i)
            place(&battery[set][i], m, 2088 + i, kSetRight[set], 574);
        for (int i = 0; i < 10; ++i)
            place(&digits[set][i], m, 2106 + i, kSetRight[set], 620);
        place(&colon[set], m, 2105, kSetRight[set], 660);
    }
    channel.set_style(0xFFFFFF, 0xA0000000u, nullptr, 0);
    channel.set_size(35, 500, 0);
    channel.set_pos(478, 5);
    place(&background, m, 2173, 480, 0);
    button_load_images(&close, m, 2220, 2221, 0);
    button_set_pos(&close, 475 - close.rect.width, 725);
    button_load_images(&screen, m, 2180, 2181, 0);
    button_set_pos(&screen, 471 - screen.rect.width, 725);
    title.set_style(0xFFD7A4, 0x80000000u, nullptr, 0);
    title.set_size(35, 500, 0);
    title.set_pos(465, 18);
    key_brush = gdi::create_solid_brush(kKeyColour);
}

CStatusStrip::~CStatusStrip()
{
    if (key_brush)
        gdi::delete_object(key_brush);
}

void CStatusStrip::update_visible(int32_t show, uint32_t)
{
    if (show)
        visible = 1;
    else if ((reasons & 0xFF) == 0)
        visible = 0;
}

int32_t status_strip_show(CStatusStrip* s, int32_t show, uint32_t bits)
{
    if (show) {
        if (bits) {
            s->hold = 0;
            s->reasons |= bits;
        }
        s->visible = 1;
        return 1;
    }
    s->reasons &= ~bits;
    if (bits & kStripReasonNoSignal)
        s->no_signal_ticks = 0;
    s->update_visible(0, 0);
    return s->visible ? 0 : 1;
}

void status_strip_set_channel_text(CStatusStrip* s, std::u16string_view text) { s->title.set_text(text); }

void status_strip_draw_signal(CStatusStrip* s, gdi::Hdc dc, int32_t set)
{
    set = clamp_set(set);
    const uint32_t w = overlay_services().signal_status();
    int index = -1;
    if (w >= 1 && w <= 6)
        index = int(w) + 1;
    else if (w == 0)
        index = s->no_signal_ticks < 3 ? 1 : 0;
    if (index >= 0)
        image_draw(&s->signal[set][index], dc, 1);
}

void status_strip_draw_clock(CStatusStrip* s, gdi::Hdc dc, int32_t set)
{
    set = clamp_set(set);
    const plat::LocalTime t = plat::local_time();
    const int d[4] = {t.hour / 10 % 10, t.hour % 10, t.minute / 10 % 10, t.minute % 10};
    const int32_t dy[4] = {0, 20, 50, 70};
    for (int i = 0; i < 4; ++i) {
        CBitmapImage& img = s->digits[set][d[i]];
        image_set_offset(&img, 0, dy[i]);
        image_draw(&img, dc, 1);
        image_set_offset(&img, 0, 0);
    }
    image_draw(&s->colon[set], dc, 1);
}

void status_strip_draw_channel(CStatusStrip* s, gdi::Hdc dc)
{
    OverlayServices& sv = overlay_services();
    const uint32_t flags = sv.tune_mode_flags();
    uint32_t number;
    if (flags & 3)
        number = sv.current_service();
    else if (flags & 4)
        number = sv.second_service();
    else
        return;
    const std::string name = sv.service_name(number);
    char text[160];
    std::snprintf(text, sizeof text, "[%02u] %s", unsigned(number), name.c_str());
    s->channel.set_text_fit(text, s->channel.rect().height);
    s->channel.draw(dc, 0, -1, 0, 0);
}

void status_strip_paint(CStatusStrip* s, gdi::Hdc dc, int32_t state)
{
    switch (state) {
    case 0:
        gdi::fill_rect(dc, panel_get_rect(s), s->key_brush);
        status_strip_draw_signal(s, dc, 0);
        draw_battery(s, dc, 0);
        status_strip_draw_clock(s, dc, 0);
        status_strip_draw_channel(s, dc);
        button_set_enabled(&s->close, 1);
        button_draw(&s->close, dc, 1);
        button_set_enabled(&s->screen, 0);
        break;
    case 1:
        image_draw(&s->background, dc, 0);
        image_draw(&s->second, dc, 1);
        s->title.draw(dc, 0, -1, 0, 0);
        status_strip_draw_signal(s, dc, 1);
        draw_battery(s, dc, 1);
        status_strip_draw_clock(s, dc, 1);
        button_set_enabled(&s->close, 0);
        if (s->option == 0) {
            button_set_enabled(&s->screen, 0);
        } else {
            button_set_enabled(&s->screen, 1);
            button_draw(&s->screen, dc, 1);
        }
        break;
    case 2:
        gdi::fill_rect(dc, panel_get_rect(s), s->key_brush);
        image_draw(&s->second, dc, 1);
        status_strip_draw_signal(s, dc, 2);
        draw_battery(s, dc, 2);
        status_strip_draw_clock(s, dc, 2);
        button_set_enabled(&s->close, 0);
        button_set_enabled(&s->screen, 1);
        button_draw(&s->screen, dc, 1);
        break;
    default: break;
    }
}

int32_t CStatusStrip::pen_down(gdi::Hdc dc, int32_t x, int32_t y)
{
    last_down = kStripNone;
    if (image_hit_test(&signal[0][0], x, y)) {
        last_down = kStripSignal;
    } else if (image_hit_test(&battery[0][0], x, y)) {
        last_down = kStripBattery;
    } else if (button_pen_down(&screen, x, y)) {
        last_down = kStripScreen;
        if (dc)
            button_draw(&screen, dc, 1);
    } else if (button_pen_down(&close, x, y)) {
        last_down = kStripClose;
        if (dc)
            button_draw(&close, dc, 1);
    }
    return last_down != kStripNone ? 1 : 0;
}

int32_t CStatusStrip::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    last_up = last_down;
    last_down = kStripNone;
    CImageButton* b = last_up == kStripScreen ? &screen : last_up == kStripClose ? &close : nullptr;
    if (!b)
        return 0;
    const int32_t inside = button_pen_up(b, x, y);
    if (dc)
        button_draw(b, dc, 1);
    return inside;
}

int32_t status_strip_tick(CStatusStrip* s, gdi::Hdc dc, int32_t state)
{
    OverlayServices& sv = overlay_services();
    const bool was_visible = s->visible != 0;
    if (s->hold > 0) {
        if (--s->hold == 0)
            s->update_visible(0, 0);
    }

    if (!sv.battery_low()) {
        s->battery_low_latch = 0;
    } else if (!s->battery_low_latch) {
        s->battery_low_latch = 1;
        sv.popup_show(kPopupBatteryExit, intptr_t(0));
        plat::win::post_message(app_state().topWindow.load(), plat::win::WM_CLOSE, 0, 0);
    }

    const uint32_t media = sv.media_state();
    if ((media == 1 || media == 2) && !sv.stored_playback()) {
        if (sv.signal_status() != 0) {
            if (s->reasons & kStripReasonNoSignal)
                status_strip_show(s, 0, kStripReasonNoSignal);
            s->no_signal_ticks = 0;
            plat::win::kill_timer(s->owner, kTimerNoSignalExit);
        } else {
            if (s->no_signal_ticks < 6)
                ++s->no_signal_ticks;
            if (s->no_signal_ticks == 6 && !(s->reasons & kStripReasonNoSignal)) {
                s->reasons |= kStripReasonNoSignal;
                s->hold = 0;
                s->visible = 1;
                plat::win::set_timer(s->owner, kTimerNoSignalExit, kNoSignalExitMs);
            }
        }
    }

    if (s->visible) {
        status_strip_paint(s, dc, state);
        return 1;
    }
    if (was_visible) {
        const int32_t w = state ? 70 : 60;
        panel_set_size(s, w, kPanelHeight);
        panel_set_pos(s, kPanelWidth - w, 0);
        gdi::fill_rect(dc, panel_get_rect(s), s->key_brush);
        return 1;
    }
    return 0;
}

}  // namespace ui
