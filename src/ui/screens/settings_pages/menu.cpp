/*
 * Presents the settings menu and decides whether a chosen row may open its page. open() fills the
 * rows from a fixed table and returns the cursor to the page opened last; tap_row() moves the
 * cursor and leaves the decision to open_row(). That method may refuse or ask the user first, and
 * on success records the target and answers Rebuild. m_view.first is derived from the cursor and
 * has to be worked out again whenever the cursor moves.
 */
#include "broadcast/si/chlist.h"
#include "media/mp4/record/recorder.h"
#include "system/app_state.h"
#include "ui/screens/settings_pages/page.h"
#include "ui/toolkit/ui_state.h"

namespace ui::settings {

namespace {

// The number is text for display and plays no part in the lookup; the page id links a row to its
// page and to the last page kept in the settings.
struct MenuRow {
    const char16_t* number;
    const char16_t* label;
    int32_t page;
};
// The size is fixed by kMenuRows: an extra row does not compile, but a missing one leaves null
// texts at the end, so the constant and the table must change together.
constexpr MenuRow kMenu[CSettingsScreen::kMenuRows] = {
    {u"01", u"전화수신 시 설정", kPageIncomingCall},     {u"02", u"시청제한 등급 설정", kPageRating},
    {u"03", u"선호채널 설정", kPageFavourites},          {u"04", u"자동 예약녹음 설정", kPageAutoReserve},
    {u"05", u"취침 예약 설정", kPageSleepTimer},         {u"06", u"QV 메일 수신 알림 설정", kPageMailIcon},
    {u"07", u"화질개선 기능 설정", kPagePicture},        {u"08", u"TV 음향 효과 설정", kPageSoundEffect},
    {u"09", u"오디오 방송 배경화면", kPageBackground},   {u"10", u"오디오 방송 배경 자동 변경", kPageBackgroundAuto},
    {u"11", u"방송편성표 다시 받기", kPageGuideRefresh},
};

constexpr int32_t kPerPage = CSettingsScreen::kRowsPerMenuPage;

}  // namespace

int32_t MenuPage::open()
{
    ui_shared().current_view = kViewSettingsMenu;
    m_view.title = u"환경설정";
    for (const MenuRow& r : kMenu) {
        m_view.row_numbers.emplace_back(r.number);
        m_view.rows.emplace_back(r.label);
    }
    // The saved value is a page id, not a row, so it is searched for in the table. If no row has
    // it, the cursor stays as it was.
    const uint32_t last = m_view.settings().word(si::kWordLastPage);
    for (int i = 0; i < CSettingsScreen::kMenuRows; ++i)
        if (uint32_t(kMenu[i].page) == last)
            m_view.cursor = i;
    // The visible page is the cursor's.
    if (m_view.cursor >= m_view.row_count())
        m_view.cursor = 0;
    // Whole-number division finds the page and the product its first row: with six rows to a page,
    // cursor 10 gives 6.
    m_view.first = (m_view.cursor / kPerPage) * kPerPage;
    return kPerPage;
}

void MenuPage::layout()
{
    for (int i = 0; i < kPerPage && m_view.first + i < m_view.row_count(); ++i)
        m_view.add(kCtlRow0 + i, land(kMenuRowX, kMenuRowY + i * kMenuRowPitch, kMenuRowW, kMenuRowH), 0, 0);
    m_view.add_page_buttons();
}

void MenuPage::draw(Hdc dc)
{
    for (int i = 0; i < kPerPage && m_view.first + i < m_view.row_count(); ++i) {
        const int row = m_view.first + i;
        const int32_t y = kMenuRowY + i * kMenuRowPitch;
        if (row == m_view.cursor)
            m_view.draw_bitmap(dc, kBmpRowCursor, land(kMenuRowX, y, kMenuRowW, kMenuRowH));
        const int32_t x = kMenuRowX + 12;
        m_view.draw_text(dc, x, y + 14, m_view.row_numbers[row], kTextHeight, kTextColour);
        m_view.draw_text(dc, x + 60, y + 14, m_view.rows[row], kTextHeight, kTextColour);
    }
}

// The cursor takes the visible page along.
Outcome MenuPage::row_key(Hdc dc, int delta)
{
    // The base class moves the cursor. Any answer other than Repaint is passed on without touching
    // the page position.
    const Outcome moved = Page::row_key(dc, delta);
    if (moved != Outcome::Repaint)
        return moved;
    m_view.first = (m_view.cursor / kPerPage) * kPerPage;
    // The paging follows the new first row, and Relayout is returned because the row controls
    // belong to the page shown before.
    m_view.set_paging(kPerPage);
    return Outcome::Relayout;
}

Outcome MenuPage::tap_row(Hdc dc, int row)
{
    // Saved before the cursor is overwritten, or the row left behind would be lost.
    m_view.previous = m_view.cursor;
    m_view.cursor = row;
    return open_row(dc, row);
}

Outcome MenuPage::open_row(Hdc, int row)
{
    if (row < 0 || row >= CSettingsScreen::kMenuRows)
        return Outcome::Painted;
    const int32_t target = kMenu[row].page;
    // Without an earphone the user gets a popup and the menu stays; nothing is recorded as opened.
    if (target == kPageSoundEffect && !m_view.earphone_connected()) {
        m_view.popup(kPopupSoundEffectEarphone, 0);
        return Outcome::Painted;
    }
    if (target == kPageGuideRefresh) {
        // A non-zero answer from either popup ends the attempt. Both questions come before the
        // recording is stopped and the rescan is started, so backing out changes neither.
        if (m_view.popup(kPopupRefreshAllInfo, 0) != 0)
            return Outcome::Painted;
        if (record_state() != 0) {
            if (m_view.popup(kPopupRecordStopOnChange, 0) != 0)
                return Outcome::Painted;
            // Sent, not posted: the recording has ended before the rescan clears the store.
            m_view.send_main(DMBEVT_RECORD_STOP, 0);
        }
        si::chlist_rescan(si::channel_list());
    }
    ui_shared().current_view = kViewSettingsPage;
    settings_current_page() = target;
    // This is the word open() looks up to put the cursor back on this row. It is reached only
    // after the refusals above, so a page that did not open is not remembered.
    m_view.settings().set_word(si::kWordLastPage, uint32_t(target));
    return Outcome::Rebuild;
}

}  // namespace ui::settings
