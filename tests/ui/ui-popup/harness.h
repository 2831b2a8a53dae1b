// The popup tests' stage: a main window that records what reaches it, the resource pack
// of the real manifest, a virtual clock, and a script the modal loops run step by step
// whenever their queue is idle (so a test can show a popup, then press keys, tap,
// let time pass and look at what was drawn, all on the test's own thread).
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/gdi/gdi.h"
#include "platform/kernel/clock.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/popup_services.h"

namespace popuptest {

// The popups' provider as a test scripts it: each answer from the function the test
// set in `on`, the stand-in's answer where it set none. It lends itself as the channel
// lists, the tuning and the media.
class ScriptedServices final : public ui::PopupNoServices,
                               public ui::NoChannelLists,
                               public ui::NoTuning,
                               public ui::NoMediaView {
public:
    struct {
        std::function<int(int)> chlist_step, chlist_next_mode, sigmon_on_digit;
        std::function<int()> chlist_rebuild, channel_panel_rating_locked, device_identity_present, backlight_setting;
        std::function<int(uint32_t, int)> chlist_select_service;
        std::function<uint32_t()> tune_mode_flags, pending_tune, take_pending_service, media_state;
        std::function<void(uint32_t)> set_tune_mode_flags;
        std::function<void()> si_filters_stop;
        std::function<std::string()> reminder_title, selected_programme_name;
    } on;

    ui::ChannelLists& channel_lists() override { return *this; }
    ui::Tuning& tuning() override { return *this; }
    ui::MediaView& media() override { return *this; }
    int chlist_step(int up) override { return on.chlist_step ? on.chlist_step(up) : 0; }
    int chlist_next_mode(int forward) override { return on.chlist_next_mode ? on.chlist_next_mode(forward) : 0; }
    int sigmon_on_digit(int digit) override { return on.sigmon_on_digit ? on.sigmon_on_digit(digit) : 0; }
    int chlist_rebuild() override { return on.chlist_rebuild ? on.chlist_rebuild() : 0; }
    int channel_panel_rating_locked() override
    {
        return on.channel_panel_rating_locked ? on.channel_panel_rating_locked() : -1;
    }
    int device_identity_present() override { return on.device_identity_present ? on.device_identity_present() : 0; }
    int backlight_setting() override { return on.backlight_setting ? on.backlight_setting() : -1; }
    int chlist_select_service(uint32_t service, int force) override
    {
        return on.chlist_select_service ? on.chlist_select_service(service, force) : 0;
    }
    uint32_t tune_mode_flags() override { return on.tune_mode_flags ? on.tune_mode_flags() : 0; }
    uint32_t pending_kind() override { return on.pending_tune ? on.pending_tune() : 0; }
    uint32_t take_pending_service() override { return on.take_pending_service ? on.take_pending_service() : 0; }
    uint32_t media_state() override { return on.media_state ? on.media_state() : 0; }
    void set_tune_mode_flags(uint32_t flags) override
    {
        if (on.set_tune_mode_flags)
            on.set_tune_mode_flags(flags);
    }
    void si_filters_stop() override
    {
        if (on.si_filters_stop)
            on.si_filters_stop();
    }
    std::string reminder_title() override { return on.reminder_title ? on.reminder_title() : std::string(); }
    std::string selected_programme_name() override
    {
        return on.selected_programme_name ? on.selected_programme_name() : std::string();
    }
};

// What reached the main window (and a stand-in overlay window owned by it).
struct Received {
    plat::win::Hwnd window = 0;
    uint32_t message = 0;
    uintptr_t code = 0;
    intptr_t arg = 0;
};

class Stage : public ::testing::Test {
public:
    static std::vector<Received> s_received;
    void run_next_step();

protected:
    void SetUp() override;
    void TearDown() override;

    // Steps run one per idle moment of the innermost message loop.
    void then(std::function<void()> step) { m_steps.push_back(std::move(step)); }
    // Drops the steps left and delivers what is still queued (between cases).
    void settle();
    void key(uint32_t vk);
    void pen(int x, int y);  // down and up at (x, y) of the window in front
    void pen_down(int x, int y);
    void pen_up(int x, int y);
    void pen_move(int x, int y);
    void remote(uint32_t which, uint32_t key);  // which: app_state().rcKeyDown/Long/Up
    void wait_ms(uint64_t ms);
    void event(uint32_t code, intptr_t arg = 0);  // WM_DMB_EVENT to the window in front

    // Messages of a kind that reached a window.
    int count(plat::win::Hwnd window, uint32_t message, uintptr_t code) const;
    // Text drawn since the last call (UTF-8, with the draw's x).
    std::vector<plat::gdi::TextDraw> texts();
    // Size of a bitmap in the manifest.
    static plat::gdi::Size bitmap_size(uint32_t id);
    // Share of the pixels in r (window coordinates) that show the placeholder of id.
    static double share_of(plat::win::Hwnd window, const plat::gdi::Rect& r, uint32_t id);
    static void save(plat::win::Hwnd window, const std::string& name);

    plat::VirtualClock m_clock{0};
    plat::win::Hwnd m_main = 0;
    ScriptedServices m_services;
    std::vector<std::string> m_calls;  // services called, e.g. "step 1"
    bool m_script_ran_out = false;

private:
    std::deque<std::function<void()>> m_steps;
    plat::res::Module m_module = 0;
    plat::win::Hwnd m_script = 0;
};

}  // namespace popuptest
