/*
 * Stands between the overlay window and a set of page objects that share one SettingsView, which
 * holds rows, cursor, controls and the back buffer DC. Input is hit-tested here and handed to the
 * page whose number matches page(); the page answers with an Outcome, and act() turns that into a
 * repaint, a new layout, a rebuild or a return to the menu. Which page is shown is not kept in the
 * object but in ui_shared().current_view and settings_current_page(), so these must be set before
 * build_page() runs. build_page() in turn must run before painting or hit-testing, as it fills the
 * rows and controls both rely on.
 */
#include "ui/screens/settings_screen.h"

#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/settings_file.h"
#include "system/app_state.h"
#include "system/sysservices.h"
#include "ui/screens/settings_pages/page.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/popup_host.h"
#include "ui/toolkit/ui_state.h"
#include "ui/toolkit/utils.h"

namespace ui {

using plat::gdi::Hdc;
using plat::gdi::Rect;
using settings::Outcome;
using settings::Page;

namespace {

constexpr uint32_t kTitleColour = 0xFFFFFF;
constexpr uint32_t kTitleBarColour = 0x4A3A2A;

// The toolkit's popups (they keep no state of their own).
class ToolkitPopups final : public Popups {
public:
    int popup_show(uint32_t type, intptr_t param) override { return int(ui::popup_show(type, param)); }
};

}  // namespace

// The number lives in a function static, so it outlasts any one screen object and keeps its value
// after a return to the menu. It counts only while current_view is kViewSettingsPage; page()
// ignores it otherwise.
int32_t& settings_current_page()
{
    static int32_t page = 0;
    return page;
}

// As the overlay window makes it: lent the toolkit's popups, the viewing screen's record,
// the overlay's status strip and the channel lists and media the overlay is lent.
std::unique_ptr<CSettingsScreen> settings_screen_create(plat::res::Module resources, plat::win::Hwnd overlay_window,
                                                        const OverlayPieces& pieces)
{
    // Static because the screen is lent a bare pointer and the popups must outlive every screen
    // made here.
    static ToolkitPopups popups;
    OverlayServices& overlay = overlay_services();
    return std::make_unique<CSettingsScreen>(
        overlay_window, resources,
        SettingsPieces{&popups, &view_state(), pieces.strip, &overlay.channel_lists(), &overlay.media()});
}

// ---------------------------------------------------------------------------------------
// construction

CSettingsScreen::CSettingsScreen(plat::win::Hwnd owner, plat::res::Module resources, SettingsPieces pieces)
    : m_view(std::make_unique<settings::SettingsView>(owner, resources, pieces))
{
    CScreenBase::init();
    // The view can ask for a paint through this callback. Capturing this is sound because the
    // screen owns the view and cannot be copied.
    m_view->paint = [this](Hdc dc, int32_t copy) { paint(dc, copy); };
    // Takes the typed raw pointer before the page moves into m_pages. The page stays at the same
    // heap address when the vector grows, so m_sound, m_sleep and the others remain valid as long
    // as the screen; they own nothing.
    auto keep = [this](auto page) {
        auto* p = page.get();
        m_pages.push_back(std::move(page));
        return p;
    };
    keep(std::make_unique<settings::MenuPage>(*m_view));
    keep(std::make_unique<settings::ChoicePage>(*m_view, kPageIncomingCall));
    keep(std::make_unique<settings::RatingPage>(*m_view));
    m_favourites = keep(std::make_unique<settings::FavouritesPage>(*m_view));
    keep(std::make_unique<settings::ChoicePage>(*m_view, kPageAutoReserve));
    m_sleep = keep(std::make_unique<settings::SleepTimerPage>(*m_view));
    keep(std::make_unique<settings::MailIconPage>(*m_view));
    keep(std::make_unique<settings::PicturePage>(*m_view));
    m_sound = keep(std::make_unique<settings::SoundEffectPage>(*m_view));
    m_background = keep(std::make_unique<settings::BackgroundPage>(*m_view));
    keep(std::make_unique<settings::ChoicePage>(*m_view, kPageBackgroundAuto));
    m_refresh = keep(std::make_unique<settings::GuideRefreshPage>(*m_view));
}

// Defined here because the header only forward-declares the view and page types, and unique_ptr
// needs them complete to delete them. m_pages is declared after m_view and so is destroyed first,
// while the view the pages were built on still exists.
CSettingsScreen::~CSettingsScreen() = default;

void CSettingsScreen::set_dc(Hdc dc) { m_view->dc = dc; }

// A page number left over from an earlier visit is masked here: unless the page view is current,
// the answer is the menu.
int32_t CSettingsScreen::page() const
{
    return ui_shared().current_view == kViewSettingsPage ? settings_current_page() : kSettingsMenu;
}

// The page shown now; none for a page number no page has.
Page* CSettingsScreen::shown() const
{
    // Pages are found by their own number, not by their index in m_pages, so the order of
    // construction does not matter. Callers must handle the null result.
    const int32_t p = page();
    for (const auto& pg : m_pages)
        if (pg->number() == p)
            return pg.get();
    return nullptr;
}

// ---------------------------------------------------------------------------------------
// what the screen shows

int32_t CSettingsScreen::cursor() const { return m_view->cursor; }
int32_t CSettingsScreen::first_row() const { return m_view->first; }
int32_t CSettingsScreen::row_count() const { return m_view->row_count(); }
int32_t CSettingsScreen::paging() const { return m_view->paging; }
const std::u16string& CSettingsScreen::title() const { return m_view->title; }
const std::vector<std::u16string>& CSettingsScreen::row_texts() const { return m_view->rows; }
const std::vector<std::u16string>& CSettingsScreen::description() const { return m_view->description; }
int32_t CSettingsScreen::get_pressed() const { return m_view->pressed; }
int32_t CSettingsScreen::get_released() const { return m_view->released; }
void CSettingsScreen::set_repeat(int32_t on) { m_view->repeated = on != 0; }
// The page test comes first, so a mode left set in the sound page is not reported while another
// page is shown.
bool CSettingsScreen::equalizer_mode() const { return page() == kPageSoundEffect && m_sound->equalizer_mode(); }
const std::array<int32_t, 5>& CSettingsScreen::bands() const { return m_sound->bands(); }
bool CSettingsScreen::row_checked(int row) const { return page() == kPageFavourites && m_favourites->checked(row); }
int32_t CSettingsScreen::sleep_hours() const { return m_sleep->hours(); }
int32_t CSettingsScreen::sleep_minutes() const { return m_sleep->minutes(); }
int CSettingsScreen::sleep_focus() const { return m_sleep->focus(); }
const std::vector<std::string>& CSettingsScreen::backgrounds() const { return m_background->names(); }
int32_t CSettingsScreen::background_shown() const { return m_background->shown(); }
int CSettingsScreen::load_backgrounds() { return m_background->load_list(); }
int CSettingsScreen::load_background(Hdc dc) { return m_background->load_preview(dc); }

const std::u16string& CSettingsScreen::status_text() const
{
    // The function returns a reference, so the empty text needs an object that outlives the call.
    static const std::u16string none;
    return page() == kPageGuideRefresh ? m_refresh->status() : none;
}

Rect CSettingsScreen::control_rect(int32_t id) const
{
    const settings::SettingsView::Control* c = m_view->find(id);
    return c ? c->rect : Rect{};
}

// Portrait, 325 across and 542 down: the box spans x 82 to 407 and y 130 to 672. In the landscape
// picture the 542 is the width.
Rect CSettingsScreen::preview_rect() { return Rect{82, 130, 82 + 325, 130 + 542}; }
Rect CSettingsScreen::progress_rect() { return settings::GuideRefreshPage::bar_rect(); }
// Depends on the control held at this moment, so it must be asked before pen_up or cancel_mode
// clears pressed.
Rect CSettingsScreen::band_rect() const { return settings::SoundEffectPage::band_rect(m_view->pressed); }

// ---------------------------------------------------------------------------------------
// building and painting the view

void CSettingsScreen::build_page()
{
    // Everything the previous page left is wiped before open(), which is then free to fill rows
    // and to place the cursor or first row itself.
    settings::SettingsView& v = *m_view;
    v.rows.clear();
    v.row_numbers.clear();
    v.description.clear();
    v.pressed = kCtlNone;
    v.repeated = false;
    v.cursor = v.previous = v.first = 0;
    Page* pg = shown();
    // open() answers how many rows fit on its page; with no page shown the menu's six stand in.
    const int32_t per_page = pg ? pg->open() : kRowsPerMenuPage;
    // Checked after open(), when the row count is known. A cursor of 5 in a list of 3 rows goes
    // back to 0, and an empty list leaves both cursor and first row at 0.
    if (v.cursor >= v.row_count())
        v.cursor = 0;
    if (v.first >= v.row_count())
        v.first = 0;
    // Paging is settled before the controls are laid out, the same order page_rows() keeps.
    v.set_paging(per_page);
    layout_controls();
}

void CSettingsScreen::layout_controls()
{
    // Rebuilds the control list from nothing, so Control pointers obtained from find() or hit()
    // must not be kept across this call. The close button is added whether or not a page is shown.
    m_view->controls.clear();
    m_view->add(kCtlClose, settings::land(732, 4, 60, 48), kBmpClose, kBmpClosePressed, page() == kSettingsMenu);
    if (Page* pg = shown())
        pg->layout();
}

void CSettingsScreen::repaint() { paint(m_view->dc, 1); }

void CSettingsScreen::paint(Hdc dc, int32_t copy)
{
    settings::SettingsView& v = *m_view;
    // A null dc means the back buffer. If set_dc() has not supplied one either, nothing is
    // painted.
    if (!dc)
        dc = v.dc;
    if (!dc)
        return;
    const bool menu = page() == kSettingsMenu;
    // The strip reports whether it drew the title; on false the screen paints its own bar, with a
    // brush made and deleted on each paint.
    if (!v.draw_status_strip(dc, v.title, menu)) {
        plat::gdi::Hbrush bar = plat::gdi::create_solid_brush(kTitleBarColour);
        plat::gdi::fill_rect(dc, settings::land(0, 0, 800, settings::kTitleBarHeight), bar);
        plat::gdi::delete_object(bar);
        v.draw_text(dc, 24, 14, v.title, 28, kTitleColour);
    }
    plat::gdi::fill_rect(dc, settings::land(0, settings::kTitleBarHeight, 800, 480 - settings::kTitleBarHeight),
                         v.white);
    // Drawn after the title bar and the white fill, which would otherwise cover it.
    if (const settings::SettingsView::Control* c = v.find(kCtlClose))
        v.draw_control(dc, *c, v.pressed == kCtlClose);
    draw_page(dc);
    // Copies only when the painting went into the back buffer, since the blit reads v.dc; painting
    // into some other DC never reaches the window from here. The window DC is released on the same
    // path that obtained it.
    if (copy && v.owner && dc == v.dc) {
        const plat::gdi::Hdc wdc = plat::win::get_dc(v.owner);
        if (wdc) {
            plat::gdi::bitblt(wdc, 0, 0, kPanelWidth, kPanelHeight, v.dc, 0, 0, plat::gdi::SRCCOPY);
            plat::win::release_dc(v.owner, wdc);
        }
    }
}

// The view's buttons, then what the page draws of its own.
void CSettingsScreen::draw_page(Hdc dc)
{
    if (!dc)
        return;
    // Leaves out what others draw: paint() has done the close button, and band tracks (34 to 38)
    // and rows (39 up) are left to the page. So id 33, a minus button, is drawn here and id 36 is
    // not.
    for (const settings::SettingsView::Control& c : m_view->controls)
        if (c.id != kCtlClose && c.id < kCtlRow0 && !(c.id >= kCtlTrack0 && c.id < kCtlTrack0 + kBands))
            m_view->draw_control(dc, c, c.id == m_view->pressed);
    if (Page* pg = shown())
        pg->draw(dc);
}

// ---------------------------------------------------------------------------------------
// acting on what a page answered

void CSettingsScreen::back_to_menu()
{
    // Must precede build_page(), which finds the page to build through current_view.
    ui_shared().current_view = kViewSettingsMenu;
    build_page();
    repaint();
}

// Turns a page's answer into work on the view. Relayout keeps rows and cursor and renews only the
// controls, while Rebuild goes through build_page() and so resets the cursor and opens the page
// again. Painted means the page has already drawn its change, so a second paint is spared.
void CSettingsScreen::act(Hdc, Outcome outcome)
{
    switch (outcome) {
    case Outcome::Repaint: repaint(); break;
    case Outcome::Painted: break;
    case Outcome::Relayout:
        layout_controls();
        repaint();
        break;
    case Outcome::Rebuild:
        build_page();
        repaint();
        break;
    case Outcome::SaveMenu:
        // SaveMenu and Menu differ only in this write: a page that answers Menu leaves the
        // settings file untouched.
        si::epg_setting_save();
        back_to_menu();
        break;
    case Outcome::Menu: back_to_menu(); break;
    }
}

// The page buttons: the first press on the first page goes to its top row, on the last
// page to the last row; the next one wraps.
void CSettingsScreen::page_rows(int delta)
{
    settings::SettingsView& v = *m_view;
    const int32_t per = page() == kPageFavourites ? kRowsPerFavouritePage : kRowsPerMenuPage;
    const int32_t n = v.row_count();
    // A list that fits on one page has nothing to turn.
    if (n <= per)
        return;
    if (delta > 0)
        list_page_down(n, per, &v.first, &v.cursor);
    else
        list_page_up(n, per, &v.first, &v.cursor);
    // 2 at the top of the list, 1 when the last row is visible, 3 in between. With 11 rows and 6
    // per page, first row 0 gives 2 and first row 6 gives 1, as 6 + 6 reaches past 11. With 15
    // favourites at 5 per page, first row 5 gives 3.
    v.paging = v.first == 0 ? 2 : v.first + per >= n ? 1 : 3;
    layout_controls();
    repaint();
}

int32_t CSettingsScreen::on_flick(Hdc dc, int32_t direction)
{
    if (page() != kPageBackground || (direction != 1 && direction != 2))
        return 0;
    m_background->step(dc, direction == 1 ? -1 : +1);
    return 1;
}

void CSettingsScreen::draw_equalizer()
{
    // Paints the back buffer only: with copy 0 the window itself is not updated by this step.
    // Nothing is painted when the sound page reports that no step was made.
    if (m_sound->repeat_step(m_view->pressed))
        paint(m_view->dc, 0);
}

int32_t CSettingsScreen::on_epg_update(Hdc dc, uint32_t code, intptr_t lparam)
{
    if (code != DMBEVT_SI_PROGRESS || page() != kPageGuideRefresh)
        return 0;
    // The two progress figures come packed in lparam, the first in the high 16 bits and the second
    // in the low 16. 0x00030040 is passed on as 3 and 64.
    switch (m_refresh->progress(dc, uint32_t(lparam) >> 16, uint32_t(lparam) & 0xFFFF)) {
    case settings::GuideRefreshPage::Progress::Going: return 0;
    case settings::GuideRefreshPage::Progress::Finished: return 1;
    case settings::GuideRefreshPage::Progress::Failed:
        // A failure also answers 1. The menu is built here but not painted, unlike in
        // back_to_menu().
        ui_shared().current_view = kViewSettingsMenu;
        build_page();
        return 1;
    }
    return 0;
}

void CSettingsScreen::on_earjack_removed()
{
    // The sound page decides whether losing the earphone ends it; if so the menu returns without a
    // save of the settings file.
    if (page() == kPageSoundEffect && m_sound->earphone_removed())
        back_to_menu();
}

// ---------------------------------------------------------------------------------------
// input

// Without a guide received or saved, closing the settings closes the owner too.
int CSettingsScreen::close_pressed()
{
    // The file is loaded only when the scan has not finished its PMT phase, and a successful load
    // fills the channel list as a side effect. Only when both fail is the user told and the owner
    // asked to close; the 1 then keeps the overlay up, as the close is merely posted.
    if (!si::scan_progress().pmt_phase_done && !si::epg_file_load(si::channel_list())) {
        m_view->popup(kPopupEpgStatus, 1);
        m_view->post_owner(plat::win::WM_CLOSE, 0, 0);
        return 1;
    }
    return 0;
}

int32_t CSettingsScreen::key_down(Hdc dc, uint32_t key)
{
    Page* pg = shown();
    // Row and action keys count as handled even with no page shown, and their outcome goes through
    // act(). Up and down are different: the page's own answer is returned unchanged, so a page may
    // decline them.
    switch (key) {
    case kSettingsKeyPrevRow:
    case kSettingsKeyNextRow:
        if (pg)
            act(dc, pg->row_key(dc, key == kSettingsKeyPrevRow ? -1 : +1));
        return 1;
    case kSettingsKeyUp:
    case kSettingsKeyDown: return pg ? pg->up_down_key(dc, key == kSettingsKeyUp ? -1 : +1) : 0;
    case kSettingsKeyAction:
        if (pg)
            act(dc, pg->action_key(dc));
        return 1;
    default: return 0;
    }
}

int32_t CSettingsScreen::remote_key(Hdc, uint32_t message, uint32_t key)
{
    if (key != kRemoteVolumeUp && key != kRemoteVolumeDown)
        return 0;
    const int step = key == kRemoteVolumeUp ? 1 : -1;
    // The message numbers are loaded from app_state() at run time, hence comparisons rather than a
    // switch. A short press steps once, on its key-up.
    if (message == app_state().rcKeyLong.load() || (message == app_state().rcKeyUp.load() && !ui_shared().long_press)) {
        sys_step_volume(step);
        return 1;
    }
    // The key-up that ends a long press is taken without a further step; any other message is left
    // to the caller.
    return message == app_state().rcKeyUp.load() ? 1 : 0;
}

int32_t CSettingsScreen::pen_down(Hdc, int32_t x, int32_t y)
{
    settings::SettingsView& v = *m_view;
    const settings::SettingsView::Control* c = v.hit(x, y);
    Page* pg = shown();
    // A touch beside all controls may still matter to the page, which asks for a repaint by
    // answering true. The press is not recorded, so the matching pen_up does nothing.
    if (!c) {
        if (pg && pg->pen_down_outside(x, y))
            repaint();
        v.pressed = kCtlNone;
        return 0;
    }
    // Recorded before the page sees the press and before the paint, so that the control is drawn
    // held down.
    v.pressed = c->id;
    v.repeated = false;
    if (pg)
        pg->press(v.pressed, x, y);
    paint(v.dc, 1);
    return 1;
}

int32_t CSettingsScreen::pen_move(Hdc, int32_t x, int32_t y)
{
    Page* pg = shown();
    // Moves are frequent, so the screen is repainted only when the page used the drag.
    if (!pg || !pg->drag(m_view->pressed, x, y))
        return 0;
    paint(m_view->dc, 1);
    return 1;
}

void CSettingsScreen::cancel_mode(Hdc)
{
    // Drops the press without carrying out its action: a pen_up that still arrives finds kCtlNone
    // and only answers 1.
    m_view->pressed = kCtlNone;
    m_view->repeated = false;
    paint(m_view->dc, 1);
}

// Carries out a completed tap. Only the close button writes *result; all other controls leave the
// caller's 1, which keeps the overlay open.
void CSettingsScreen::release_action(Hdc dc, int32_t id, int* result)
{
    settings::SettingsView& v = *m_view;
    v.released = id;
    Page* pg = shown();
    switch (id) {
    case kCtlClose: *result = close_pressed(); return;
    case kCtlPageUp: page_rows(-1); return;
    case kCtlPageDown: page_rows(+1); return;
    case kCtlOk:
    case kCtlSet:
        if (pg)
            act(dc, pg->apply(dc));
        return;
    case kCtlCancel:
        if (pg)
            act(dc, pg->cancel(dc));
        return;
    default: break;
    }
    // The remaining ids belong to the page. A row id is relative to the visible part of the list,
    // so first row 6 and id 41 mean row 6 + 41 - 39 = 8.
    if (!pg)
        repaint();
    else if (id >= kCtlRow0)
        act(dc, pg->tap_row(dc, v.first + id - kCtlRow0));
    else
        act(dc, pg->release(dc, id));
}

int32_t CSettingsScreen::pen_up(Hdc dc, int32_t x, int32_t y)
{
    settings::SettingsView& v = *m_view;
    // Kept aside because v.pressed is cleared at once, so that every paint from here on draws the
    // control released.
    const int32_t pressed = v.pressed;
    v.pressed = kCtlNone;
    if (pressed == kCtlNone)
        return 1;
    // A band track is a drag, not a tap: lifting the pen anywhere ends it, without a hit test and
    // without a release action.
    if (pressed >= kCtlTrack0 && pressed < kCtlTrack0 + kBands) {
        v.released = pressed;
        repaint();
        return 1;
    }
    // A tap counts only when the pen lifts over the control it went down on.
    const settings::SettingsView::Control* c = v.hit(x, y);
    if (!c || c->id != pressed) {
        repaint();  // released outside: the control comes back up
        return 1;
    }
    int result = 1;
    release_action(dc, pressed, &result);
    // Cleared only after release_action(), so the flag set during an auto-repeat is still there
    // while the page handles the release.
    v.repeated = false;
    return result;
}

}  // namespace ui
