#include "ui/screens/settings_screen.h"

#include <algorithm>
#include <cstring>

#include "broadcast/si/scan_progress.h"
#include "broadcast/si/settings.h"
#include "platform/fs/file.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "system/datetime.h"
#include "ui/toolkit/ui_state.h"
#include "ui/toolkit/utils.h"

namespace ui {

using plat::gdi::Hdc;
using plat::gdi::Rect;

namespace {

constexpr uint32_t kTextColour = 0x333333;
// The overlay key 0xFF00FF in the preview's 5-5-5 pixels.
constexpr uint16_t kKey555 = 0x7C1F;
constexpr uint32_t kTitleColour = 0xFFFFFF;
constexpr uint32_t kTitleBarColour = 0x4A3A2A;
constexpr int32_t kTitleBarHeight = 56;  // landscape
constexpr int32_t kTextHeight = 26;
constexpr int32_t kFieldFontHeight = 40;

using si::kWordBackground;
using si::kWordEqualiserBands;
using si::kWordFavouriteCount;
using si::kWordFavouriteFirst;
using si::kWordFavouritePrevious;
using si::kWordFavouriteRow;
using si::kWordLastPage;
using si::kWordSoundEffect;

// A rectangle given in landscape coordinates, as the panel holds it.
Rect land(int32_t x, int32_t y, int32_t w, int32_t h) { return ui_rotated_rect(x, y, x + w, y + h); }

struct MenuRow {
    const char16_t* number;
    const char16_t* label;
    int32_t page;
};
constexpr MenuRow kMenu[CSettingsScreen::kMenuRows] = {
    {u"01", u"전화수신 시 설정", kPageIncomingCall},     {u"02", u"시청제한 등급 설정", kPageRating},
    {u"03", u"선호채널 설정", kPageFavourites},          {u"04", u"자동 예약녹음 설정", kPageAutoReserve},
    {u"05", u"취침 예약 설정", kPageSleepTimer},         {u"06", u"QV 메일 수신 알림 설정", kPageMailIcon},
    {u"07", u"화질개선 기능 설정", kPagePicture},        {u"08", u"TV 음향 효과 설정", kPageSoundEffect},
    {u"09", u"오디오 방송 배경화면", kPageBackground},   {u"10", u"오디오 방송 배경 자동 변경", kPageBackgroundAuto},
    {u"11", u"방송편성표 다시 받기", kPageGuideRefresh},
};

const char16_t* const kBandLabels[CSettingsScreen::kBands] = {u"60Hz", u"310Hz", u"1kHz", u"3.5kHz", u"10kHz"};

int32_t clamp_i(int64_t v, int32_t lo, int32_t hi) { return int32_t(std::clamp<int64_t>(v, lo, hi)); }

// Landscape geometry of the views.
constexpr int32_t kMenuRowX = 40, kMenuRowY = 70, kMenuRowPitch = 64, kMenuRowW = 680, kMenuRowH = 56;
constexpr int32_t kFavRowPitch = 68, kFavRowH = 60;
constexpr int32_t kDescY = 76, kDescPitch = 50;
constexpr int32_t kOptionPitch = 68, kOptionColumn = 400, kOptionW = 340, kOptionH = 56;
constexpr int32_t kBandX0 = 60, kBandPitch = 160, kBandW = 48;
constexpr int32_t kTrackY = 150, kTrackLength = 160, kPositionPitch = 6;
constexpr int32_t kTrackFirst = kTrackY + (kTrackLength - 25 * kPositionPitch) / 2;
constexpr int32_t kKnobW = 40, kKnobH = 12;
// Sleep-timer fields (portrait positions given; landscape x and top).
constexpr int32_t kHoursX = 40, kMinutesX = 273, kFieldTop = 480 - 372, kHoursW = 90, kMinutesW = 90;

Rect band_column(int band) { return land(kBandX0 + band * kBandPitch - 20, 60, kBandW + 40, 340); }
Rect ok_rect() { return land(500, 410, 140, 56); }
Rect cancel_rect() { return land(650, 410, 140, 56); }

}  // namespace

// One option setting: its page, its word group and its texts.
struct CSettingsScreen::OptionPage {
    int32_t page;
    int word;  // choice; +1 option count; +2, +3 the row-state words
    uint32_t default_choice;
    const char16_t* title;
    std::vector<const char16_t*> description;
    std::vector<const char16_t*> options;
    uint32_t popup;
};

// A control of the current view: its place, and the button that draws it (rows and
// equaliser tracks have none).
struct CSettingsScreen::Control {
    int32_t id = 0;
    Rect rect;  // portrait
    CImageButton* button = nullptr;
    bool enabled = true;
};

namespace {

const CSettingsScreen::OptionPage kOptionPages[] = {
    {kPageIncomingCall,
     si::kWordIncomingCall,
     1,
     u"전화 수신시 설정",
     {u"방송 시청 중 전화를 받을 때 방송 종료 여부를", u"선택 합니다."},
     {u"방송 계속 유지", u"방송 종료", u"통화 시작 3분 후 종료"},
     kPopupCallSettingChanged},
    {kPageRating,
     si::kWordRatingLevel,
     1,
     u"시청제한 등급 설정",
     {u"시청 가능한 프로그램 등급을 설정할 수 있습니다."},
     {u"모든 프로그램 시청 가능", u"성인물 시청 제한", u"15세 이하 등급만 시청", u"아동물만 시청 가능"},
     kPopupRatingSettingChanged},
    {kPageAutoReserve,
     si::kWordAutoReserve,
     1,
     u"자동 예약녹음 설정",
     {u"예약녹음이 실행된 후부터 취소되기 전까지 곡 별로", u"자동으로 예약녹음을 설정합니다."},
     {u"설정", u"해제"},
     kPopupAutoReserveChanged},
    {kPageMailIcon,
     si::kWordMailIconOff,
     1,
     u"QV메일 수신 알림 설정",
     {u"QV 메일 수신시 대기 화면에 아이콘 표시를", u"설정합니다."},
     {u"대기화면 표시", u"대기화면 표시하지 않음"},
     kPopupMailAlertChanged},
    {kPagePicture,
     si::kWordPictureEnhance,
     0,
     u"화질개선 기능 설정",
     {u"화질개선칩을 이용한 자동 화질개선 기능을", u"설정합니다."},
     {u"일반 (Normal)", u"부드럽게 (Soft)", u"선명하게 (Clear)"},
     kPopupPictureEnhanceChanged},
    {kPageSoundEffect,
     si::kWordSoundEffect,
     0,
     u"TV 음향 효과 설정",
     {u"TV 음향 효과를 설정합니다."},
     {u"사용 안함", u"음악", u"뉴스", u"영화", u"스포츠", u"사용자 직접 설정"},
     kPopupSoundEffectChanged},
    {kPageBackground, kWordBackground, 0, u"오디오 방송 배경화면", {}, {}, kPopupAudioBgChanged},
    {kPageBackgroundAuto,
     si::kWordBackgroundAuto,
     0,
     u"오디오 방송 배경 자동 변경",
     {u"오디오 방송 배경 이미지 자동 변경 사항", u"설정합니다."},
     {u"자동 변경 설정", u"자동 변경 미설정"},
     kPopupAudioBgAutoChanged},
};

// A choice word read from the settings file: outside the page's options it falls back
// to the default rather than indexing past the option texts.
int32_t stored_choice(const si::UserSettings& us, int word, int32_t options, uint32_t fallback)
{
    const uint32_t v = us.word(word);
    if (options <= 0)
        return 0;
    return v < uint32_t(options) ? int32_t(v) : int32_t(std::min<uint32_t>(fallback, uint32_t(options - 1)));
}

int32_t stored_row(const si::UserSettings& us, int word, int32_t rows)
{
    const uint32_t v = us.word(word);
    return rows <= 0 ? 0 : (v < uint32_t(rows) ? int32_t(v) : 0);
}

uint32_t now_seconds()
{
    const plat::LocalTime t = plat::local_time();
    return time_to_seconds_1980(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

}  // namespace

int32_t& settings_current_page()
{
    static int32_t page = 0;
    return page;
}

// ---------------------------------------------------------------------------------------
// construction

SettingsEngine& CSettingsScreen::engine() const
{
    static SettingsNoEngine none;
    return m_svc.engine ? *m_svc.engine : none;
}

SettingsPhone& CSettingsScreen::phone() const
{
    static SettingsNoPhone none;
    return m_svc.phone ? *m_svc.phone : none;
}

SettingsHost& CSettingsScreen::host() const
{
    static SettingsNoHost none;
    return m_svc.host ? *m_svc.host : none;
}

CSettingsScreen::CSettingsScreen(plat::win::Hwnd owner, plat::res::Module resources, SettingsServices services)
    : m_owner(owner), m_resources(resources), m_svc(std::move(services))
{
    CScreenBase::init();
    m_white = plat::gdi::create_solid_brush(kBackground);
    static constexpr uint32_t kImages[] = {
        kBmpTrack,   kBmpKnob,          kBmpCheckOff,    kBmpCheckOn,   kBmpRadioOff,
        kBmpRadioOn, kBmpProgressFrame, kBmpProgressBar, kBmpRowCursor,
    };
    for (uint32_t id : kImages) {
        auto img = std::make_unique<CBitmapImage>();
        img.get()->init();
        if (m_resources)
            img.get()->load(m_resources, id);
        m_images.emplace_back(id, std::move(img));
    }
    // The sleep timer's fields: hours one digit, minutes two, their right edges at x 372.
    m_hours.init(m_resources, 372, 40, 1, 0);
    m_minutes.init(m_resources, 372, 273, 2, 0);
    for (CNumberField* f : {&m_hours, &m_minutes}) {
        f->load_images(kBmpNumberFieldNormal, kBmpNumberField);
        f->set_font(kFieldFontHeight);  // sized from the pictures
    }
    m_bands = stored_bands();
}

CSettingsScreen::~CSettingsScreen()
{
    m_hours.free();
    m_minutes.free();
    for (auto& [id, b] : m_buttons)
        b.get()->free();
    for (auto& [id, img] : m_images)
        img.get()->free();
    if (m_white)
        plat::gdi::delete_object(m_white);
}

void CSettingsScreen::set_dc(Hdc dc) { m_dc = dc; }

CBitmapImage* CSettingsScreen::image(uint32_t id)
{
    for (auto& [i, img] : m_images)
        if (i == id)
            return img.get();
    return nullptr;
}

// The button of a control id, made and loaded the first time it is asked for.
CImageButton* CSettingsScreen::button(int32_t id, uint32_t normal, uint32_t pressed, uint32_t disabled)
{
    for (auto& [i, b] : m_buttons)
        if (i == id)
            return b.get();
    auto b = std::make_unique<CImageButton>();
    b.get()->init();
    if (m_resources)
        b.get()->load_images(m_resources, normal, pressed, disabled);
    m_buttons.emplace_back(id, std::move(b));
    return m_buttons.back().second.get();
}

// Shows a value in a field: the digits of the value, or a lone 0.
void CSettingsScreen::set_field(CNumberField* f, int32_t value)
{
    while (!f->is_empty())
        f->backspace();
    f->set_number(value);
    if (f->is_empty())
        f->add_digit('0');
}

int32_t CSettingsScreen::page() const
{
    return ui_shared().current_view == kViewSettingsPage ? settings_current_page() : kSettingsMenu;
}

const CSettingsScreen::OptionPage* CSettingsScreen::option_page() const
{
    const int32_t p = page();
    for (const OptionPage& o : kOptionPages)
        if (o.page == p)
            return &o;
    return nullptr;
}

std::array<int32_t, 5> CSettingsScreen::stored_bands() const
{
    std::array<int32_t, 5> b{};
    for (int i = 0; i < kBands; ++i)
        b[i] = clamp_i(int32_t(settings().word(kWordEqualiserBands + i)), kBandMin, kBandMax);
    return b;
}

// ---------------------------------------------------------------------------------------
// building the view

void CSettingsScreen::build_page()
{
    m_rows.clear();
    m_row_numbers.clear();
    m_description.clear();
    m_checked.clear();
    m_fav_rows.clear();
    m_status.clear();
    m_pressed = kCtlNone;
    m_repeated = false;
    m_eq_mode = false;
    m_cursor = m_previous = m_first = 0;
    int32_t per_page = kRowsPerMenuPage;

    const int32_t p = page();
    if (p == kSettingsMenu) {
        ui_shared().current_view = kViewSettingsMenu;
        m_title = u"환경설정";
        for (const MenuRow& r : kMenu) {
            m_row_numbers.emplace_back(r.number);
            m_rows.emplace_back(r.label);
        }
        const uint32_t last = settings().word(kWordLastPage);
        for (int i = 0; i < kMenuRows; ++i)
            if (uint32_t(kMenu[i].page) == last)
                m_cursor = i;
    } else if (const OptionPage* o = option_page()) {
        m_title = o->title;
        for (const char16_t* d : o->description)
            m_description.emplace_back(d);
        if (p == kPageBackground) {
            load_backgrounds();
            for (const std::string& n : m_bg_names)
                m_rows.push_back(plat::cp949_to_u16(n));
            m_cursor = m_bg_shown = m_bg_stored;
            m_preview_valid = false;
            load_background(0);
        } else {
            for (const char16_t* t : o->options)
                m_rows.emplace_back(t);
            m_cursor = stored_choice(settings(), o->word, int32_t(o->options.size()), o->default_choice);
        }
        m_previous = stored_row(settings(), o->word + 2, row_count());
        per_page = 8;  // two columns of four: every option page fits
        if (p == kPageSoundEffect)
            m_bands = stored_bands();
    } else if (p == kPageFavourites) {
        m_title = u"선호채널 설정";
        per_page = kRowsPerFavouritePage;
        m_fav_rows = engine().channel_rows();
        const si::UserSettings& us = settings();
        const int count = int(std::min<uint32_t>(us.word(kWordFavouriteCount), kMaxFavourites));
        for (const FavouriteRow& r : m_fav_rows) {
            m_row_numbers.push_back(plat::cp949_to_u16(r.number));
            m_rows.push_back(plat::cp949_to_u16(r.name));
            const long number = std::strtol(r.number.c_str(), nullptr, 10);
            bool on = false;
            for (int i = 0; i < count && !on; ++i)
                on = us.fav_channel(i) == number;
            m_checked.push_back(on);
        }
        m_fav_changed = false;
        m_cursor = stored_row(settings(), kWordFavouriteRow, row_count());
        m_previous = stored_row(settings(), kWordFavouritePrevious, row_count());
        m_first = stored_row(settings(), kWordFavouriteFirst, row_count());
        m_first -= m_first % kRowsPerFavouritePage;
    } else if (p == kPageSleepTimer) {
        m_title = u"취침 예약 설정";
        m_focus = 0;
        int32_t hours = 0, minutes = 0;
        const SleepTimerState st = host().sleep_get();
        if (st.active) {
            const uint32_t start = time_to_seconds_1980(st.start.year, st.start.month, st.start.day, st.start.hour,
                                                        st.start.minute, st.start.second);
            const int64_t elapsed = int64_t(now_seconds()) - int64_t(start);
            // A timer past its end shows nothing left; a clock set back since the start
            // shows no more than the whole duration (and never more than the 3 hours the
            // page can take).
            const int64_t longest = std::min<int64_t>(st.duration_s, 3 * 3600);
            const int64_t remaining = std::clamp<int64_t>(int64_t(st.duration_s) - elapsed, 0, longest);
            hours = int32_t(remaining / 3600);
            const int64_t rest = remaining % 3600;
            minutes = int32_t(rest / 60) + (rest % 60 ? 1 : 0);
            if (minutes == 60) {
                ++hours;
                minutes = 0;
            }
        }
        set_field(&m_hours, hours);
        set_field(&m_minutes, minutes);
        m_hours.set_focus(1);
        m_minutes.set_focus(0);
    } else if (p == kPageGuideRefresh) {
        m_title = u"방송정보 갱신";
        m_description = {u"정상적인 방송 시청을 위해서는 반드시 수신이", u"완료될 때까지 기다려 주십시오."};
        m_status = u"방송정보 수신 중";
        m_percent = 0;
    }

    if (m_cursor >= row_count())
        m_cursor = 0;
    if (p == kSettingsMenu)
        m_first = (m_cursor / per_page) * per_page;
    if (m_first >= row_count())
        m_first = 0;
    // Paging state: 0 every row fits, 1 last page, 2 first page, 3 a middle page.
    if (row_count() <= per_page)
        m_paging = 0;
    else if (m_first == 0)
        m_paging = 2;
    else if (m_first + per_page >= row_count())
        m_paging = 1;
    else
        m_paging = 3;
    layout_controls();
}

void CSettingsScreen::layout_controls()
{
    m_controls.clear();
    const int32_t p = page();
    auto add = [&](int32_t id, Rect r, uint32_t b, uint32_t bp, bool enabled = true) {
        CImageButton* button_of = nullptr;
        if (b) {
            button_of = button(id, b, bp, id == kCtlClose ? uint32_t(kBmpCloseDisabled) : 0u);
            button_of->set_pos(r.left, r.top);
            button_of->set_enabled(enabled ? 1 : 0);
        }
        m_controls.push_back(Control{id, r, button_of, enabled});
    };
    add(kCtlClose, land(732, 4, 60, 48), kBmpClose, kBmpClosePressed, p == kSettingsMenu);
    auto page_buttons = [&] {
        if (m_paging == 0)
            return;
        add(kCtlPageUp, land(736, 130, 56, 80), kBmpPageUp, kBmpPageUpPressed);
        add(kCtlPageDown, land(736, 300, 56, 80), kBmpPageDown, kBmpPageDownPressed);
    };
    auto ok_cancel = [&](int32_t ok_id, uint32_t ok_bmp, uint32_t ok_pressed) {
        add(ok_id, ok_rect(), ok_bmp, ok_pressed);
        add(kCtlCancel, cancel_rect(), kBmpCancel, kBmpCancelPressed);
    };

    if (p == kSettingsMenu) {
        for (int i = 0; i < kRowsPerMenuPage && m_first + i < row_count(); ++i)
            add(kCtlRow0 + i, land(kMenuRowX, kMenuRowY + i * kMenuRowPitch, kMenuRowW, kMenuRowH), 0, 0);
        page_buttons();
    } else if (p == kPageSoundEffect && m_eq_mode) {
        for (int b = 0; b < kBands; ++b) {
            const int32_t x = kBandX0 + b * kBandPitch;
            add(kCtlPlus0 + b, land(x, 100, kBandW, 44), kBmpPlus, kBmpPlusPressed);
            add(kCtlTrack0 + b, land(x, kTrackY, kBandW, kTrackLength), 0, 0);
            add(kCtlMinus0 + b, land(x, kTrackY + kTrackLength + 6, kBandW, 44), kBmpMinus, kBmpMinusPressed);
        }
        ok_cancel(kCtlOk, kBmpOk, kBmpOkPressed);
    } else if (p == kPageBackground) {
        add(kCtlPrevious, land(20, 200, 90, 70), kBmpPrevious, kBmpPreviousPressed);
        add(kCtlNext, land(690, 200, 90, 70), kBmpNext, kBmpNextPressed);
        ok_cancel(kCtlOk, kBmpOk, kBmpOkPressed);
    } else if (option_page()) {
        const int32_t top = kDescY + int32_t(m_description.size()) * kDescPitch + 10;
        for (int i = 0; i < row_count() && i < 8; ++i)
            add(kCtlRow0 + i, land(40 + (i / 4) * kOptionColumn, top + (i % 4) * kOptionPitch, kOptionW, kOptionH), 0,
                0);
        ok_cancel(kCtlOk, kBmpOk, kBmpOkPressed);
    } else if (p == kPageFavourites) {
        for (int i = 0; i < kRowsPerFavouritePage && m_first + i < row_count(); ++i)
            add(kCtlRow0 + i, land(kMenuRowX, kMenuRowY + i * kFavRowPitch, kMenuRowW, kFavRowH), 0, 0);
        page_buttons();
        ok_cancel(kCtlOk, kBmpOk, kBmpOkPressed);
    } else if (p == kPageSleepTimer) {
        for (int d = 0; d < 10; ++d)
            add(kCtlDigit0 + d, land(20 + d * 70, 250, 60, 60), kBmpDigit, kBmpDigitPressed);
        add(kCtlDeleteDigit, land(720, 250, 70, 60), kBmpDeleteDigit, kBmpDeleteDigitPressed);
        ok_cancel(kCtlSet, kBmpSet, kBmpSetPressed);
    } else if (p == kPageGuideRefresh) {
        add(kCtlCancel, cancel_rect(), kBmpCancel, kBmpCancelPressed);
    }
}

Rect CSettingsScreen::preview_rect() { return Rect{82, 130, 82 + 325, 130 + 542}; }
Rect CSettingsScreen::progress_rect() { return land(100, 260, 600, 40); }

Rect CSettingsScreen::control_rect(int32_t id) const
{
    const Control* c = find(id);
    return c ? c->rect : Rect{};
}

CSettingsScreen::Control* CSettingsScreen::find(int32_t id)
{
    for (Control& c : m_controls)
        if (c.id == id)
            return &c;
    return nullptr;
}

const CSettingsScreen::Control* CSettingsScreen::find(int32_t id) const
{
    return const_cast<CSettingsScreen*>(this)->find(id);
}

const CSettingsScreen::Control* CSettingsScreen::hit(int32_t x, int32_t y) const
{
    for (const Control& c : m_controls)
        if (c.enabled && c.rect.contains(x, y))
            return &c;
    return nullptr;
}

int32_t CSettingsScreen::sleep_hours() const { return m_hours.get_value(); }
int32_t CSettingsScreen::sleep_minutes() const { return m_minutes.get_value(); }

// ---------------------------------------------------------------------------------------
// drawing

void CSettingsScreen::draw_text(Hdc dc, int32_t lx, int32_t ly, const std::u16string& text, int32_t height,
                                uint32_t colour)
{
    if (!dc || text.empty())
        return;
    CTextLabel label;
    label.init();
    label.set_style(colour, 0, nullptr, colour);
    label.set_size(height + 8, 800 - lx, height);
    // The line's top edge lies at portrait x = 480 - top; the line runs down portrait y.
    label.set_pos(kPanelWidth - ly, lx);
    label.set_text(text);
    label.draw(dc, 0, -1, 0, 0);
}

void CSettingsScreen::draw_bitmap(Hdc dc, uint32_t id, const Rect& r)
{
    CBitmapImage* img = image(id);
    if (!dc || !img || !img->bitmap())
        return;
    img->set_pos(r.left, r.top);
    if (r.width() == img->rect().get_width() && r.height() == img->rect().get_height())
        img->draw(dc, 1);
    else
        img->draw_stretched(dc, r.width(), r.height());
}

void CSettingsScreen::draw_control(Hdc dc, const Control& c, bool pressed)
{
    if (c.button) {
        if (c.enabled)
            c.button->set_pressed(pressed ? 1 : 0);
        c.button->draw(dc, 1);
    }
    if (c.id >= kCtlDigit0 && c.id < kCtlDigit0 + 10) {
        const Rect r = land(20 + (c.id - kCtlDigit0) * 70, 250, 60, 60);
        draw_text(dc, r.top + 22, kPanelWidth - r.right + 14, std::u16string(1, char16_t(u'0' + c.id - kCtlDigit0)), 30,
                  kTextColour);
    }
}

void CSettingsScreen::draw_progress(Hdc dc, int percent)
{
    const Rect frame = progress_rect();
    draw_bitmap(dc, kBmpProgressFrame, frame);
    // The bar grows along the landscape x axis (portrait y), inside a 1-pixel frame.
    const int32_t length = (frame.height() - 2) * clamp_i(percent, 0, 100) / 100;
    if (length > 0)
        draw_bitmap(dc, kBmpProgressBar, Rect{frame.left + 1, frame.top + 1, frame.right - 1, frame.top + 1 + length});
}

void CSettingsScreen::repaint(Hdc) { paint(m_dc, 1); }

void CSettingsScreen::paint(Hdc dc, int32_t copy)
{
    if (!dc)
        dc = m_dc;
    if (!dc)
        return;
    const bool menu = page() == kSettingsMenu;
    if (!host().draw_status_strip(dc, m_title, menu)) {
        plat::gdi::Hbrush bar = plat::gdi::create_solid_brush(kTitleBarColour);
        plat::gdi::fill_rect(dc, land(0, 0, 800, kTitleBarHeight), bar);
        plat::gdi::delete_object(bar);
        draw_text(dc, 24, 14, m_title, 28, kTitleColour);
    }
    plat::gdi::fill_rect(dc, land(0, kTitleBarHeight, 800, 480 - kTitleBarHeight), m_white);
    if (const Control* c = find(kCtlClose))
        draw_control(dc, *c, m_pressed == kCtlClose);
    draw_page(dc);
    if (copy && m_owner && dc == m_dc) {
        const plat::gdi::Hdc wdc = plat::win::get_dc(m_owner);
        if (wdc) {
            plat::gdi::bitblt(wdc, 0, 0, kPanelWidth, kPanelHeight, m_dc, 0, 0, plat::gdi::SRCCOPY);
            plat::win::release_dc(m_owner, wdc);
        }
    }
}

void CSettingsScreen::draw_page(Hdc dc)
{
    if (!dc)
        return;
    const int32_t p = page();
    for (const Control& c : m_controls)
        if (c.id != kCtlClose && c.id < kCtlRow0 && !(c.id >= kCtlTrack0 && c.id < kCtlTrack0 + kBands))
            draw_control(dc, c, c.id == m_pressed);

    if (p == kSettingsMenu || p == kPageFavourites) {
        const int per = p == kSettingsMenu ? kRowsPerMenuPage : kRowsPerFavouritePage;
        const int pitch = p == kSettingsMenu ? kMenuRowPitch : kFavRowPitch;
        for (int i = 0; i < per && m_first + i < row_count(); ++i) {
            const int row = m_first + i;
            const int32_t y = kMenuRowY + i * pitch;
            if (p == kSettingsMenu && row == m_cursor)
                draw_bitmap(dc, kBmpRowCursor, land(kMenuRowX, y, kMenuRowW, kMenuRowH));
            int32_t x = kMenuRowX + 12;
            if (p == kPageFavourites) {
                draw_bitmap(dc, m_checked[row] ? kBmpCheckOn : kBmpCheckOff, land(x, y + 10, 40, 40));
                x += 56;
            }
            draw_text(dc, x, y + 14, m_row_numbers[row], kTextHeight, kTextColour);
            draw_text(dc, x + 60, y + 14, m_rows[row], kTextHeight, kTextColour);
        }
        return;
    }
    for (size_t i = 0; i < m_description.size() && !m_eq_mode; ++i)
        draw_text(dc, 40, kDescY + int32_t(i) * kDescPitch, m_description[i], kTextHeight, kTextColour);

    if (p == kPageSoundEffect && m_eq_mode) {
        for (int b = 0; b < kBands; ++b) {
            const int32_t x = kBandX0 + b * kBandPitch;
            draw_text(dc, x, 66, kBandLabels[b], 22, kTextColour);
            draw_bitmap(dc, kBmpTrack, land(x + kBandW / 2 - 4, kTrackY, 8, kTrackLength));
            const int32_t pos = kBandMax - m_bands[b];  // 0 at the top (+12)
            draw_bitmap(
                dc, kBmpKnob,
                land(x + (kBandW - kKnobW) / 2, kTrackFirst + pos * kPositionPitch + 3 - kKnobH / 2, kKnobW, kKnobH));
        }
        return;
    }
    if (p == kPageBackground) {
        if (m_preview_valid) {
            void* bits = nullptr;
            plat::gdi::DibHeader h;
            h.width = 240;
            h.height = -320;  // rows top-down, as decoded
            h.bit_count = 16;
            h.compression = plat::gdi::BI_RGB;  // 5-5-5
            const plat::gdi::Hbitmap dib = plat::gdi::create_dib_section(h, &bits);
            if (dib && bits) {
                std::memcpy(bits, m_preview.data(), m_preview.size() * 2);
                const plat::gdi::Hdc mem = plat::gdi::create_compatible_dc(dc);
                const plat::gdi::Hgdiobj old = plat::gdi::select_object(mem, dib);
                const Rect r = preview_rect();
                plat::gdi::stretch_blt(dc, r.left, r.top, r.width(), r.height(), mem, 0, 0, 240, 320,
                                       plat::gdi::SRCCOPY);
                plat::gdi::select_object(mem, old);
                plat::gdi::delete_dc(mem);
            }
            if (dib)
                plat::gdi::delete_object(dib);
        }
        if (m_bg_shown >= 0 && m_bg_shown < row_count())
            draw_text(dc, 130, 404, m_rows[m_bg_shown], 22, kTextColour);
        return;
    }
    if (option_page()) {
        for (const Control& c : m_controls) {
            if (c.id < kCtlRow0)
                continue;
            const int row = c.id - kCtlRow0;
            const int32_t lx = c.rect.top, ly = kPanelWidth - c.rect.right;
            draw_bitmap(dc, row == m_cursor ? kBmpRadioOn : kBmpRadioOff, land(lx, ly + 8, 40, 40));
            draw_text(dc, lx + 52, ly + 14, m_rows[row], kTextHeight, kTextColour);
        }
        return;
    }
    if (p == kPageSleepTimer) {
        m_hours.draw(dc);
        m_minutes.draw(dc);
        draw_text(dc, kHoursX + kHoursW + 10, kFieldTop + 10, u"시간", kTextHeight, kTextColour);
        draw_text(dc, kMinutesX + kMinutesW + 10, kFieldTop + 10, u"분 후 종료", kTextHeight, kTextColour);
        return;
    }
    if (p == kPageGuideRefresh) {
        draw_text(dc, 100, 210, m_status, kTextHeight, kTextColour);
        draw_progress(dc, m_percent);
    }
}

// ---------------------------------------------------------------------------------------
// posting and popups

int CSettingsScreen::popup(uint32_t type, uint32_t param) { return host().popups().popup_show(type, intptr_t(param)); }

void CSettingsScreen::post_main(uint32_t code, uint32_t lparam)
{
    const plat::win::Hwnd main = host().main_window();
    host().post_message(main, WM_DMB_EVENT, code, plat::win::LParam(lparam));
}

void CSettingsScreen::send_main(uint32_t code, uint32_t lparam)
{
    const plat::win::Hwnd main = host().main_window();
    host().send_message(main, WM_DMB_EVENT, code, plat::win::LParam(lparam));
}

void CSettingsScreen::post_owner(uint32_t msg, uint32_t code, uint32_t lparam)
{
    host().post_message(m_owner, msg, code, plat::win::LParam(lparam));
}

// ---------------------------------------------------------------------------------------
// rows and pages

void CSettingsScreen::move_cursor(Hdc dc, int delta)
{
    const int n = row_count();
    if (n <= 0)
        return;
    m_previous = m_cursor;
    m_cursor = ((m_cursor + delta) % n + n) % n;
    if (page() == kSettingsMenu) {
        m_first = (m_cursor / kRowsPerMenuPage) * kRowsPerMenuPage;
        m_paging = n <= kRowsPerMenuPage ? 0 : m_first == 0 ? 2 : m_first + kRowsPerMenuPage >= n ? 1 : 3;
        layout_controls();
    } else if (page() == kPageSoundEffect && !m_eq_mode) {
        // Moving through the options does not preview them; a tap does.
    }
    repaint(dc);
}

void CSettingsScreen::page_rows(Hdc dc, int delta)
{
    const int32_t per = page() == kPageFavourites ? kRowsPerFavouritePage : kRowsPerMenuPage;
    const int32_t n = row_count();
    if (n <= per)
        return;
    // The first press on the first page goes to its top row, on the last page to the
    // last row; the next one wraps.
    if (delta > 0)
        list_page_down(n, per, &m_first, &m_cursor);
    else
        list_page_up(n, per, &m_first, &m_cursor);
    m_paging = m_first == 0 ? 2 : m_first + per >= n ? 1 : 3;
    layout_controls();
    repaint(dc);
}

void CSettingsScreen::back_to_menu(Hdc dc)
{
    ui_shared().current_view = kViewSettingsMenu;
    build_page();
    repaint(dc);
}

void CSettingsScreen::open_row(Hdc dc, int row)
{
    if (row < 0 || row >= kMenuRows)
        return;
    const int32_t target = kMenu[row].page;
    if (target == kPageSoundEffect && !host().earphone_connected()) {
        popup(kPopupSoundEffectEarphone, 0);
        return;
    }
    if (target == kPageGuideRefresh) {
        if (popup(kPopupRefreshAllInfo, 0) != 0)
            return;
        if (engine().record_state() != 0) {
            if (popup(kPopupRecordStopOnChange, 0) != 0)
                return;
            // Sent, not posted: the recording has ended before the rescan clears the store.
            send_main(DMBEVT_RECORD_STOP, 0);
        }
        engine().chlist_rescan();
    }
    ui_shared().current_view = kViewSettingsPage;
    settings_current_page() = target;
    settings().set_word(kWordLastPage, uint32_t(target));
    build_page();
    repaint(dc);
}

void CSettingsScreen::apply_option(Hdc dc, const OptionPage& o)
{
    si::UserSettings& us = settings();
    const int32_t choice = m_cursor;
    // Compared with the word as stored, so that a damaged word is replaced by the choice.
    const bool changed = o.page == kPageBackground ? choice != m_bg_stored : uint32_t(choice) != us.word(o.word);

    switch (o.page) {
    case kPageRating:
        if (changed) {
            us.set_word(o.word, uint32_t(choice));
            popup(o.popup, 0);
        }
        post_owner(WM_DMB_EVENT, DMBEVT_SERVICE_CHECK, 0);
        return;  // stays on the page; the overlay takes the check from here
    case kPageMailIcon:
        if (changed) {
            us.set_word(o.word, uint32_t(choice));
            phone().reg_set_new_mail(choice == 1 ? 0 : engine().unread_count());
            popup(o.popup, 0);
        }
        break;
    case kPagePicture:
        if (changed) {
            us.set_word(o.word, uint32_t(choice));
            phone().sys_set_backlight_state(choice);
            popup(o.popup, 0);
        }
        break;
    case kPageSoundEffect:
        if (changed || choice == 5) {
            us.set_word(o.word, uint32_t(choice));
            if (choice == 5)
                for (int b = 0; b < kBands; ++b)
                    us.set_word(kWordEqualiserBands + b, uint32_t(m_bands[b]));
            phone().audio_power_set(uint32_t(choice), stored_bands());
            popup(o.popup, 0);
        }
        break;
    case kPageBackground:
        if (changed || host().banner_pictures_held()) {
            const std::string name = choice > 0 && choice < int32_t(m_bg_names.size()) ? m_bg_names[choice] : "";
            us.set_background_name(name);
            // A name too long to keep stands for "Default Image", choice and name alike.
            us.set_word(o.word, name.size() < size_t(si::kBackgroundNameBytes) ? uint32_t(choice) : 0);
            post_main(DMBEVT_DISPLAY_RESUME, 1);
            popup(o.popup, 0);
        }
        break;
    default:
        if (changed) {
            us.set_word(o.word, uint32_t(choice));
            popup(o.popup, 0);
        }
        break;
    }
    engine().epg_setting_save();
    back_to_menu(dc);
}

void CSettingsScreen::apply_ok(Hdc dc)
{
    const int32_t p = page();
    if (p == kSettingsMenu)
        return;
    if (p == kPageSoundEffect && !m_eq_mode && m_cursor == 5) {
        // The first confirmation of the user's own setting opens the equaliser.
        m_eq_mode = true;
        layout_controls();
        repaint(dc);
        return;
    }
    if (const OptionPage* o = option_page()) {
        apply_option(dc, *o);
        return;
    }
    if (p == kPageFavourites) {
        save_favourites();
        engine().epg_setting_save();
        back_to_menu(dc);
    }
}

void CSettingsScreen::cancel_page(Hdc dc)
{
    switch (page()) {
    case kPageSoundEffect: phone().audio_power_set(settings().word(kWordSoundEffect), stored_bands()); break;
    case kPageBackground:
        if (m_bg_shown != m_bg_stored) {
            m_bg_shown = m_bg_stored;
            load_background(0);
        }
        break;
    case kPageRating: post_owner(WM_DMB_EVENT, DMBEVT_SERVICE_CHECK, 0); break;
    case kPageSleepTimer:
        post_main(DMBEVT_SLEEP_TIMER, 0);
        engine().epg_setting_save();
        break;
    case kPageGuideRefresh: refresh_cancel(); return;  // the progress event finishes the page
    default: break;
    }
    back_to_menu(dc);
}

// ---------------------------------------------------------------------------------------
// favourites

void CSettingsScreen::toggle_favourite(int row)
{
    if (row < 0 || row >= int(m_checked.size()))
        return;
    if (!m_checked[row]) {
        if (std::count(m_checked.begin(), m_checked.end(), true) >= kMaxFavourites) {
            popup(kPopupFavouriteLimit, 0);
            return;
        }
    }
    m_checked[row] = !m_checked[row];
    m_fav_changed = true;
}

void CSettingsScreen::save_favourites()
{
    if (!m_fav_changed)
        return;
    si::UserSettings& us = settings();
    for (int i = 0; i < kMaxFavourites; ++i) {
        us.set_fav_channel(i, 0);
        us.set_fav_code(i, 0);
    }
    int n = 0;
    for (size_t r = 0; r < m_checked.size() && n < kMaxFavourites; ++r) {
        if (!m_checked[r])
            continue;
        us.set_fav_channel(n, uint16_t(std::strtol(m_fav_rows[r].number.c_str(), nullptr, 10)));
        us.set_fav_code(n, m_fav_rows[r].code);
        ++n;
    }
    us.set_word(kWordFavouriteCount, uint32_t(n));
    m_fav_changed = false;
    popup(kPopupFavouriteSettingChanged, 0);
}

// ---------------------------------------------------------------------------------------
// sleep timer

void CSettingsScreen::sleep_digit(int d)
{
    if (m_focus == 0) {
        if (d > 3 || (d == 3 && sleep_minutes() != 0)) {
            popup(kPopupSleepLimit, 0);
            return;
        }
        set_field(&m_hours, d);
        return;
    }
    if (sleep_minutes() >= 10)
        set_field(&m_minutes, 0);
    m_minutes.add_digit(char('0' + d));  // a lone 0 gives way to the digit
    if (sleep_hours() == 3) {
        popup(kPopupSleepLimit, 0);
        set_field(&m_minutes, 0);
    } else if (sleep_minutes() >= 60) {
        set_field(&m_minutes, 0);
    }
}

void CSettingsScreen::sleep_delete()
{
    CNumberField* f = m_focus == 0 ? &m_hours : &m_minutes;
    f->backspace();
    if (f->is_empty())
        f->add_digit('0');
}

void CSettingsScreen::sleep_set(Hdc dc)
{
    const uint32_t duration = uint32_t((sleep_hours() * 60 + sleep_minutes()) * 60);
    host().sleep_set(duration, plat::local_time());
    post_main(DMBEVT_SLEEP_TIMER, 1);
    engine().epg_setting_save();
    back_to_menu(dc);
}

// ---------------------------------------------------------------------------------------
// equaliser

void CSettingsScreen::apply_sound_preview() { phone().audio_power_set(uint32_t(m_cursor), m_bands); }

void CSettingsScreen::band_step(int band, int delta)
{
    if (band < 0 || band >= kBands)
        return;
    const int32_t v = clamp_i(m_bands[band] + delta, kBandMin, kBandMax);
    if (v == m_bands[band])
        return;
    m_bands[band] = v;
    apply_sound_preview();
}

void CSettingsScreen::band_from_track(int band, int32_t x, int32_t)
{
    // Portrait x runs against the landscape y of the track: landscape y = 480 - x.
    const int32_t ly = kPanelWidth - 1 - x;
    const int32_t pos = clamp_i((ly - kTrackFirst) / kPositionPitch - (ly < kTrackFirst ? 1 : 0), 0, 24);
    const int32_t v = kBandMax - pos;
    if (v != m_bands[band]) {
        m_bands[band] = v;
        apply_sound_preview();
    }
}

void CSettingsScreen::draw_equalizer()
{
    if (m_pressed >= kCtlPlus0 && m_pressed < kCtlPlus0 + kBands)
        band_step(m_pressed - kCtlPlus0, +1);
    else if (m_pressed >= kCtlMinus0 && m_pressed < kCtlMinus0 + kBands)
        band_step(m_pressed - kCtlMinus0, -1);
    else
        return;
    paint(m_dc, 0);
}

Rect CSettingsScreen::band_rect() const
{
    int band = -1;
    if (m_pressed >= kCtlPlus0 && m_pressed < kCtlPlus0 + kBands)
        band = m_pressed - kCtlPlus0;
    else if (m_pressed >= kCtlMinus0 && m_pressed < kCtlMinus0 + kBands)
        band = m_pressed - kCtlMinus0;
    else if (m_pressed >= kCtlTrack0 && m_pressed < kCtlTrack0 + kBands)
        band = m_pressed - kCtlTrack0;
    return band < 0 ? Rect{} : band_column(band);
}

// ---------------------------------------------------------------------------------------
// background

int CSettingsScreen::load_backgrounds()
{
    m_bg_names.assign(1, "Default Image");
    for (const char16_t* ext : {u"*.img", u"*.jpg"}) {
        const std::u16string pattern = std::u16string(kSettingsStorageFolder) + u"\\" + ext;
        for (const plat::FindData& f : plat::find_files(pattern))
            if (!(f.attributes & plat::kAttributeDirectory))
                m_bg_names.push_back(plat::u16_to_cp949(f.name));
    }
    const std::string stored = settings().background_name();
    m_bg_stored = 0;
    if (!stored.empty())
        for (size_t i = 1; i < m_bg_names.size(); ++i)
            if (m_bg_names[i] == stored) {
                m_bg_stored = int32_t(i);
                break;
            }
    return int(m_bg_names.size());
}

int CSettingsScreen::load_background(Hdc dc)
{
    if (m_bg_shown < 0 || m_bg_shown >= int32_t(m_bg_names.size()))
        return 0;
    std::vector<uint8_t> jpeg;
    if (m_bg_shown == 0) {
        jpeg = host().builtin_background();
    } else {
        const std::u16string path =
            std::u16string(kSettingsStorageFolder) + u"\\" + plat::cp949_to_u16(m_bg_names[m_bg_shown]);
        const plat::Handle h = plat::create_file(path, plat::kGenericRead, plat::kShareRead, plat::kOpenExisting);
        if (h == plat::kNullHandle)
            return 0;
        uint32_t high = 0;
        const uint32_t size = plat::get_file_size(h, &high);
        bool ok = size != 0xFFFFFFFFu && high == 0 && size > 0 && size <= kBackgroundFileLimit;
        if (ok) {
            jpeg.resize(size);
            uint32_t got = 0;
            ok = plat::read_file(h, jpeg.data(), size, &got) && got == size;
        }
        plat::close_handle(h);
        if (!ok)
            return 0;
        host().set_user_background(jpeg);
    }
    if (jpeg.empty())
        return 0;
    std::vector<uint16_t> rgb565(240 * 320, 0);
    phone().decode_jpeg(jpeg.data(), uint32_t(jpeg.size()), reinterpret_cast<uint8_t*>(rgb565.data()));
    m_preview.resize(rgb565.size());
    for (size_t i = 0; i < rgb565.size(); ++i) {
        const uint16_t p = rgb565[i];
        m_preview[i] = uint16_t((p & 0x1F) | ((p & 0xFFC1) >> 1));
        // A picture's own magenta is drawn a step off the overlay's key, so that it is
        // not taken for a hole the video shows through.
        if (m_preview[i] == kKey555)
            m_preview[i] = kKey555 - 1;
    }
    m_preview_valid = true;
    if (dc)
        paint(dc, dc == m_dc ? 1 : 0);
    return 1;
}

void CSettingsScreen::step_background(Hdc dc, int delta)
{
    const int32_t n = int32_t(m_bg_names.size());
    if (n <= 0)
        return;
    m_bg_shown = ((m_bg_shown + delta) % n + n) % n;
    m_cursor = m_bg_shown;
    if (!load_background(dc))
        repaint(dc);
}

int32_t CSettingsScreen::on_flick(Hdc dc, int32_t direction)
{
    if (page() != kPageBackground || (direction != 1 && direction != 2))
        return 0;
    step_background(dc, direction == 1 ? -1 : +1);
    return 1;
}

// ---------------------------------------------------------------------------------------
// programme-guide re-reception

void CSettingsScreen::refresh_cancel()
{
    post_owner(WM_DMB_EVENT, DMBEVT_SI_PROGRESS, engine().scan_progress().guide_complete ? 0x30000 : 0x20000);
}

int32_t CSettingsScreen::on_epg_update(Hdc dc, uint32_t code, intptr_t lparam)
{
    if (code != DMBEVT_SI_PROGRESS || page() != kPageGuideRefresh)
        return 0;
    const uint32_t phase = uint32_t(lparam) >> 16, count = uint32_t(lparam) & 0xFFFF;
    if (phase == 0) {
        m_percent = si::scan_progress_percent(engine().scan_progress(), count);
        if (m_dc) {
            draw_progress(m_dc, m_percent);
            const Rect r = progress_rect();
            const Hdc target = dc ? dc : (m_owner ? plat::win::get_dc(m_owner) : 0);
            if (target && target != m_dc)
                plat::gdi::bitblt(target, r.left, r.top, r.width(), r.height(), m_dc, r.left, r.top,
                                  plat::gdi::SRCCOPY);
            if (!dc && target)
                plat::win::release_dc(m_owner, target);
        }
        return 0;
    }
    if (phase == 1) {
        engine().media().media_stop_timer(0);
        popup(kPopupEpgStatus, 1);
        plat::sleep_ms(1000);
        ui_shared().current_view = kViewSettingsMenu;
        build_page();
        return 1;
    }
    if (phase == 2 || phase == 3) {
        engine().media().media_stop_timer(0);
        engine().epg_file_save();
        engine().guide_changed_clear();
        engine().chlist_rebuild();
        engine().chlist_build();
        engine().channel_lists().chlist_tune_default();
        m_status = phase == 2 ? u"일부 수신" : u"갱신 완료";
        m_percent = phase == 3 ? 100 : m_percent;
        repaint(dc);
        plat::sleep_ms(1000);
        return 1;
    }
    return 0;
}

// ---------------------------------------------------------------------------------------
// earphone

void CSettingsScreen::on_earjack_removed()
{
    if (page() != kPageSoundEffect || host().earphone_connected())
        return;
    phone().audio_power_set(settings().word(kWordSoundEffect), stored_bands());
    popup(kPopupSoundEffectEarphone, 0);
    back_to_menu(m_dc);
}

// ---------------------------------------------------------------------------------------
// input

int CSettingsScreen::close_pressed()
{
    if (!engine().scan_progress().pmt_phase_done && !engine().epg_file_load()) {
        popup(kPopupEpgStatus, 1);
        post_owner(plat::win::WM_CLOSE, 0, 0);
        return 1;
    }
    return 0;
}

int32_t CSettingsScreen::key_down(Hdc dc, uint32_t key)
{
    const int32_t p = page();
    const bool no_cursor =
        p == kPageFavourites || p == kPageGuideRefresh || p == kPageSleepTimer || (p == kPageSoundEffect && m_eq_mode);
    switch (key) {
    case kSettingsKeyPrevRow:
    case kSettingsKeyNextRow:
        if (no_cursor)
            return 1;
        if (p == kPageBackground)
            step_background(dc, key == kSettingsKeyPrevRow ? -1 : +1);
        else
            move_cursor(dc, key == kSettingsKeyPrevRow ? -1 : +1);
        return 1;
    case kSettingsKeyUp:
    case kSettingsKeyDown:
        if (p == kPageSleepTimer) {
            m_focus = 1 - m_focus;
            m_hours.set_focus(m_focus == 0);
            m_minutes.set_focus(m_focus == 1);
            repaint(dc);
            return 1;
        }
        if (p == kPageBackground) {
            step_background(dc, key == kSettingsKeyUp ? -1 : +1);
            return 1;
        }
        return 0;  // the volume keys go on to the volume panel
    case kSettingsKeyAction:
        if (p == kSettingsMenu) {
            open_row(dc, m_cursor);
        } else if (p == kPageSleepTimer) {
            engine().epg_setting_save();
            back_to_menu(dc);
        } else if (p == kPageGuideRefresh) {
            refresh_cancel();
        } else {
            apply_ok(dc);
        }
        return 1;
    default: return 0;
    }
}

int32_t CSettingsScreen::remote_key(Hdc, uint32_t message, uint32_t key)
{
    if (key != kRemoteVolumeUp && key != kRemoteVolumeDown)
        return 0;
    const int step = key == kRemoteVolumeUp ? 1 : -1;
    if (message == app_state().rcKeyLong.load() || (message == app_state().rcKeyUp.load() && !ui_shared().long_press)) {
        phone().volume_step(step);
        return 1;
    }
    return message == app_state().rcKeyUp.load() ? 1 : 0;
}

int32_t CSettingsScreen::pen_down(Hdc dc, int32_t x, int32_t y)
{
    const Control* c = hit(x, y);
    if (!c) {
        if (page() == kPageSleepTimer && (m_hours.hit_test(x, y) || m_minutes.hit_test(x, y))) {
            m_focus = m_minutes.hit_test(x, y) ? 1 : 0;
            m_hours.set_focus(m_focus == 0);
            m_minutes.set_focus(m_focus == 1);
            repaint(dc);
        }
        m_pressed = kCtlNone;
        return 0;
    }
    m_pressed = c->id;
    m_repeated = false;
    if (m_pressed >= kCtlTrack0 && m_pressed < kCtlTrack0 + kBands)
        band_from_track(m_pressed - kCtlTrack0, x, y);
    paint(m_dc, 1);
    return 1;
}

int32_t CSettingsScreen::pen_move(Hdc, int32_t x, int32_t y)
{
    if (m_pressed >= kCtlTrack0 && m_pressed < kCtlTrack0 + kBands) {
        band_from_track(m_pressed - kCtlTrack0, x, y);
        paint(m_dc, 1);
        return 1;
    }
    return 0;
}

void CSettingsScreen::cancel_mode(Hdc)
{
    m_pressed = kCtlNone;
    m_repeated = false;
    paint(m_dc, 1);
}

void CSettingsScreen::tap_row(Hdc dc, int row)
{
    const int32_t p = page();
    if (p == kSettingsMenu) {
        m_previous = m_cursor;
        m_cursor = row;
        open_row(dc, row);
        return;
    }
    if (p == kPageFavourites) {
        toggle_favourite(row);
        repaint(dc);
        return;
    }
    if (row >= row_count())
        return;
    m_previous = m_cursor;
    m_cursor = row;
    if (p == kPageSoundEffect)
        apply_sound_preview();
    repaint(dc);
}

void CSettingsScreen::release_action(Hdc dc, int32_t id, int* result)
{
    m_released = id;
    if (id >= kCtlRow0) {
        tap_row(dc, m_first + id - kCtlRow0);
        return;
    }
    if (id >= kCtlDigit0 && id < kCtlDigit0 + 10) {
        sleep_digit(id - kCtlDigit0);
        repaint(dc);
        return;
    }
    if (id >= kCtlPlus0 && id < kCtlPlus0 + kBands) {
        if (!m_repeated)
            band_step(id - kCtlPlus0, +1);
        repaint(dc);
        return;
    }
    if (id >= kCtlMinus0 && id < kCtlMinus0 + kBands) {
        if (!m_repeated)
            band_step(id - kCtlMinus0, -1);
        repaint(dc);
        return;
    }
    switch (id) {
    case kCtlClose: *result = close_pressed(); break;
    case kCtlPageUp: page_rows(dc, -1); break;
    case kCtlPageDown: page_rows(dc, +1); break;
    case kCtlOk: apply_ok(dc); break;
    case kCtlSet: sleep_set(dc); break;
    case kCtlCancel: cancel_page(dc); break;
    case kCtlDeleteDigit:
        sleep_delete();
        repaint(dc);
        break;
    case kCtlPrevious: step_background(dc, -1); break;
    case kCtlNext: step_background(dc, +1); break;
    default: repaint(dc); break;
    }
}

int32_t CSettingsScreen::pen_up(Hdc dc, int32_t x, int32_t y)
{
    const int32_t pressed = m_pressed;
    m_pressed = kCtlNone;
    if (pressed == kCtlNone)
        return 1;
    if (pressed >= kCtlTrack0 && pressed < kCtlTrack0 + kBands) {
        m_released = pressed;
        repaint(dc);
        return 1;
    }
    const Control* c = hit(x, y);
    if (!c || c->id != pressed) {
        repaint(dc);  // released outside: the control comes back up
        return 1;
    }
    int result = 1;
    release_action(dc, pressed, &result);
    m_repeated = false;
    return result;
}

}  // namespace ui
