/*
 * Scripts user input for modal popups and the number pad, and records what comes out. A test
 * queues closures, then makes a blocking call; whenever that call's message loop goes idle, a hook
 * posts a message to a small script window, whose procedure runs the next closure. The closures
 * post input to whatever window app_state() names as topWindow, or advance the virtual clock. When
 * no closures remain, the hook ends the open popup or pad itself, so the blocking call returns and
 * the test can see that its script fell short.
 */
#include "harness.h"

#include <cstdlib>
#include <filesystem>

#include "platform/display/compositor.h"
#include "platform/kernel/text.h"
#include "platform/phone/phone.h"
#include "system/app_state.h"
#include "testsupport.h"
#include "ui_reset.h"
#include "ui/toolkit/number_pad.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/ui_state.h"

namespace popuptest {

namespace gdi = plat::gdi;
namespace win = plat::win;

// Static because the window procedures are plain functions with no Stage at hand. It outlives a
// single test, so SetUp clears it.
std::vector<Received> Stage::s_received;

namespace {

win::LResult recording_proc(win::Hwnd h, uint32_t msg, win::WParam wp, win::LParam lp)
{
    if (msg == WM_DMB_EVENT || msg == win::WM_CLOSE || msg == win::WM_KEYDOWN)
        Stage::s_received.push_back(Received{h, msg, wp, lp});
    if (msg == win::WM_CLOSE)
        return 0;  // the main window stays for the test to look at
    return win::def_window_proc(h, msg, wp, lp);
}

std::vector<plat::res::ManifestEntry> manifest_rows()
{
    const auto text = qvtest::read_file(qvtest::source_dir() / "tools/respack/manifest.tsv");
    std::string error;
    return plat::res::parse_manifest(std::string(text.begin(), text.end()), &error);
}

constexpr uint32_t kRunStep = win::WM_APP + 0x77;
Stage* g_stage = nullptr;

// Steps run from a message of their own rather than inside the idle hook, so a step may
// open a popup whose own loop goes on running the script.
win::LResult script_proc(win::Hwnd h, uint32_t msg, win::WParam wp, win::LParam lp)
{
    if (msg == kRunStep && g_stage) {
        g_stage->run_next_step();
        return 0;
    }
    return win::def_window_proc(h, msg, wp, lp);
}

}  // namespace

void Stage::run_next_step()
{
    if (m_steps.empty())
        return;
    // The step leaves the queue before it runs, because it may open a popup whose own loop comes
    // back here. Left at the front, it would be run a second time by that nested loop.
    auto step = std::move(m_steps.front());
    m_steps.pop_front();
    step();
}

void Stage::SetUp()
{
    qvtest::reset_toolkit_state();
    plat::phone::reset();
    plat::set_clock(&m_clock);
    s_received.clear();

    // The resource pack of the program's manifest, drawn into a scratch folder.
    const auto dir = qvtest::scratch_dir("ui-popup-pack");
    std::filesystem::create_directories(dir / "RAD_UVI");
    for (const auto& e : manifest_rows())
        gdi::save_bmp_file(*plat::res::make_placeholder(e),
                           (dir / "RAD_UVI" / (std::to_string(e.id) + ".bmp")).string());
    setenv("QV_RESOURCE_DIR", dir.c_str(), 1);
    m_module = plat::res::load_module(u"RAD_UVI.dll");
    ASSERT_NE(m_module, 0u);

    ASSERT_TRUE(win::register_class(win::WindowClass{u"QVMain", recording_proc, 0, 0}));
    m_main = win::create_window(u"QVMain", u"QV", win::WS_VISIBLE, 0, 0, 480, 800, 0);
    ASSERT_TRUE(win::register_class(win::WindowClass{u"Script", script_proc, 0, 0}));
    // Kept apart from m_main and not made topWindow, so step messages neither mix with the input
    // under test nor show up in s_received.
    m_script = win::create_window(u"Script", u"", 0, 0, 0, 1, 1, 0);
    g_stage = this;
    app_state().mainWindow = m_main;
    app_state().topWindow = m_main;
    app_state().resourceLibrary = m_module;
    app_state().rcKeyDown = win::register_window_message(u"OEM_RC_KEYDOWN");
    app_state().rcKeyLong = win::register_window_message(u"OEM_RC_KEYLONG");
    app_state().rcKeyUp = win::register_window_message(u"OEM_RC_KEYUP");

    m_services.on.chlist_step = [this](int up) {
        m_calls.push_back("step " + std::to_string(up));
        return 1;
    };
    m_services.on.chlist_next_mode = [this](int forward) {
        m_calls.push_back("mode " + std::to_string(forward));
        return 1;
    };
    m_services.on.tune_mode_flags = [] { return uint32_t(0x02); };
    ui::popup_seam().connect(&m_services);

    win::set_idle_hook(
        [this] {
            // One step is posted per idle call. The messages a step posts are handled before the
            // next idle moment, so each step sees the effects of the one before.
            if (!m_steps.empty()) {
                win::post_message(m_script, kRunStep, 0, 0);
                return true;
            }
            // A modal loop still waiting with nothing left to do: end it rather than hang.
            m_script_ran_out = true;
            if (ui::popup_current_window()) {
                (ui::popup_current())->close(ui::kPopupEndClosed);
                return true;
            }
            // A pad that has already ended is left alone. The -1 is also the answer when a key
            // leaves the pad, so tests need m_script_ran_out to tell the two apart.
            if (ui::CNumberPad* pad = ui::number_pad_open(); pad && !pad->ended()) {
                pad->end(-1);
                return true;
            }
            return false;
        },
        0);
    gdi::set_text_log(true);
    // Taking the log here throws away whatever it held from before, so the first texts() call
    // returns what this test drew.
    gdi::take_text_log();
}

void Stage::TearDown()
{
    gdi::set_text_log(false);
    gdi::set_fixed_advance_for_tests(0);
    win::set_idle_hook(nullptr, 0);
    g_stage = nullptr;
    ui::popup_seam().connect(nullptr);
    qvtest::reset_toolkit_state();
    plat::res::free_module(m_module);
    plat::set_clock(nullptr);
    unsetenv("QV_RESOURCE_DIR");
}

namespace {

// Called when a step runs, not when it is queued, so input queued before a popup opens still goes
// to that popup.
win::Hwnd front() { return win::Hwnd(app_state().topWindow.load()); }

}  // namespace

void Stage::key(uint32_t vk)
{
    then([vk] { win::post_message(front(), win::WM_KEYDOWN, vk, 0); });
    then([vk] { win::post_message(front(), win::WM_KEYUP, vk, 0); });
}

void Stage::pen_down(int x, int y)
{
    then([x, y] { win::post_message(front(), win::WM_LBUTTONDOWN, win::MK_LBUTTON, win::make_lparam(x, y)); });
}

void Stage::pen_up(int x, int y)
{
    then([x, y] { win::post_message(front(), win::WM_LBUTTONUP, 0, win::make_lparam(x, y)); });
}

void Stage::pen_move(int x, int y)
{
    then([x, y] { win::post_message(front(), win::WM_MOUSEMOVE, win::MK_LBUTTON, win::make_lparam(x, y)); });
}

void Stage::pen(int x, int y)
{
    pen_down(x, y);
    pen_up(x, y);
}

void Stage::remote(uint32_t which, uint32_t key)
{
    then([which, key] {
        const uint32_t msg = which == 0   ? app_state().rcKeyDown.load()
                             : which == 1 ? app_state().rcKeyLong.load()
                                          : app_state().rcKeyUp.load();
        win::post_message(front(), msg, 0, key);
    });
}

void Stage::wait_ms(uint64_t ms)
{
    // Time passes a second at a time, so each countdown tick is seen.
    for (uint64_t done = 0; done < ms; done += 1000) {
        // The last slice is the remainder: 2500 ms queues steps of 1000, 1000 and 500, and 0
        // queues none.
        const uint64_t d = std::min<uint64_t>(1000, ms - done);
        then([this, d] { m_clock.advance(d); });
    }
}

void Stage::event(uint32_t code, intptr_t arg)
{
    then([code, arg] { win::post_message(front(), WM_DMB_EVENT, code, arg); });
}

void Stage::settle()
{
    // Cleared first, so a step message still waiting in the queue finds no step to run while the
    // queue drains.
    m_steps.clear();
    win::Msg m;
    while (win::peek_message(&m, 0, 0, 0, true))
        win::dispatch_message(m);
}

int Stage::count(win::Hwnd window, uint32_t message, uintptr_t code) const
{
    int n = 0;
    // The code is compared for WM_DMB_EVENT alone; for other messages, such as WM_CLOSE, the
    // argument is ignored and callers pass 0.
    for (const Received& r : s_received)
        n += r.window == window && r.message == message && (message != WM_DMB_EVENT || r.code == code);
    return n;
}

std::vector<gdi::TextDraw> Stage::texts() { return gdi::take_text_log(); }

gdi::Size Stage::bitmap_size(uint32_t id)
{
    for (const auto& e : manifest_rows())
        if (e.id == id)
            return gdi::Size{e.width, e.height};
    return gdi::Size{};
}

double Stage::share_of(win::Hwnd window, const gdi::Rect& r, uint32_t id)
{
    auto s = win::window_surface(window);
    if (!s)
        return 0;
    // The colour is converted to the surface's own pixel format, so raw values can be compared
    // exactly even where that format keeps fewer bits.
    const uint32_t want = s->to_raw(plat::res::placeholder_rgb(id));
    int hit = 0, all = 0;
    for (int y = r.top; y < r.bottom; ++y)
        for (int x = r.left; x < r.right; ++x) {
            // Pixels off the surface count neither as hits nor in the total: with 10 of 40 outside
            // and 15 matching, the share is 15/30 = 0.5. An empty rectangle gives 0.
            if (!s->contains(x, y))
                continue;
            ++all;
            hit += s->raw(x, y) == want;
        }
    return all ? double(hit) / all : 0;
}

void Stage::save(win::Hwnd window, const std::string& name)
{
    if (auto s = win::window_surface(window))
        plat::display::save_png(*s, (qvtest::scratch_dir("ui-popup-png") / (name + ".png")).string());
}

}  // namespace popuptest
