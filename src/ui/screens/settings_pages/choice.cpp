/*
 * Drives the settings pages that offer one choice out of a few, from a table holding each page's
 * texts, settings word, default and popup. open() copies the texts into the view and sets the
 * cursor to the stored option, layout() gives each option a control, and draw() marks the
 * cursor's. On OK, apply() passes the cursor to store() together with whether it differs from the
 * settings. Pages whose choice acts outside the settings override store() or apply() and do the
 * extra work there.
 */
#include <algorithm>

#include "broadcast/si/guide_query.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "system/app_state.h"
#include "system/regstate.h"
#include "system/sysdevice.h"
#include "ui/screens/settings_pages/page.h"

namespace ui::settings {

namespace {

constexpr int32_t kOptionPitch = 68, kOptionColumn = 400, kOptionW = 340, kOptionH = 56;
constexpr int32_t kOptionsPerPage = 8;  // two columns of four: every option page fits

// An option's position in its list is the value written to the settings, so reordering options
// changes what saved files mean. The number after the settings word is the default position. The
// background entry has no description or options, as its rows come from the picture files.
const ChoiceSetting kChoices[] = {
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
    {kPageBackground, si::kWordBackground, 0, u"오디오 방송 배경화면", {}, {}, kPopupAudioBgChanged},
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
    // Without options there is no last position to fall back to: options - 1 would be -1 and turn
    // into a huge unsigned number below.
    if (options <= 0)
        return 0;
    // The comparison is unsigned, so a word such as 0xFFFFFFFF is also out of range. With four
    // options and a default of 1, a stored 7 gives 1; a default beyond the list is cut to the last
    // option.
    return v < uint32_t(options) ? int32_t(v) : int32_t(std::min<uint32_t>(fallback, uint32_t(options - 1)));
}

// The number of unread messages of the inbox.
uint32_t unread_messages()
{
    std::lock_guard lock(si::store_mutex());
    return uint32_t(si::inbox_unread_count());
}

}  // namespace

// An unknown page gets the first entry, so the reference is valid for every argument. It points
// into the static table and may be kept.
const ChoiceSetting& choice_setting(int32_t page)
{
    for (const ChoiceSetting& c : kChoices)
        if (c.page == page)
            return c;
    return kChoices[0];
}

int32_t ChoicePage::open()
{
    m_view.title = m_setting.title;
    for (const char16_t* d : m_setting.description)
        m_view.description.emplace_back(d);
    for (const char16_t* t : m_setting.options)
        m_view.rows.emplace_back(t);
    m_view.cursor =
        stored_choice(m_view.settings(), m_setting.word, int32_t(m_setting.options.size()), m_setting.default_choice);
    // The previous row is kept in the settings two words after the page's choice.
    m_view.previous = stored_row(m_view.settings(), m_setting.word + 2, m_view.row_count());
    return kOptionsPerPage;
}

void ChoicePage::layout()
{
    const int32_t top = kDescY + int32_t(m_view.description.size()) * kDescPitch + 10;
    for (int i = 0; i < m_view.row_count() && i < kOptionsPerPage; ++i)
        m_view.add(kCtlRow0 + i, land(40 + (i / 4) * kOptionColumn, top + (i % 4) * kOptionPitch, kOptionW, kOptionH),
                   0, 0);
    m_view.add_ok_cancel(kCtlOk, kBmpOk, kBmpOkPressed);
}

void ChoicePage::draw(Hdc dc)
{
    draw_description(dc);
    for (const SettingsView::Control& c : m_view.controls) {
        // Skips OK and Cancel. This depends on the option controls having the ids from kCtlRow0
        // upwards and the others lying below.
        if (c.id < kCtlRow0)
            continue;
        const int row = c.id - kCtlRow0;
        // Undoes the turn made by land(): landscape x is the portrait top, and landscape y is
        // measured back from the portrait right edge. Texts and radio marks thus follow the
        // rectangles that layout() set.
        const int32_t lx = c.rect.top, ly = kPanelWidth - c.rect.right;
        m_view.draw_bitmap(dc, row == m_view.cursor ? kBmpRadioOn : kBmpRadioOff, land(lx, ly + 8, 40, 40));
        m_view.draw_text(dc, lx + 52, ly + 14, m_view.rows[row], kTextHeight, kTextColour);
    }
}

// Compares with the raw word, not with the corrected one the cursor started from. If the file
// holds 7 and the cursor fell back to 1, the choice counts as changed, and OK writes the valid
// value.
bool ChoicePage::differs(int32_t choice) const { return uint32_t(choice) != m_view.settings().word(m_setting.word); }

Outcome ChoicePage::apply(Hdc)
{
    store(m_view.cursor, differs(m_view.cursor));
    return Outcome::SaveMenu;
}

void ChoicePage::store(int32_t choice, bool changed)
{
    if (!changed)
        return;
    m_view.settings().set_word(m_setting.word, uint32_t(choice));
    m_view.popup(m_setting.popup, 0);
}

// The overlay takes the service check from here.
Outcome RatingPage::apply(Hdc)
{
    // The new level is in the settings before the event is posted, so the check finds it there.
    // The result is Painted, not the SaveMenu of the other choice pages.
    ChoicePage::store(m_view.cursor, differs(m_view.cursor));
    m_view.post_owner(WM_DMB_EVENT, DMBEVT_SERVICE_CHECK, 0);
    return Outcome::Painted;
}

Outcome RatingPage::cancel(Hdc)
{
    // Posted here too, although nothing was stored, so leaving by either button leads to the
    // service check.
    m_view.post_owner(WM_DMB_EVENT, DMBEVT_SERVICE_CHECK, 0);
    return Outcome::Menu;
}

void MailIconPage::store(int32_t choice, bool changed)
{
    if (!changed)
        return;
    m_view.settings().set_word(m_setting.word, uint32_t(choice));
    // Choice 1 turns the icon off by writing 0; any other choice writes the present number of
    // unread messages. With three unread, choice 0 writes 3, so the icon need not wait for the
    // next message.
    reg_set_new_mail(choice == 1 ? 0 : unread_messages());
    m_view.popup(m_setting.popup, 0);
}

void PicturePage::store(int32_t choice, bool changed)
{
    if (!changed)
        return;
    m_view.settings().set_word(m_setting.word, uint32_t(choice));
    // The option's position is used directly as the backlight state, so the order of the picture
    // options in kChoices has to match the states.
    sys_set_backlight_state(choice);
    m_view.popup(m_setting.popup, 0);
}

}  // namespace ui::settings
