#include "ui/screens/view_screen.h"

#include <fstream>
#include <iterator>

#include "media/image/pic/pic_ops.h"
#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/audio/waveout.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "system/phone_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "system/sysservices.h"
#include "ui/screens/view_text.h"
#include "platform/phone/phone.h"
#include "platform/res/resources.h"
#include "ui/toolkit/number_pad.h"
#include "ui/toolkit/popup.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/utils.h"
#include "ui/screens/channel_guide.h"
#include "ui/screens/settings_screen.h"
#include "ui/screens/storage_box.h"

using namespace plat;
using namespace plat::win;

namespace {

constexpr int kWidth = 480, kHeight = 800;
constexpr char16_t kClosingText[] = u"QV를 종료합니다.";
constexpr char16_t kSleepText[] = u"취침예약";
// Shadowed, not smoothed, centred.
constexpr uint32_t kSleepLabelStyle = 0xA0000001;
constexpr char kStorageFolder[] = "\\Vexa Store\\QV";
// The tune mode's bit for a scan asked for and not yet taken in.
constexpr uint32_t kModeRescan = 8;
constexpr char16_t kFontFile[] = u"\\Windows\\img_sdmb.fnt";

// Where the image font file keeps its pictures: {byte offset, byte length}.
struct FontPicture {
    uint32_t offset, length;
};
constexpr FontPicture kFontChannelPictures[4] = {{296, 14446}, {14744, 14485}, {29232, 14446}, {43680, 14494}};
constexpr FontPicture kFontBackgrounds[14] = {
    {136988, 26951}, {163940, 27316}, {191256, 26401}, {217660, 27130}, {244792, 26517},
    {271312, 26770}, {298084, 27076}, {325160, 27150}, {352312, 27415}, {407036, 26799},
    {433836, 26173}, {460012, 26152}, {486164, 26396}, {512560, 26867}};

// A whole phone file, or nothing when it does not open.
std::optional<std::vector<uint8_t>> read_phone_file(const std::string& ce_path_cp949)
{
    const auto host = host_path_mb(ce_path_cp949);
    if (!host)
        return std::nullopt;
    std::ifstream in(*host, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The largest received file read as the received item.
constexpr std::streamoff kMaxReceivedFile = 8 << 20;

bool is_jpeg(const std::vector<uint8_t>& b) { return b.size() >= 4 && b[0] == 0xFF && b[1] == 0xD8; }

}  // namespace

// ---- construction and destruction ----

CViewScreen::CViewScreen(Hwnd main_window, ViewServices services) : m_main(main_window), m_svc(std::move(services))
{
    ViewState& vs = view_state();
    vs.view = this;
    bind_toolkit();
    load_font_images();
    layout_control_bar();
    // The status strip (unless the caller brought its own).
    if (!parts().strip_show) {
        m_strip.reset(new (std::nothrow) ui::CStatusStrip(m_main, plat::res::Module(g_app.resourceLibrary.load())));
        ui::CStatusStrip* st = m_strip.get();
        parts().strip_exists = [st] { return st != nullptr; };
        parts().strip_show = [st](int on, uint32_t bits) { return st ? int(ui::status_strip_show(st, on, bits)) : 0; };
        parts().strip_visible = [st] { return st && st->visible; };
        parts().strip_rect = [st] { return st ? ui::panel_get_rect(st) : Rect{}; };
        parts().strip_paint = [st](gdi::Hdc dc) {
            if (st)
                ui::status_strip_paint(st, dc, 0);
        };
        parts().strip_tick = [st](gdi::Hdc dc) { return st ? int(ui::status_strip_tick(st, dc, 0)) : 0; };
        parts().strip_pen_down = [st](gdi::Hdc dc, int x, int y) { return st ? int(st->pen_down(dc, x, y)) : 0; };
        parts().strip_pen_up = [st](gdi::Hdc dc, int x, int y) { return st ? int(st->pen_up(dc, x, y)) : 0; };
        parts().strip_last_hit = [st] { return st ? int(ui::status_strip_last_hit(st)) : 0; };
    }
    // The back buffer, compatible with the window, starts as a copy of what the window shows.
    gdi::Hdc wdc = get_dc(m_main);
    m_back_dc = gdi::create_compatible_dc(wdc);
    m_back_bitmap = gdi::create_compatible_bitmap(wdc, kWidth, kHeight);
    if (m_back_dc && m_back_bitmap) {
        m_old_bitmap = gdi::select_object(m_back_dc, m_back_bitmap);
        gdi::bitblt(m_back_dc, 0, 0, kWidth, kHeight, wdc, 0, 0, gdi::SRCCOPY);
    }
    release_dc(m_main, wdc);
    if (!m_back_bitmap && m_back_dc) {
        gdi::delete_dc(m_back_dc);
        m_back_dc = 0;
    }
    build_parts();
    // The signal monitor: hidden in its full layout, or shown compact in test reception.
    if (!parts().monitor_exists) {
        m_monitor.reset(new (std::nothrow) ui::CSignalMonitor);
        if (m_monitor) {
            ui::sigmon_init(m_monitor.get(), plat::res::Module(g_app.resourceLibrary.load()), m_main,
                            g_app.noDeviceId.load() ? 1 : 0);
            vs.signal_monitor = m_monitor.get();
        }
        ui::CSignalMonitor* sm = m_monitor.get();
        parts().monitor_exists = [sm] { return sm != nullptr; };
        parts().monitor_shown = [sm] { return sm && sm->shown; };
        parts().monitor_full_layout = [sm] { return sm && !sm->compact; };
        parts().monitor_paint = [sm](gdi::Hdc dc, int inv) {
            if (sm)
                ui::sigmon_paint(sm, dc, inv);
        };
        parts().monitor_draw_coverage = [sm](gdi::Hdc dc) {
            if (sm)
                ui::sigmon_draw_coverage(sm, dc);
        };
        parts().monitor_rect = [sm] { return sm ? sm->rect : Rect{}; };
        parts().monitor_on_status = [sm](gdi::Hdc dc, uint32_t arg) {
            if (sm)
                ui::sigmon_on_signal_status(sm, dc, intptr_t(arg));
        };
    }
    set_timer(m_main, kTimerClock, 1000);
    set_timer(m_main, kTimerIdleReset, 4500);
    m_key_brush = gdi::create_solid_brush(kKeyColour);
    m_black_brush = gdi::create_solid_brush(0x000000);
    vs.pen_down = 0;
    vs.mms_playing = 0;
    vs.call_state = sys_get_phone_state();
    vs.etiquette = reg_get_etiquette() == 1 ? 1 : 0;
    vs.bluetooth_off = reg_is_bluetooth_off() ? 1 : 0;
    vs.earphone = reg_is_earjack_in() ? 1 : 0;
    if (m_back_dc)
        paint_osd(true);
}

CViewScreen::~CViewScreen()
{
    for (uintptr_t id : {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 14, 15, 16, 18})
        kill_timer(m_main, id);
    if (m_key_brush)
        gdi::delete_object(m_key_brush);
    if (m_black_brush)
        gdi::delete_object(m_black_brush);
    ViewState& vs = view_state();
    m_channel_pictures.clear();
    m_received.clear();
    vs.banners.clear();
    vs.audio_backgrounds.clear();
    for (CaptureSlot& c : vs.capture)
        c.frame.reset();
    if (m_back_dc) {
        gdi::select_object(m_back_dc, m_old_bitmap);
        gdi::delete_dc(m_back_dc);
    }
    if (m_back_bitmap)
        gdi::delete_object(m_back_bitmap);
    // The sub-objects go in the order strip, overlay window, channel panel, monitor.
    m_strip.reset();
    m_overlay.reset();
    if (m_panel) {
        if (ui::channel_panel_instance() == m_panel.get())
            ui::channel_panel_instance() = nullptr;
        m_panel.reset();
    }
    if (m_monitor) {
        ui::sigmon_free(m_monitor.get());
        m_monitor.reset();
        vs.signal_monitor = nullptr;
    }
    if (vs.view == this)
        vs.view = nullptr;
}

// The channel panel on the back buffer and the overlay window with its hosted screens
// (unless the caller brought its own).
void CViewScreen::build_parts()
{
    const auto module = plat::res::Module(g_app.resourceLibrary.load());
    if (!parts().panel_is_open && m_back_dc) {
        m_panel.reset(new (std::nothrow) ui::CChannelPanel);
        if (m_panel) {
            ui::channel_panel_init(m_panel.get(), module, m_main, m_back_dc);
            ui::channel_panel_instance() = m_panel.get();
            ui::channel_panel_bind(m_panel.get(), &parts());
        }
    }
    if (!parts().overlay_exists) {
        ui::HostedScreenFactory screens;
        screens.guide = [](plat::res::Module res, Hwnd owner) -> std::unique_ptr<ui::CHostedGuide> {
            return std::make_unique<ui::CChannelGuide>(res, owner);
        };
        screens.storage_box = [](plat::res::Module res, Hwnd owner) -> std::unique_ptr<ui::CHostedStorageBox> {
            return std::make_unique<ui::CStorageBox>(res, owner, ui::StorageBoxHooks{});
        };
        screens.settings = [](plat::res::Module res, Hwnd owner) -> std::unique_ptr<ui::CHostedSettings> {
            return std::make_unique<ui::CSettingsScreen>(owner, res, ui::settings_engine_services());
        };
        m_overlay.reset(new (std::nothrow) ui::CTBMenu(m_main, module, std::move(screens)));
        ui::CTBMenu* t = m_overlay.get();
        parts().overlay_exists = [t] { return t && t->hwnd != 0; };
        parts().overlay_show = [t](int state, int sub) { ui::tbmenu_show(t, state, sub); };
        parts().overlay_hide = [t] { ui::tbmenu_hide(t); };
        parts().overlay_state = [t] { return t->shown ? int(t->state) : 0; };
        parts().overlay_window = [t] { return t->hwnd; };
        parts().overlay_release_pen = [t] { ui::tbmenu_release_pen(t); };
        parts().overlay_set_return_flag = [t](int v) { ui::tbmenu_set_return_flag(t, v); };
        parts().overlay_earjack_changed = [t] { ui::tbmenu_on_earjack(t); };
    }
    if (!parts().volume_step)
        parts().volume_step = [](int up) {
            const int level = sys_get_volume() + (up ? 1 : -1);
            if (level >= 0 && level <= 10)
                sys_set_volume(level);
        };
}

// The toolkit's own pieces behind every part a caller left empty.
void CViewScreen::bind_toolkit()
{
    ViewParts& p = parts();
    if (!p.popup_show)
        p.popup_show = [](uint32_t type, intptr_t param) { return ui::popup_show(type, param); };
    if (!p.popup_type)
        p.popup_type = [] { return ui::popup_get_type(ui::popup_current()); };
    if (!p.popup_close)
        p.popup_close = [] {
            if (ui::CPopup* c = ui::popup_current())
                ui::popup_close(c, ui::kPopupEndClosed);
        };
    if (!p.number_pad)
        p.number_pad = [](int mode) {
            int32_t out = 0;
            return int(ui::number_pad_run(mode, &out));
        };
    if (!p.flick_begin)
        p.flick_begin = [](int x, int y) { ui::flick_begin(x, y); };
    if (!p.flick_track)
        p.flick_track = [](int x, int y, int eager) { return int(ui::flick_track(x, y, eager)); };
    if (!p.flick_is_drag)
        p.flick_is_drag = [] { return ui::flick_is_drag() != 0; };
    if (!p.flick_take_result)
        p.flick_take_result = [] { return int(ui::flick_take_result()); };
    if (!p.bubble_show)
        p.bubble_show = [main = m_main](const std::u16string& title, const std::u16string& text) {
            ui::ui_html_view_open(title, text, main, 20);
        };
    if (!p.bubble_remove)
        p.bubble_remove = [] {
            plat::phone::shell_remove_notification(ui::kNotificationClassId, ui::kHtmlViewBubbleId);
        };
}

// ---- small helpers ----

Hwnd CViewScreen::key_window() const
{
    Hwnd w = get_active_window();
    return w ? w : Hwnd(g_app.topWindow.load());
}

Hwnd CViewScreen::top_window() const
{
    const Hwnd t = g_app.topWindow.load();
    return t ? t : m_main;
}

void CViewScreen::post_main(uint32_t code, uint32_t arg) { post_message(m_main, WM_DMB_EVENT, code, arg); }

int CViewScreen::popup(uint32_t type, intptr_t param)
{
    return parts().popup_show ? parts().popup_show(type, param) : -1;
}

bool CViewScreen::overlay_exists() { return parts().overlay_exists && parts().overlay_exists(); }

bool CViewScreen::overlay_shown() { return overlay_exists() && parts().overlay_state && parts().overlay_state() != 0; }

bool CViewScreen::panel_open() { return parts().panel_is_open && parts().panel_is_open(); }

// The service tuned by its mode flags: bit 1 pictures, bit 0 alone a radio service.
bool CViewScreen::video_service() { return eng().mode_flags && (eng().mode_flags() & 2); }

bool CViewScreen::audio_service() { return eng().mode_flags && (eng().mode_flags() & 3) == 1; }

namespace {

// No recorder: nothing records, and a recording never starts.
class NoRecorder final : public ViewRecorder {
public:
    uint32_t state() override { return 0; }
    void set_state(uint32_t) override {}
    int start() override { return 0; }
    int stop(uint32_t) override { return 0; }
    uint32_t elapsed_ms() override { return 0; }
    uint32_t file_size() override { return 0; }
    void set_programme_texts(const std::u16string&, const std::u16string&) override {}
};

}  // namespace

ViewRecorder& CViewScreen::rec()
{
    static NoRecorder none;
    return m_svc.recorder != nullptr ? *m_svc.recorder : none;
}

uint32_t CViewScreen::recorder_state() { return rec().state(); }

void CViewScreen::channel_step(int up)
{
    if (m_svc.on_channel_key)
        m_svc.on_channel_key(up ? kVkRight : kVkLeft);
    if (eng().chlist_step)
        eng().chlist_step(up);
}

void CViewScreen::volume_step(int up)
{
    if (parts().volume_step)
        parts().volume_step(up);
    if (parts().overlay_show)
        parts().overlay_show(5, 0);
}

void CViewScreen::kill_osd_timer() { kill_timer(m_main, kTimerSlide); }

// ---- drawing ----

void CViewScreen::paint_osd(bool invalidate)
{
    if (!m_back_dc)
        return;
    // The overlay shows through the key colour.
    gdi::fill_rect(m_back_dc, Rect{0, 0, kWidth, kHeight}, m_key_brush);
    show_slide();
    if (parts().strip_visible && parts().strip_visible() && !overlay_shown() && parts().strip_paint)
        parts().strip_paint(m_back_dc);
    if (view_state().sleep_active)
        draw_sleep_labels();
    if (panel_open()) {
        if (parts().panel_paint)
            parts().panel_paint(m_back_dc);
    } else if (!audio_service()) {
        draw_time_info(false);
    } else if (parts().panel_paint_audio_status) {
        parts().panel_paint_audio_status(m_back_dc);
    }
    if (parts().monitor_exists && parts().monitor_exists() && parts().monitor_shown && parts().monitor_shown() &&
        parts().monitor_paint)
        parts().monitor_paint(m_back_dc, 0);
    if (invalidate)
        invalidate_rect(m_main, nullptr, false);
}

void CViewScreen::draw_sleep_labels()
{
    view_draw_label(m_back_dc, kSleepText, 414, 570, 34, 140, 0xFFFFFF, kSleepLabelStyle);
    view_draw_label(m_back_dc, m_sleep_text, 374, 570, 34, 140, 0xFFFFFF, kSleepLabelStyle);
}

int CViewScreen::blit_backbuffer(gdi::Hdc dc, int left, int top, int right, int bottom, int)
{
    if (m_back_dc && right > left && bottom > top)
        gdi::bitblt(dc, left, top, right - left, bottom - top, m_back_dc, left, top, gdi::SRCCOPY);
    return 1;
}

// The current slide picture into the video window.
void CViewScreen::show_slide()
{
    if (!m_slides || m_slides->empty())
        return;
    if (m_slide_index < 0 || size_t(m_slide_index) >= m_slides->count())
        m_slide_index = 0;
    const std::vector<uint8_t>& pic = m_slides->pictures[size_t(m_slide_index)];
    if (m_slides == &m_received && pic.empty()) {
        std::vector<uint16_t> rgb = view_render_text_picture(plat::cp949_to_u16(m_received_text));
        pic_convert_scaled(reinterpret_cast<const uint8_t*>(rgb.data()), int32_t(kCaptureWidth),
                           int32_t(kCaptureHeight), 0);
        return;
    }
    pic_decode_jpeg(pic.data(), uint32_t(pic.size()), nullptr, 0, 0);
}

void CViewScreen::next_slide()
{
    if (!m_slides || m_slides->empty()) {
        kill_timer(m_main, kTimerSlide);
        return;
    }
    m_slide_index = int((size_t(m_slide_index) + 1) % m_slides->count());
    show_slide();
}

void CViewScreen::show_background(gdi::Hdc dc, int kind, int arg)
{
    m_background = kind;
    m_slide_index = 0;
    if (parts().panel_set_background_shown)
        parts().panel_set_background_shown(false);
    ViewState& vs = view_state();
    switch (kind) {
    case 1:
        if (m_first_background && !m_received.empty()) {
            m_slides = &m_received;
            m_first_background = false;
        } else {
            m_slides = &m_channel_pictures;
        }
        // The panel shows over the tuning slides; it is opened for real (volume, notices)
        // at the first picture.
        if (ui::CChannelPanel* panel = ui::channel_panel_instance())
            panel->open = true;
        paint_osd(true);
        if (m_slides->empty())
            kill_timer(m_main, kTimerSlide);
        else
            set_timer(m_main, kTimerSlide, 400);
        break;
    case 2:
        m_slides = nullptr;
        if (parts().strip_show)
            parts().strip_show(1, 0);
        paint_osd(true);
        kill_timer(m_main, kTimerSlide);
        break;
    case 3: {
        if (!vs.banners.empty() && arg == 0) {
            m_slides = &vs.banners;
            paint_osd(true);
            kill_timer(m_main, kTimerSlide);
            break;
        }
        m_slides = &vs.audio_backgrounds;
        const uint32_t setting = m_svc.user_setting ? m_svc.user_setting(54) : 0;
        const bool user_picture = setting >= 1 && vs.audio_backgrounds.count() > 14;
        if (!user_picture) {
            // A stored choice outside the pictures there are starts at the first one.
            m_slide_index = int(setting);
            if (size_t(m_slide_index) >= vs.audio_backgrounds.count())
                m_slide_index = 0;
            paint_osd(true);
            if (vs.audio_backgrounds.empty())
                kill_timer(m_main, kTimerSlide);
            else
                set_timer(m_main, kTimerSlide, 400);
        } else {
            m_slide_index = 14;
            if (parts().panel_set_background_shown)
                parts().panel_set_background_shown(true);
            paint_osd(true);
            kill_timer(m_main, kTimerSlide);
        }
        break;
    }
    case 4: {
        if (!m_back_dc)
            return;
        // The closing notice: black, with one line of white text in a 50 x 800 band at 262.
        gdi::fill_rect(m_back_dc, Rect{0, 0, kWidth, kHeight}, m_black_brush);
        view_draw_label(m_back_dc, kClosingText, 262, 0, 50, 800, 0xFFFFFF);
        if (dc)
            gdi::bitblt(dc, 0, 0, kWidth, kHeight, m_back_dc, 0, 0, gdi::SRCCOPY);
        break;
    }
    default:
        m_slides = nullptr;
        kill_timer(m_main, kTimerSlide);
        break;
    }
}

// ---- pictures ----

void CViewScreen::load_channel_images(int force)
{
    m_channel_pictures.clear();
    ViewState& vs = view_state();
    vs.banners.clear();
    char path[128];
    for (int i = 1; i <= 12; ++i) {
        std::snprintf(path, sizeof path, "%s\\common\\CLI-%02d.jpg", kStorageFolder, i);
        auto pic = read_phone_file(path);
        if (!pic || !m_channel_pictures.add(std::move(*pic)))
            break;
    }
    const uint32_t auto_change = m_svc.user_setting ? m_svc.user_setting(58) : 0;
    if (!force && auto_change == 0)
        return;
    for (int i = 1; i <= 2; ++i) {
        std::snprintf(path, sizeof path, "%s\\common\\ACBI-F-%02d.jpg", kStorageFolder, i);
        auto pic = read_phone_file(path);
        if (!pic || !vs.banners.add(std::move(*pic)))
            break;
    }
    if (audio_service() && eng().media_state && eng().media_state() == 2 && m_background == 3)
        show_background(0, 3, 0);
}

void CViewScreen::load_font_images()
{
    load_channel_images(1);
    ViewState& vs = view_state();
    vs.audio_backgrounds.clear();
    const auto host = host_path(kFontFile);
    std::ifstream in;
    if (host)
        in.open(*host, std::ios::binary);
    // Each picture is taken only when its bytes are all there and are a JPEG.
    auto read_at = [&in](const FontPicture& p) -> std::optional<std::vector<uint8_t>> {
        if (!in)
            return std::nullopt;
        std::vector<uint8_t> b(p.length);
        in.clear();
        in.seekg(p.offset);
        in.read(reinterpret_cast<char*>(b.data()), std::streamsize(b.size()));
        if (size_t(in.gcount()) != b.size() || !is_jpeg(b))
            return std::nullopt;
        return b;
    };
    if (m_channel_pictures.empty())
        for (const FontPicture& p : kFontChannelPictures)
            if (auto b = read_at(p))
                m_channel_pictures.add(std::move(*b));
    for (const FontPicture& p : kFontBackgrounds)
        if (auto b = read_at(p))
            vs.audio_backgrounds.add(std::move(*b));
    vs.audio_background_count = int(vs.audio_backgrounds.count());
    const uint32_t setting = m_svc.user_setting ? m_svc.user_setting(54) : 0;
    if (setting > 0) {
        const std::string name = m_svc.user_picture_name ? m_svc.user_picture_name() : std::string();
        std::optional<std::vector<uint8_t>> pic;
        if (!name.empty() && vs.audio_backgrounds.count() == 14)
            pic = read_phone_file(std::string(kStorageFolder) + "\\" + name);
        if (pic)
            vs.audio_backgrounds.add(std::move(*pic));
        else if (m_svc.set_user_setting)
            m_svc.set_user_setting(54, 0);
    }
}

void CViewScreen::delete_banner_images()
{
    char path[128];
    for (int i = 1; i <= 2; ++i) {
        std::snprintf(path, sizeof path, "%s\\common\\ACBI-F-%02d.jpg", kStorageFolder, i);
        delete_file(plat::cp949_to_u16(path));
    }
    view_state().banners.clear();
}

void CViewScreen::load_received_item()
{
    ViewEngine::ReceivedItem item;
    if (!eng().received_item || !eng().received_item(&item))
        return;
    if (item.kind == 3) {
        if (!m_received.empty())
            return;
        const auto host = host_path(item.path);
        std::ifstream in;
        if (host)
            in.open(*host, std::ios::binary | std::ios::ate);
        if (!in)
            return;
        // The file's name comes from the broadcast: one larger than any picture it may
        // carry is not read into memory.
        const std::streamoff size = in.tellg();
        if (size <= 0 || size > kMaxReceivedFile)
            return;
        in.seekg(0);
        std::vector<uint8_t> bytes(size_t(size), 0);
        if (!in.read(reinterpret_cast<char*>(bytes.data()), size))
            return;
        m_received.add(std::move(bytes));
    } else if (item.kind == 2) {
        m_received.clear();
        m_received_text = "[" + item.title + "] " + item.body;
        m_received.add({});
    } else {
        return;
    }
    if (eng().received_item_to_inbox)
        eng().received_item_to_inbox(item);
}

// ---- other members the main window calls ----

void CViewScreen::stop_and_rescan()
{
    // The settings screen's re-reception page shows the scan's progress; it takes the new
    // lists in and tunes at the end. The screen follows the scan too, for when the page
    // is not up at its end.
    if (parts().overlay_exists && parts().overlay_exists() && parts().overlay_show)
        parts().overlay_show(ui::kOverlaySettings, ui::kPageGuideRefresh);
    m_scanning = eng().chlist_rescan && eng().chlist_rescan();
}

void CViewScreen::end_scan()
{
    m_scanning = false;
    // The re-reception page, when it had the scan's end, has built the lists and tuned:
    // the tune no longer waits for the scan. Else the screen does it, once.
    const bool waiting = !eng().mode_flags || (eng().mode_flags() & kModeRescan) != 0;
    if (eng().scan_adopt)
        eng().scan_adopt(waiting);
    if (waiting && eng().chlist_tune_default)
        eng().chlist_tune_default();
}

void CViewScreen::start_test_reception()
{
    if (eng().start_test_reception)
        eng().start_test_reception();
    if (eng().set_no_device_id)
        eng().set_no_device_id(1);
    sys_set_volume(10);
}

void CViewScreen::on_menu_command(uint32_t id)
{
    if (id == 106) {
        set_foreground_window(top_window());
        if (eng().chlist_select_service)
            eng().chlist_select_service(m_reminder_service, 0);
        const int state = overlay_shown() && parts().overlay_state ? parts().overlay_state() : 0;
        if (state == 2 && parts().overlay_window) {
            post_message(parts().overlay_window(), WM_DMB_EVENT, DMBEVT_GUIDE_REPAINT, 0);
        } else if (state == 3) {
            if (eng().video_set_mode)
                eng().video_set_mode(4);
            if (parts().overlay_hide)
                parts().overlay_hide();
        }
    }
    if ((id == 106 || id == 107) && parts().bubble_remove)
        parts().bubble_remove();
    m_reminder_alert = false;
}

void CViewScreen::on_phone_state(uint32_t status)
{
    ViewState& vs = view_state();
    if (status & ((1u << 29) | (1u << 14))) {
        vs.call_state = kCallActive;
        if (reg_is_video_call())
            g_app.background = 1;
        const uint32_t incoming = m_svc.user_setting ? m_svc.user_setting(10) : 0;
        if (incoming == 1)
            post_message(top_window(), WM_CLOSE, 0, 0);
        else if (incoming == 2)
            vs.call_start = plat::local_time();
    } else if ((status & (1u << 17)) && !(status & (1u << 12))) {
        vs.call_state = kCallRinging;
    } else if (status & (1u << 16)) {
        vs.call_state = kCallDialling;
    } else {
        plat::sleep_ms(300);
        if (vs.call_state == kCallDialling && vs.earphone == 1)
            plat::wave_out_message(nullptr, 0x433, 0xC5D3, 0x1004);
        vs.call_state = kCallNone;
    }
}

int CViewScreen::check_bubble()
{
    const int kind = reg_get_active_bubble();
    if (kind == 1)
        sys_vibrate();
    return kind;
}

void CViewScreen::route_audio()
{
    ViewState& vs = view_state();
    if (!reg_is_mms_playing()) {
        vs.mms_playing = 0;
        if (m_svc.display_enable)
            m_svc.display_enable(1);
        plat::wave_out_message(nullptr, 0x433, 0xC5D3, 0x1004);
    } else {
        vs.mms_playing = 1;
        if (reg_get_audio_path() == 1 && vs.call_state != kCallActive)
            plat::wave_out_message(nullptr, 0x433, 0xC5D4, 0x1004);
    }
}

void CViewScreen::apply_etiquette()
{
    ViewState& vs = view_state();
    if (reg_get_etiquette() == 1) {
        vs.etiquette = 1;
        if (vs.earphone != 1 && vs.bluetooth_off != 0) {
            sys_set_mute(1);
            return;
        }
    } else {
        vs.etiquette = 0;
    }
    sys_set_mute(0);
}

void CViewScreen::on_earjack()
{
    ViewState& vs = view_state();
    vs.earphone = reg_is_earjack_in() ? 1 : 0;
    if (vs.etiquette)
        sys_set_mute(vs.earphone == 1 || vs.bluetooth_off == 0 ? 0 : 1);
    if (overlay_shown() && parts().overlay_earjack_changed)
        parts().overlay_earjack_changed();
}
