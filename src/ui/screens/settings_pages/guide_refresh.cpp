/*
 * Displays how far a guide reception has come and closes it with a result text. The reception
 * itself runs elsewhere and reports through progress(): phase 0 moves the bar, 1 is a failure, 2
 * and 3 end with a partial or a complete guide. m_status and m_percent hold what was last
 * reported, so a full redraw through draw() shows the same state as the step-by-step updates.
 */
#include <algorithm>

#include "broadcast/si/chlist.h"
#include "broadcast/si/scan_progress.h"
#include "platform/kernel/sync.h"
#include "system/app_state.h"
#include "ui/screens/settings_pages/page.h"

namespace ui::settings {

int32_t GuideRefreshPage::open()
{
    m_view.title = u"방송정보 갱신";
    m_view.description = {u"정상적인 방송 시청을 위해서는 반드시 수신이", u"완료될 때까지 기다려 주십시오."};
    m_status = u"방송정보 수신 중";
    m_percent = 0;
    return CSettingsScreen::kRowsPerMenuPage;
}

void GuideRefreshPage::layout() { m_view.add(kCtlCancel, cancel_rect(), kBmpCancel, kBmpCancelPressed); }

void GuideRefreshPage::draw(Hdc dc)
{
    draw_description(dc);
    m_view.draw_text(dc, 100, 210, m_status, kTextHeight, kTextColour);
    draw_bar(dc, m_percent);
}

// The owner ends the reception: complete when both guide phases are, else partial. The
// progress event then finishes the page.
Outcome GuideRefreshPage::cancel(Hdc)
{
    // The upper 16 bits carry 3 or 2, the same numbers that progress() treats as complete and
    // partial.
    m_view.post_owner(WM_DMB_EVENT, DMBEVT_SI_PROGRESS,
                      si::scan_progress().guide_complete ? 0x30000 : 0x20000);
    return Outcome::Painted;
}

GuideRefreshPage::Progress GuideRefreshPage::progress(Hdc dc, uint32_t phase, uint32_t count)
{
    if (phase == 0) {
        m_percent = si::scan_progress_percent(si::scan_progress(), count);
        if (m_view.dc) {
            // Only the bar is copied to the window.
            draw_bar(m_view.dc, m_percent);
            const Rect r = bar_rect();
            // Without a dc from the caller the owner window's is borrowed, and it is given back
            // below in that case alone. Nothing is copied if the target is the view's own dc,
            // where the bar has just been drawn.
            const Hdc target = dc ? dc : (m_view.owner ? plat::win::get_dc(m_view.owner) : 0);
            if (target && target != m_view.dc)
                plat::gdi::bitblt(target, r.left, r.top, r.width(), r.height(), m_view.dc, r.left, r.top,
                                  plat::gdi::SRCCOPY);
            if (!dc && target)
                plat::win::release_dc(m_view.owner, target);
        }
        return Progress::Going;
    }
    if (phase == 1) {
        // The timer is stopped first, since the popup and the one-second wait would otherwise pass
        // with it still running. The wait blocks the calling thread.
        m_view.media().media_stop_timer(0);
        m_view.popup(kPopupEpgStatus, 1);
        plat::sleep_ms(1000);
        return Progress::Failed;
    }
    if (phase == 2 || phase == 3) {
        m_view.media().media_stop_timer(0);
        // The channel list takes in the refreshed guide before a default channel is tuned from it.
        si::chlist_guide_refreshed(si::channel_list());
        m_view.lists().chlist_tune_default();
        m_status = phase == 2 ? u"일부 수신" : u"갱신 완료";
        // A partial reception leaves the bar where it stood; a complete one fills it, whatever the
        // last count gave. The paint comes before the wait, so that the result can be read for a
        // second.
        m_percent = phase == 3 ? 100 : m_percent;
        m_view.paint(m_view.dc, 1);
        plat::sleep_ms(1000);
        return Progress::Finished;
    }
    return Progress::Going;
}

Rect GuideRefreshPage::bar_rect() { return land(100, 260, 600, 40); }

// The bar grows along the landscape x axis (portrait y), inside a 1-pixel frame.
void GuideRefreshPage::draw_bar(Hdc dc, int percent)
{
    const Rect frame = bar_rect();
    m_view.draw_bitmap(dc, kBmpProgressFrame, frame);
    // Multiplied before dividing, as percent / 100 in whole numbers would be 0 below 100. The
    // frame is 600 long, which leaves 598 inside: 50 percent gives 299 and 1 percent gives 5. At 0
    // no bar is drawn.
    const int32_t length = (frame.height() - 2) * std::clamp(percent, 0, 100) / 100;
    if (length > 0)
        m_view.draw_bitmap(dc, kBmpProgressBar,
                           Rect{frame.left + 1, frame.top + 1, frame.right - 1, frame.top + 1 + length});
}

}  // namespace ui::settings
