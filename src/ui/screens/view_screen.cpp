#include "ui/screens/view_screen.h"

#include "system/app_state.h"

using namespace plat;
using namespace plat::win;

namespace {

constexpr int kWidth = 480, kHeight = 800;
constexpr char16_t kClosingText[] = u"QV를 종료합니다.";

// Remote-control key kinds.
constexpr uint32_t kRemoteEnd = 1, kRemoteNext = 2, kRemotePrevious = 3;

}  // namespace

CViewScreen::CViewScreen(Hwnd main_window, ViewServices services) : m_main(main_window), m_svc(std::move(services))
{
    // The back buffer, compatible with the window, starts as a copy of what the window shows.
    gdi::Hdc wdc = get_dc(m_main);
    m_back_dc = gdi::create_compatible_dc(wdc);
    m_back_bitmap = gdi::create_compatible_bitmap(wdc, kWidth, kHeight);
    if (m_back_dc && m_back_bitmap) {
        m_old_bitmap = gdi::select_object(m_back_dc, m_back_bitmap);
        gdi::bitblt(m_back_dc, 0, 0, kWidth, kHeight, wdc, 0, 0, gdi::SRCCOPY);
    }
    release_dc(m_main, wdc);
    m_key_brush = gdi::create_solid_brush(kKeyColour);
    m_black_brush = gdi::create_solid_brush(0x000000);
    if (!m_back_bitmap && m_back_dc) {
        gdi::delete_dc(m_back_dc);
        m_back_dc = 0;
    }
    if (m_back_dc)
        paint_osd(true);
}

CViewScreen::~CViewScreen()
{
    if (m_back_dc) {
        gdi::select_object(m_back_dc, m_old_bitmap);
        gdi::delete_dc(m_back_dc);
    }
    if (m_back_bitmap)
        gdi::delete_object(m_back_bitmap);
    if (m_key_brush)
        gdi::delete_object(m_key_brush);
    if (m_black_brush)
        gdi::delete_object(m_black_brush);
}

void CViewScreen::paint_osd(bool invalidate)
{
    if (!m_back_dc)
        return;
    // The overlay shows through the key colour.
    gdi::fill_rect(m_back_dc, Rect{0, 0, kWidth, kHeight}, m_key_brush);
    if (invalidate)
        invalidate_rect(m_main, nullptr, false);
}

int CViewScreen::blit_backbuffer(gdi::Hdc dc, int left, int top, int right, int bottom, int)
{
    if (m_back_dc && right > left && bottom > top)
        gdi::bitblt(dc, left, top, right - left, bottom - top, m_back_dc, left, top, gdi::SRCCOPY);
    return 1;
}

Hwnd CViewScreen::key_window() const
{
    Hwnd w = get_active_window();
    return w ? w : Hwnd(g_app.topWindow.load());
}

void CViewScreen::key_down(gdi::Hdc, uint32_t vk)
{
    // Another window of the program in front takes the key.
    const Hwnd front = key_window();
    if (front && front != m_main) {
        post_message(front, WM_KEYDOWN, vk, 0);
        return;
    }
    switch (vk) {
    case kVkEnd:
        post_message(m_main, WM_CLOSE, 0, 0);
        break;
    case kVkLeft:
    case kVkRight:
        if (m_svc.on_channel_key)
            m_svc.on_channel_key(vk);
        if (m_svc.chlist_step)
            m_svc.chlist_step(vk == kVkRight ? 1 : 0);
        break;
    default:
        break;
    }
}

void CViewScreen::key_up(gdi::Hdc, uint32_t vk)
{
    const Hwnd front = key_window();
    if (front && front != m_main)
        post_message(front, WM_KEYUP, vk, 0);
}

void CViewScreen::remote_key(gdi::Hdc, uint32_t message, uint32_t key)
{
    if (message == g_app.rcKeyDown.load()) {
        m_remote_pressed = true;
        m_remote_long = false;
    } else if (message == g_app.rcKeyLong.load()) {
        if (!m_remote_pressed)
            return;
        m_remote_long = true;
        if (key == kRemoteEnd)
            post_message(m_main, WM_CLOSE, 0, 0);
    } else if (message == g_app.rcKeyUp.load()) {
        if (!m_remote_pressed)
            return;
        if (key == kRemoteEnd) {
            post_message(m_main, WM_CLOSE, 0, 0);
        } else if ((key == kRemoteNext || key == kRemotePrevious) && !m_remote_long) {
            if (m_svc.on_channel_key)
                m_svc.on_channel_key(key == kRemoteNext ? kVkRight : kVkLeft);
            if (m_svc.chlist_step)
                m_svc.chlist_step(key == kRemoteNext ? 1 : 0);
        }
        m_remote_pressed = false;
        m_remote_long = false;
    }
}

void CViewScreen::on_app_message(uint32_t code, uint32_t arg)
{
    if (dmb_event_routed(code))
        on_command(code, arg);
}

void CViewScreen::on_command(uint32_t code, uint32_t arg)
{
    switch (code) {
    case DMBEVT_SERVICE_CHANGED:
        g_app.screenStage = 3;
        paint_osd(true);
        break;
    case DMBEVT_PLAYBACK_STARTED:
        if (m_svc.media_state && m_svc.media_state() == 1) {
            if (m_svc.media_set_state)
                m_svc.media_set_state(2);
            g_app.screenStage = 2;
        }
        break;
    case DMBEVT_TEST_RECEPTION:
        start_test_reception();
        break;
    case DMBEVT_SI_PROGRESS:
        // Phase 3: the scan is complete; phase 2: the watchdog gave up waiting for the
        // rest of the guide. Either way the service table is in.
        if (m_scanning && (arg >> 16) >= 2)
            end_scan();
        break;
    case DMBEVT_SDT_DONE:
        if (!g_app.noDeviceId.load() && m_svc.si_filters_stop)
            m_svc.si_filters_stop();
        break;
    case DMBEVT_SERVICE_LIST_CHANGED: {
        // A service table arrived: rebuild the lists; the service being watched is
        // selected again unless it has left them.
        const uint32_t kind = m_svc.current_kind ? m_svc.current_kind() : 0;
        const int gone = m_svc.chlist_rebuild ? m_svc.chlist_rebuild() : 0;
        if ((kind & 3) && !gone && m_svc.chlist_select_service && m_svc.current_service)
            m_svc.chlist_select_service(m_svc.current_service(), 0);
        break;
    }
    default:
        break;
    }
}

void CViewScreen::stop_and_rescan()
{
    // The settings screen would show the scan's progress and take the viewer back to
    // live TV at its end; without it the screen follows the scan itself.
    m_scanning = m_svc.chlist_rescan && m_svc.chlist_rescan();
}

void CViewScreen::end_scan()
{
    m_scanning = false;
    if (m_svc.scan_adopt)
        m_svc.scan_adopt();
    if (m_svc.chlist_tune_default)
        m_svc.chlist_tune_default();
}

void CViewScreen::start_test_reception()
{
    if (m_svc.start_test_reception)
        m_svc.start_test_reception();
}

void CViewScreen::show_background(gdi::Hdc dc, int mode, int)
{
    if (mode != 4 || !m_back_dc)
        return;
    // The closing notice: black, with one line of white text turned like every text
    // of the program, in a 50 x 800 band at 262.
    gdi::fill_rect(m_back_dc, Rect{0, 0, kWidth, kHeight}, m_black_brush);
    gdi::LogFont lf;
    lf.height = -28;
    lf.escapement = lf.orientation = 2700;
    lf.quality = gdi::ANTIALIASED_QUALITY;
    const gdi::Hfont font = gdi::create_font_indirect(lf);
    const gdi::Hgdiobj old = gdi::select_object(m_back_dc, font);
    gdi::set_text_color(m_back_dc, 0xFFFFFF);
    gdi::set_bk_mode(m_back_dc, gdi::TRANSPARENT);
    gdi::ext_text_out(m_back_dc, 312 - 11, 0, 0, nullptr, kClosingText);
    gdi::select_object(m_back_dc, old);
    gdi::delete_object(font);
    if (dc)
        gdi::bitblt(dc, 0, 0, kWidth, kHeight, m_back_dc, 0, 0, gdi::SRCCOPY);
}
