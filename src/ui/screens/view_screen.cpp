#include "ui/screens/view_screen.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>

#include "broadcast/si/chlist.h"
#include "broadcast/si/inbox.h"
#include "broadcast/si/settings.h"
#include "media/mp4/record/recorder.h"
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

// The screen's own status strip (none when it could not be made).
class OwnStrip final : public ViewStrip {
public:
    explicit OwnStrip(ui::CStatusStrip* st) : m_st(st) {}
    bool exists() override { return m_st != nullptr; }
    int show(int on, uint32_t bits) override { return m_st ? int(m_st->show(on, bits)) : 0; }
    bool visible() override { return m_st && m_st->is_visible(); }
    Rect rect() override { return m_st ? m_st->get_rect() : Rect{}; }
    void paint(gdi::Hdc dc) override
    {
        if (m_st)
            m_st->paint(dc, 0);
    }
    int tick(gdi::Hdc dc) override { return m_st ? int(m_st->tick(dc, 0)) : 0; }
    int pen_down(gdi::Hdc dc, int x, int y) override { return m_st ? int(m_st->pen_down(dc, x, y)) : 0; }
    int pen_up(gdi::Hdc dc, int x, int y) override { return m_st ? int(m_st->pen_up(dc, x, y)) : 0; }
    int last_hit() override { return m_st ? int(m_st->last_hit()) : 0; }

private:
    ui::CStatusStrip* m_st;
};

// The screen's own signal monitor.
class OwnMonitor final : public ViewMonitor {
public:
    explicit OwnMonitor(ui::CSignalMonitor* sm) : m_sm(sm) {}
    bool exists() override { return m_sm != nullptr; }
    bool shown() override { return m_sm && m_sm->shown(); }
    bool full_layout() override { return m_sm && !m_sm->compact(); }
    void paint(gdi::Hdc dc, int invalidate) override
    {
        if (m_sm)
            m_sm->paint(dc, invalidate);
    }
    void draw_coverage(gdi::Hdc dc) override
    {
        if (m_sm)
            m_sm->draw_coverage(dc);
    }
    void on_status(gdi::Hdc dc, uint32_t arg) override
    {
        if (m_sm)
            m_sm->on_signal_status(dc, intptr_t(arg));
    }
    Rect rect() override { return m_sm ? m_sm->rect() : Rect{}; }

private:
    ui::CSignalMonitor* m_sm;
};

// The screen's own overlay window, and the phone's volume.
class OwnOverlay final : public ViewOverlay {
public:
    explicit OwnOverlay(ui::CTBMenu* t) : m_t(t) {}
    bool exists() override { return m_t && m_t->get_window() != 0; }
    void show(int state, int sub) override
    {
        if (m_t)
            m_t->show(state, sub);
    }
    void hide() override
    {
        if (m_t)
            m_t->hide();
    }
    int state() override { return m_t && m_t->is_shown() ? int(m_t->get_state()) : 0; }
    Hwnd window() override { return m_t ? m_t->get_window() : Hwnd(0); }
    void release_pen() override
    {
        if (m_t)
            m_t->release_pen();
    }
    void set_return_flag(int v) override
    {
        if (m_t)
            m_t->set_return_flag(v);
    }
    void earjack_changed() override
    {
        if (m_t)
            m_t->on_earjack();
    }
    void volume_step(int up) override
    {
        const int level = sys_get_volume() + (up ? 1 : -1);
        if (level >= 0 && level <= 10)
            sys_set_volume(level);
    }

private:
    ui::CTBMenu* m_t;
};

// The toolkit's flick detector.
class ToolkitGestures final : public ViewGestures {
public:
    void begin(int x, int y) override { ui::flick_begin(x, y); }
    int track(int x, int y, int live) override { return int(ui::flick_track(x, y, live)); }
    bool is_drag() override { return ui::flick_is_drag() != 0; }
    int take_result() override { return int(ui::flick_take_result()); }
};

// The toolkit's popup host, unheard by the rest of the program.
class ToolkitPopupHost final : public ui::Popups {
public:
    int popup_show(uint32_t type, intptr_t param) override { return int(ui::popup_show(type, param)); }
};

}  // namespace

// ---- construction and destruction ----

CViewScreen::CViewScreen(Hwnd main_window, ViewServices services) : m_main(main_window), m_svc(std::move(services))
{
    ViewState& vs = view_state();
    vs.view = this;
    bind_toolkit();
    // The panel shows the program's popups, moves through its channel lists and asks for
    // this screen's backgrounds.
    m_panel.lend({m_svc.popups, &lists(), nullptr, [this](int kind) { show_background(0, kind, 0); }});
    load_font_images();
    layout_control_bar();
    // The status strip (unless the caller brought its own).
    if (!m_svc.parts.strip) {
        m_strip.reset(new (std::nothrow)
                          ui::CStatusStrip(m_main, plat::res::Module(app_state().resourceLibrary.load())));
        m_own_strip = std::make_unique<OwnStrip>(m_strip.get());
        m_svc.parts.strip = m_own_strip.get();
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
    if (!m_svc.parts.monitor) {
        m_monitor.reset(new (std::nothrow) ui::CSignalMonitor);
        if (m_monitor) {
            m_monitor->init(plat::res::Module(app_state().resourceLibrary.load()), m_main,
                            app_state().noDeviceId.load() ? 1 : 0);
            vs.signal_monitor = m_monitor.get();
        }
        m_own_monitor = std::make_unique<OwnMonitor>(m_monitor.get());
        m_svc.parts.monitor = m_own_monitor.get();
    }
    set_timer(m_main, kTimerClock, 1000);
    set_timer(m_main, kTimerIdleReset, 4500);
    m_key_brush = gdi::create_solid_brush(kKeyColour);
    m_black_brush = gdi::create_solid_brush(0x000000);
    vs.pen_down = 0;
    vs.mms_playing = 0;
    vs.call_state = sys_get_phone_state();
    vs.etiquette = reg_get_etiquette() == 1 ? 1 : 0;
    // The system's Bluetooth change test starts from the state read here, so that the
    // first change after the start (Bluetooth switched on) is not taken for none.
    sys_bluetooth_changed();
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
    m_panel.free();
    if (m_monitor) {
        m_monitor->free();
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
    const auto module = plat::res::Module(app_state().resourceLibrary.load());
    if (!m_svc.parts.panel && m_back_dc) {
        m_panel.init(module, m_main, m_back_dc);
        m_own_panel = ui::channel_panel_view(m_panel);
        m_svc.parts.panel = m_own_panel.get();
    }
    if (!m_svc.parts.overlay) {
        ui::HostedScreenFactory screens;
        using Pieces = ui::OverlayPieces;
        // The guide shares this screen's panel.
        screens.guide = [this](plat::res::Module res, Hwnd owner,
                               const Pieces& pieces) -> std::unique_ptr<ui::CHostedGuide> {
            return std::make_unique<ui::CChannelGuide>(res, owner, m_panel, pieces);
        };
        screens.storage_box = [](plat::res::Module res, Hwnd owner,
                                 const Pieces& pieces) -> std::unique_ptr<ui::CHostedStorageBox> {
            return std::make_unique<ui::CStorageBox>(res, owner, pieces);
        };
        screens.settings = [](plat::res::Module res, Hwnd owner,
                              const Pieces& pieces) -> std::unique_ptr<ui::CHostedSettings> {
            return ui::settings_screen_create(res, owner, pieces);
        };
        // The overlay shows and paints the strip this screen owns.
        m_overlay.reset(new (std::nothrow) ui::CTBMenu(m_main, module, std::move(screens), m_strip.get()));
        m_own_overlay = std::make_unique<OwnOverlay>(m_overlay.get());
        m_svc.parts.overlay = m_own_overlay.get();
    }
}

// The toolkit's popups and flick detector where the caller brought none.
void CViewScreen::bind_toolkit()
{
    static ToolkitPopupHost toolkit_host;
    static ViewToolkitPopups toolkit_popups;
    static ToolkitGestures toolkit_gestures;
    if (!m_svc.popups)
        m_svc.popups = &toolkit_host;
    if (!m_svc.parts.popups)
        m_svc.parts.popups = &toolkit_popups;
    if (!m_svc.parts.gestures)
        m_svc.parts.gestures = &toolkit_gestures;
}

// The toolkit's popups, number pad and reminder bubble.

uint32_t ViewToolkitPopups::type()
{
    const ui::CPopup* p = ui::popup_current();
    return p ? p->get_type() : 0;
}

void ViewToolkitPopups::close()
{
    if (ui::CPopup* c = ui::popup_current())
        c->close(ui::kPopupEndClosed);
}

int ViewToolkitPopups::number_pad(int mode)
{
    int32_t out = 0;
    return int(ui::number_pad_run(mode, &out));
}

void ViewToolkitPopups::bubble_show(Hwnd owner, const std::u16string& title, const std::u16string& text)
{
    ui::ui_html_view_open(title, text, owner, 20);
}

void ViewToolkitPopups::bubble_remove()
{
    plat::phone::shell_remove_notification(ui::kNotificationClassId, ui::kHtmlViewBubbleId);
}

// ---- small helpers ----

Hwnd CViewScreen::key_window() const
{
    Hwnd w = get_active_window();
    return w ? w : Hwnd(app_state().topWindow.load());
}

Hwnd CViewScreen::top_window() const
{
    const Hwnd t = app_state().topWindow.load();
    return t ? t : m_main;
}

void CViewScreen::post_main(uint32_t code, uint32_t arg) { post_message(m_main, WM_DMB_EVENT, code, arg); }

int CViewScreen::popup(uint32_t type, intptr_t param) { return m_svc.popups->popup_show(type, param); }

bool CViewScreen::overlay_exists() { return overlay().exists(); }

bool CViewScreen::overlay_shown() { return overlay_exists() && overlay().state() != 0; }

bool CViewScreen::panel_open() { return panel().is_open(); }

// The service tuned by its mode flags: bit 1 pictures, bit 0 alone a radio service.
bool CViewScreen::video_service() { return (tuning().tune_mode_flags() & 2) != 0; }

bool CViewScreen::audio_service() { return (tuning().tune_mode_flags() & 3) == 1; }

// The parts: given or the screen's own from construction on; a stand-in before that
// and wherever building one failed.
template <class Part, class StandIn>
static Part& part_or(Part* given)
{
    static StandIn none;
    return given != nullptr ? *given : none;
}

ViewPopups& CViewScreen::popups() { return part_or<ViewPopups, ViewNoPopups>(m_svc.parts.popups); }
ViewGestures& CViewScreen::gestures() { return part_or<ViewGestures, ViewNoGestures>(m_svc.parts.gestures); }
ViewOverlay& CViewScreen::overlay() { return part_or<ViewOverlay, ViewNoOverlay>(m_svc.parts.overlay); }
ViewStrip& CViewScreen::strip() { return part_or<ViewStrip, ViewNoStrip>(m_svc.parts.strip); }
ViewPanel& CViewScreen::panel() { return part_or<ViewPanel, ViewNoPanel>(m_svc.parts.panel); }
ViewMonitor& CViewScreen::monitor() { return part_or<ViewMonitor, ViewNoMonitor>(m_svc.parts.monitor); }

// The lent providers, or the toolkit's stand-ins when the screen was given none.
ui::ChannelLists& CViewScreen::lists() { return m_svc.lists != nullptr ? *m_svc.lists : ui::no_channel_lists(); }

ui::Tuning& CViewScreen::tuning() { return m_svc.tuning != nullptr ? *m_svc.tuning : ui::no_tuning(); }

ui::MediaView& CViewScreen::media() { return m_svc.media != nullptr ? *m_svc.media : ui::no_media_view(); }

uint32_t CViewScreen::recorder_state() { return record_state(); }

void CViewScreen::step(const std::string& line)
{
    if (m_svc.on_step)
        m_svc.on_step(line);
}

void CViewScreen::channel_step(int up)
{
    if (m_svc.on_channel_key)
        m_svc.on_channel_key(up ? kVkRight : kVkLeft);
    lists().chlist_step(up);
}

void CViewScreen::volume_step(int up)
{
    overlay().volume_step(up);
    overlay().show(5, 0);
}

void CViewScreen::volume_key(int step)
{
    if (overlay_exists()) {
        volume_step(step > 0 ? 1 : 0);
        return;
    }
    const int level = sys_get_volume() + (step > 0 ? 1 : -1);
    if (level >= 0 && level <= 10)
        sys_set_volume(level);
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
    if (strip().visible() && !overlay_shown())
        strip().paint(m_back_dc);
    if (view_state().sleep_active)
        draw_sleep_labels();
    if (panel_open()) {
        panel().paint(m_back_dc);
    } else if (!audio_service()) {
        draw_time_info(false);
    } else {
        panel().paint_audio_status(m_back_dc);
    }
    if (monitor().exists() && monitor().shown())
        monitor().paint(m_back_dc, 0);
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
    panel().set_background_shown(false);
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
        m_panel.mark_open();
        paint_osd(true);
        if (m_slides->empty())
            kill_timer(m_main, kTimerSlide);
        else
            set_timer(m_main, kTimerSlide, 400);
        break;
    case 2:
        m_slides = nullptr;
        strip().show(1, 0);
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
        const uint32_t setting = si::user_settings().word(si::kWordBackground);
        // The user's picture follows the built-in ones (at 14 with the whole font file).
        const size_t user_at = size_t(std::max(vs.audio_background_count, 0));
        const bool user_picture = setting >= 1 && vs.audio_backgrounds.count() > user_at;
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
            m_slide_index = int(user_at);
            panel().set_background_shown(true);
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
    // The banners on screen are gone with the list: whatever follows shows the background
    // again, the user's own picture among them.
    const bool banners_shown = m_slides == &vs.banners;
    vs.banners.clear();
    char path[128];
    for (int i = 1; i <= 12; ++i) {
        std::snprintf(path, sizeof path, "%s\\common\\CLI-%02d.jpg", kStorageFolder, i);
        auto pic = read_phone_file(path);
        if (!pic || !m_channel_pictures.add(std::move(*pic)))
            break;
    }
    const uint32_t auto_change = si::user_settings().word(si::kWordBackgroundAuto);
    if (!force && auto_change == 0) {
        if (banners_shown && audio_service() && media().media_state() == 2 && m_background == 3)
            show_background(0, 3, 0);
        return;
    }
    for (int i = 1; i <= 2; ++i) {
        std::snprintf(path, sizeof path, "%s\\common\\ACBI-F-%02d.jpg", kStorageFolder, i);
        auto pic = read_phone_file(path);
        if (!pic || !vs.banners.add(std::move(*pic)))
            break;
    }
    if (audio_service() && media().media_state() == 2 && m_background == 3)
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
    const uint32_t setting = si::user_settings().word(si::kWordBackground);
    if (setting > 0) {
        const std::string name = si::user_settings().background_name();
        std::optional<std::vector<uint8_t>> pic;
        // The choice holds whatever the font file gave: only a picture that cannot be
        // read gives it up.
        if (!name.empty())
            pic = read_phone_file(std::string(kStorageFolder) + "\\" + name);
        if (pic)
            vs.audio_backgrounds.add(std::move(*pic));
        else
            si::user_settings().set_word(si::kWordBackground, 0);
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
    const std::optional<si::ReceivedItem> received = si::inbox_received_item();
    if (!received)
        return;
    const si::ReceivedItem& item = *received;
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
    // Taken: the inbox is put in its order again.
    si::inbox_sort();
}

// ---- other members the main window calls ----

void CViewScreen::stop_and_rescan()
{
    // The settings screen's re-reception page shows the scan's progress; it takes the new
    // lists in and tunes at the end. The screen follows the scan too, for when the page
    // is not up at its end.
    if (overlay().exists())
        overlay().show(ui::kOverlaySettings, ui::kPageGuideRefresh);
    step("scanning the broadcast");
    m_scanning = si::chlist_rescan(si::channel_list());
}

void CViewScreen::end_scan()
{
    m_scanning = false;
    // The re-reception page, when it had the scan's end, has built the lists and tuned:
    // the tune no longer waits for the scan. Else the screen does it, once.
    const bool waiting = (tuning().tune_mode_flags() & kModeRescan) != 0;
    const uint32_t services = si::chlist_scan_adopt(si::channel_list(), waiting);
    step("scan done with " + std::to_string(services) + " services");
    if (waiting)
        lists().chlist_tune_default();
}

void CViewScreen::start_test_reception()
{
    step("test reception");
    si::chlist_start_test_reception(si::channel_list());
    app_state().noDeviceId = 1;
    sys_set_volume(10);
}

void CViewScreen::on_menu_command(uint32_t id)
{
    if (id == 106) {
        set_foreground_window(top_window());
        lists().chlist_select_service(m_reminder_service, 0);
        const int state = overlay_shown() ? overlay().state() : 0;
        if (state == 2) {
            if (const Hwnd w = overlay().window())
                post_message(w, WM_DMB_EVENT, DMBEVT_GUIDE_REPAINT, 0);
        } else if (state == 3) {
            media().video_set_mode(4, nullptr);
            overlay().hide();
        }
    }
    if (id == 106 || id == 107)
        popups().bubble_remove();
    m_reminder_alert = false;
}

void CViewScreen::on_phone_state(uint32_t status)
{
    ViewState& vs = view_state();
    if (status & ((1u << 29) | (1u << 14))) {
        vs.call_state = kCallActive;
        if (reg_is_video_call())
            app_state().background = 1;
        const uint32_t incoming = si::user_settings().word(si::kWordIncomingCall);
        if (incoming == 1)
            post_message(top_window(), WM_CLOSE, 0, 0);
        else if (incoming == 2)
            sys_get_call_start_time(&vs.call_start);
    } else if ((status & (1u << 17)) && !(status & (1u << 12))) {
        vs.call_state = kCallRinging;
    } else if (status & (1u << 16)) {
        vs.call_state = kCallDialling;
    } else {
        // The call's sound is given time to go before ours comes back; when the phone's
        // next state is already queued (a burst of calls) it has moved on, and waiting
        // here would only hold up what comes after.
        plat::win::Msg next;
        if (!plat::win::peek_message(&next, 0, WM_QV_PHONE_STATUS, WM_QV_PHONE_STATUS, false))
            plat::sleep_ms(300);
        if (vs.call_state == kCallDialling && vs.earphone == 1)
            plat::wave_out_message(nullptr, 0x433, 0xC5D3, 0x1004);
        // A video call held the display only while it lasted.
        if (vs.call_state == kCallActive)
            app_state().background = 0;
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
        vs.forced_mute = 0;
        if (m_svc.display_enable)
            m_svc.display_enable(1);
        plat::wave_out_message(nullptr, 0x433, 0xC5D3, 0x1004);
    } else {
        vs.mms_playing = 1;
        if (reg_get_audio_path() == 1 && vs.call_state != kCallActive) {
            vs.forced_mute = 1;
            plat::wave_out_message(nullptr, 0x433, 0xC5D4, 0x1004);
        }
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
    if (overlay_shown())
        overlay().earjack_changed();
}
