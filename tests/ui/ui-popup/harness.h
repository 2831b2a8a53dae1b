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
    void pen(int x, int y);          // down and up at (x, y) of the window in front
    void pen_down(int x, int y);
    void pen_up(int x, int y);
    void pen_move(int x, int y);
    void remote(uint32_t which, uint32_t key);  // which: g_app.rcKeyDown/Long/Up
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
    ui::PopupServices m_services;
    std::vector<std::string> m_calls;   // services called, e.g. "step 1"
    bool m_script_ran_out = false;

private:
    std::deque<std::function<void()>> m_steps;
    plat::res::Module m_module = 0;
    plat::win::Hwnd m_script = 0;
};

}  // namespace popuptest
