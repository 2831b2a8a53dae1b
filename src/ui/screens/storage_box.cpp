/*
 * Runs the full-screen overlay that lists stored recordings and pictures, shows the message inbox,
 * previews or plays one entry and deletes checked ones. The current view, kept in ui_shared(),
 * decides which controls shown() admits, and through it what is drawn and what a touch can hit.
 * Input handlers change the view first, then refill the list or inbox and load the selected
 * picture, since those steps act on the view they find; at the end they paint into m_dc and copy
 * that to the owner window. The entries live in the shared storage_list(), with m_names, m_count
 * and m_current kept in step by enter_list() and move_cursor(). Layout is written in landscape
 * coordinates and rotated onto the portrait panel.
 */
#include "ui/screens/storage_box.h"

#include <algorithm>

#include "media/mp4/playback/playback.h"
#include "media/play/display.h"
#include "media/play/media.h"
#include "platform/kernel/text.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "ui/screens/view_screen.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/popup_table.h"
#include "ui/toolkit/ui_state.h"
#include "ui/toolkit/volume.h"

namespace ui {

namespace gdi = plat::gdi;

namespace {

constexpr uint32_t kKeyLeft = 37, kKeyUp = 38, kKeyRight = 39, kKeyDown = 40, kKeyAction = 134;

// Landscape layout (800 x 480).
struct Place {
    int32_t id;
    // Landscape pixels of the top left corner; the size is not listed because the constructor
    // takes it from the bitmap.
    int32_t left, top;
    // Picture resources for the three looks. A 0 under disabled marks a button without such a
    // picture; the two buttons that drawing disables, delete and select-all, both have one.
    uint32_t normal, pressed, disabled;
};
// Some entries share a place, such as play and pause at 290,400 or delete and select-all at
// 16,420. That works only because shown() admits no two of them in the same state; a change there
// must keep them exclusive.
const Place kPlaces[] = {
    {kStoreCtlContentsHeader, 320, 0, 3648, 3647, 0},
    {kStoreCtlMailHeader, 480, 0, 3648, 3647, 0},
    {kStoreCtlClose, 744, 4, 3620, 3621, 0},
    {kStoreCtlBackground, 640, 420, 3623, 3624, 3625},
    {kStoreCtlDelete, 16, 420, 3626, 3627, 3628},
    {kStoreCtlSelectAll, 16, 420, 3629, 3630, 3631},
    {kStoreCtlOk, 170, 420, 3632, 3633, 0},
    // The tabs, each with the picture of what it lists: all, video, audio, pictures.
    {kStoreCtlTab0 + 0, 16, 236, 3635, 3636, 0},
    {kStoreCtlTab0 + 1, 86, 236, 3613, 3614, 0},
    {kStoreCtlTab0 + 2, 156, 236, 3615, 3616, 0},
    {kStoreCtlTab0 + 3, 226, 236, 3617, 3618, 0},
    {kStoreCtlPageUp, 744, 120, 3638, 3639, 0},
    {kStoreCtlPageDown, 744, 360, 3641, 3642, 0},
    {kStoreCtlPlayPreview, 352, 192, 3644, 3645, 0},
    {kStoreCtlPlay, 290, 400, 3650, 3651, 0},
    {kStoreCtlPause, 290, 400, 3652, 3653, 0},
    {kStoreCtlRewind, 200, 400, 3654, 3655, 0},
    {kStoreCtlForward, 380, 400, 3656, 3657, 0},
    {kStoreCtlPlaybackClose, 744, 8, 3660, 3661, 0},
    {kStoreCtlAspect, 16, 8, 3662, 3663, 0},
};

// The position bar (landscape): its frame, and the fill inside it.
constexpr int32_t kBarLeft = 200, kBarTop = 370, kBarLength = 402, kBarThickness = 18;
// The rows (landscape).
constexpr int32_t kRowLeft = 320, kRowTop = 64, kRowRight = 730, kRowHeight = 64;
// Widest name before it has to scroll. A selection row gives 48 pixels to the check box, so its
// name runs from 320 + 48 + 60 = 428 to 718, while a plain row's runs from 380 to 735.
constexpr int32_t kNameWidthList = 355, kNameWidthSelect = 290;
constexpr int32_t kFont = 24;

// Takes landscape edges and gives the portrait rectangle that bitmaps and fills need. Text goes
// through draw_text instead, which expects its rectangle still in landscape.
gdi::Rect portrait(int32_t l, int32_t t, int32_t r, int32_t b) { return ui_rotated_rect(l, t, r, b); }

// Picks the first index of m_icons. Whatever is not video, audio or music, a damaged entry
// included, gets the last icon pair.
int32_t type_index(uint8_t type)
{
    switch (type) {
    case kStoreVideo: return 0;
    case kStoreAudio: return 1;
    case kStoreMusic: return 2;
    default: return 3;
    }
}

// Tells the entries that can be played from pictures and from damaged files, which must not reach
// start_playback().
bool is_recording(uint8_t type) { return type == kStoreVideo || type == kStoreAudio || type == kStoreMusic; }

}  // namespace

// Loads the pictures and places the buttons once; later drawing only changes their states, and
// views differ only in which buttons shown() lets through.
CStorageBox::CStorageBox(plat::res::Module module, plat::win::Hwnd owner, const OverlayPieces& pieces)
    : m_module(module), m_owner(owner), m_pieces(pieces)
{
    m_key_brush = gdi::create_solid_brush(kKeyColour);
    m_white_brush = gdi::create_solid_brush(0xFFFFFF);
    for (const Place& p : kPlaces) {
        auto b = std::make_unique<Button>();
        b->id = p.id;
        b->button.init();
        b->button.load_images(module, p.normal, p.pressed, p.disabled);
        // The bitmap's portrait size gives the landscape extent.
        const int32_t w = b->button.rect().get_height(), h = b->button.rect().get_width();
        // The size must be known before the position: a landscape y becomes a portrait x counted
        // back from the panel width, so the portrait left edge comes from the button's landscape
        // bottom. That is why the images are loaded first and width and height are swapped.
        const gdi::Rect r = portrait(p.left, p.top, p.left + w, p.top + h);
        b->button.set_pos(r.left, r.top);
        m_buttons.push_back(std::move(b));
    }
    // Indexed by type_index() and then by whether the row is the current one, so each pair is the
    // normal icon followed by the one for the highlighted row.
    const uint32_t icons[4][2] = {{3601, 3602}, {3603, 3604}, {3605, 3606}, {3607, 3608}};
    for (int t = 0; t < 4; ++t)
        for (int h = 0; h < 2; ++h)
            m_icons[t][h].load(module, icons[t][h]);
    m_highlight.load(module, 3610);
    m_check[0].load(module, 3611);
    m_check[1].load(module, 3612);
    m_bar_frame.load(module, 3658);
    m_bar.load(module, 3659);
    const gdi::Rect frame = portrait(kBarLeft, kBarTop, kBarLeft + kBarLength, kBarTop + kBarThickness);
    m_bar_frame.set_pos(frame.left, frame.top);
    m_bar.set_pos(frame.left + 1, frame.top + 1);
    m_marquee.init();
    // The inbox cannot measure text itself, so it is given this callback. The label uses the same
    // font size as draw_mail(); if one changes without the other, the lines no longer match the
    // width they were broken for.
    m_inbox.set_fit([this](const char* text) {
        CTextLabel l;
        l.init();
        l.set_size(kFont, 384, kFont);
        return l.fit_chars(text, 384);
    });
}

CStorageBox::~CStorageBox()
{
    // The list is shared and not a member, so its entries would outlive this object if they were
    // not cleared here.
    storage_list().clear();
    gdi::delete_object(m_key_brush);
    gdi::delete_object(m_white_brush);
    for (auto& b : m_buttons)
        b->button.free();
}

// The view is shared state and can change in the middle of a handler through set_view(). Handlers
// that branch on it repeatedly therefore take a copy at the start and compare against that.
int32_t CStorageBox::view() const { return ui_shared().current_view; }
void CStorageBox::set_view(int32_t v) const { ui_shared().current_view = v; }

std::string CStorageBox::display_name(const CStoreItem& item)
{
    // Cuts the last four bytes, a dot and a three-letter extension: "CLIP0001.mp4" becomes
    // "CLIP0001". A name of four bytes or fewer gives an empty string instead of an underflowing
    // length.
    return item.name.size() > 4 ? item.name.substr(0, item.name.size() - 4) : std::string();
}

// Knows only the controls listed in kPlaces. Rows, check boxes and the position bar have no
// Button, so their ids give null here.
CStorageBox::Button* CStorageBox::find(int32_t id)
{
    for (auto& b : m_buttons)
        if (b->id == id)
            return b.get();
    return nullptr;
}

// Which controls the current view shows.
bool CStorageBox::shown(int32_t id) const
{
    const int32_t v = view();
    const bool list = v == kViewStorageBox || v == kViewDeleteSelection;
    // List paging wraps around, so both arrows appear as soon as there is more than one page. The
    // inbox instead shows each arrow only when there is something in that direction.
    const bool paged = m_count > kStoreRowsPerPage;
    switch (id) {
    case kStoreCtlContentsHeader:
    case kStoreCtlMailHeader: return list || v == kViewMail;
    case kStoreCtlClose: return v != kViewPlayback;
    case kStoreCtlBackground: return v == kViewPicture;
    case kStoreCtlDelete: return v == kViewStorageBox || v == kViewMail;
    case kStoreCtlSelectAll:
    case kStoreCtlOk: return v == kViewDeleteSelection;
    case kStoreCtlPageUp: return (list && paged) || (v == kViewMail && m_inbox.has_previous());
    case kStoreCtlPageDown: return (list && paged) || (v == kViewMail && m_inbox.has_next());
    case kStoreCtlPlayPreview: return v == kViewRecordingPreview;
    // Play and pause lie on the same spot; m_paused selects exactly one of them, and with
    // m_controls at 0 neither is there.
    case kStoreCtlPlay: return v == kViewPlayback && m_controls && m_paused;
    case kStoreCtlPause: return v == kViewPlayback && m_controls && !m_paused;
    case kStoreCtlRewind:
    case kStoreCtlForward:
    case kStoreCtlPlaybackClose:
    case kStoreCtlAspect:
    case kStoreCtlBar: return v == kViewPlayback && m_controls;
    default:
        if (id >= kStoreCtlTab0 && id < kStoreCtlTab0 + 4)
            return list;
        // Rows past the end of a short last page are not shown. This also bounds the index for
        // pen_up(): an id that got through hit() maps to an entry below m_count.
        if (id >= kStoreCtlRow0 && id < kStoreCtlRow0 + kStoreRowsPerPage)
            return list && m_first + (id - kStoreCtlRow0) < m_count;
        if (id >= kStoreCtlCheck0 && id < kStoreCtlCheck0 + kStoreRowsPerPage)
            return v == kViewDeleteSelection && m_first + (id - kStoreCtlCheck0) < m_count;
        return false;
    }
}

gdi::Rect CStorageBox::control_rect(int32_t id) const
{
    // hit() depends on this: a hidden control must yield a rectangle that holds no point, or it
    // could still be pressed.
    if (!shown(id))
        return {};
    if (id >= kStoreCtlRow0 && id < kStoreCtlRow0 + kStoreRowsPerPage) {
        const int32_t top = kRowTop + (id - kStoreCtlRow0) * kStoreRowPitch;
        // In the selection view the row begins 48 pixels further right, which leaves the 40-pixel
        // check box a touch area of its own.
        const int32_t left = view() == kViewDeleteSelection ? kRowLeft + 48 : kRowLeft;
        return portrait(left, top, kRowRight, top + kRowHeight);
    }
    if (id >= kStoreCtlCheck0 && id < kStoreCtlCheck0 + kStoreRowsPerPage) {
        const int32_t top = kRowTop + (id - kStoreCtlCheck0) * kStoreRowPitch + 12;
        return portrait(kRowLeft, top, kRowLeft + 40, top + 40);
    }
    // In landscape this is 176 to 626 across and 358 to 400 down, so the widened touch area ends
    // exactly where the play, rewind and forward buttons begin.
    if (id == kStoreCtlBar)  // the frame, with room before and after it along the bar
        return portrait(kBarLeft - 24, kBarTop - 12, kBarLeft + kBarLength + 24, kBarTop + kBarThickness + 12);
    for (const auto& b : m_buttons)
        if (b->id == id)
            return b->button.rect().get_rect();
    return {};
}

int32_t CStorageBox::hit(int32_t x, int32_t y) const
{
    // The first match wins, so small controls stand before the larger areas. A new control must be
    // added here as well, or it is drawn but never reacts to a touch.
    static const int32_t order[] = {
        kStoreCtlClose,          kStoreCtlPlaybackClose,
        kStoreCtlAspect,         kStoreCtlPlay,
        kStoreCtlPause,          kStoreCtlRewind,
        kStoreCtlForward,        kStoreCtlBar,
        kStoreCtlContentsHeader, kStoreCtlMailHeader,
        kStoreCtlBackground,     kStoreCtlDelete,
        kStoreCtlSelectAll,      kStoreCtlOk,
        kStoreCtlPageUp,         kStoreCtlPageDown,
        kStoreCtlPlayPreview,    kStoreCtlTab0,
        kStoreCtlTab0 + 1,       kStoreCtlTab0 + 2,
        kStoreCtlTab0 + 3,       kStoreCtlCheck0,
        kStoreCtlCheck0 + 1,     kStoreCtlCheck0 + 2,
        kStoreCtlCheck0 + 3,     kStoreCtlCheck0 + 4,
        kStoreCtlRow0,           kStoreCtlRow0 + 1,
        kStoreCtlRow0 + 2,       kStoreCtlRow0 + 3,
        kStoreCtlRow0 + 4,
    };
    for (int32_t id : order)
        if (control_rect(id).contains(x, y))
            return id;
    // During playback a touch beside the controls still counts as one on the picture; in the other
    // views it is no control at all.
    return view() == kViewPlayback ? kStoreCtlPicture : 0;
}

// ---- list ----

void CStorageBox::build_names()
{
    // Names run parallel to storage_list() and are read with the same index, so they have to be
    // rebuilt after each scan, before the next paint or timer tick.
    m_names.clear();
    for (const auto& i : storage_list())
        m_names.push_back(display_name(i));
}

void CStorageBox::page(int32_t delta)
{
    if (m_count <= 0)
        return;
    // Rounded up: with 5 rows a page, 12 entries make (12 + 4) / 5 = 3 pages. Going back from page
    // 0 gives -1, which the next step turns into page 2, whose first entry is 10.
    const int32_t pages = (m_count + kStoreRowsPerPage - 1) / kStoreRowsPerPage;
    int32_t p = m_current / kStoreRowsPerPage + delta;
    p = (p % pages + pages) % pages;  // paging wraps
    m_current = std::min(p * kStoreRowsPerPage, m_count - 1);
    move_cursor(0);
}

// Moves the selection with wrap-around and derives the page start, the row and the paging state
// from it. Code that sets m_current directly calls this with 0 afterwards so that those fields
// agree again.
void CStorageBox::move_cursor(int32_t delta)
{
    if (m_count <= 0) {
        m_current = m_first = m_row = m_paging = 0;
        return;
    }
    // The added m_count is needed because % keeps the sign: from entry 0 of 12, a step of -1 gives
    // -1, then 11. With 5 rows a page that entry is on the page starting at 10, in row 1.
    m_current = ((m_current + delta) % m_count + m_count) % m_count;
    m_first = m_current / kStoreRowsPerPage * kStoreRowsPerPage;
    m_row = m_current - m_first;
    // Paging state: 0 for a single page, 2 on the first page, 1 on the last and 3 in between.
    if (m_count <= kStoreRowsPerPage)
        m_paging = 0;
    else if (m_first == 0)
        m_paging = 2;
    else if (m_first + kStoreRowsPerPage >= m_count)
        m_paging = 1;
    else
        m_paging = 3;
    // Remembered so that a later enter_list() comes back to this entry. The empty-list return
    // above leaves the saved value alone.
    m_saved_current = m_current;
    m_marquee.reset_scroll();
}

void CStorageBox::enter_list(bool rescan)
{
    if (rescan) {
        // The mask after m_tab keeps the index within the four tabs. Count and names come from the
        // same scan and must be refreshed together.
        m_count = storage_box_scan_files(kStorageTabMask[m_tab & 3]);
        build_names();
    }
    // The list may have shrunk since the position was saved, for instance after a deletion: saved
    // entry 7 in a list of 5 starts again at 0.
    m_current = m_saved_current < m_count ? m_saved_current : 0;
    move_cursor(0);
}

void CStorageBox::reload()
{
    // The tick runs only while there are entries, so it is stopped first and started again once
    // the new count is known. Views other than the two lists and the inbox end up without it.
    plat::win::kill_timer(m_owner, kTimerOverlayTick);
    bool entries = false;
    if (view() == kViewStorageBox || view() == kViewDeleteSelection) {
        enter_list(true);
        entries = m_count > 0;
    } else if (view() == kViewMail) {
        m_inbox.rebuild(0);
        entries = m_inbox.count() > 0;
    }
    if (entries)
        plat::win::set_timer(m_owner, kTimerOverlayTick, 100);
}

void CStorageBox::kill_view_slide_timer()
{
    if (CViewScreen* v = view_state().view)
        v->kill_osd_timer();
}

void CStorageBox::restore_preview_window() { m_pieces.media->video_set_mode(3, &kStorePreviewRect); }

void CStorageBox::load_selected(gdi::Hdc)
{
    // Only the plain list view loads the selected entry's image; the selection view falls through
    // and does nothing. The index is valid because move_cursor() keeps m_current below m_count.
    if (view() == kViewStorageBox && m_count > 0) {
        const CStoreItem& i = storage_list()[size_t(m_current)];
        storage_box_load_image(i.type, i.name);
    } else if (view() == kViewMail) {
        const InboxMessage* m = m_inbox.current();
        // A picture message names its file by its whole path: the carousel writes it in
        // the folder of its module inside the storage folder.
        m_mail_picture = false;
        if (m && m->type == 3) {
            // The video window is already in its rectangle mode (the preview's place):
            // it is moved to the picture area.
            m_pieces.media->video_set_mode(3, &kStoreMailPictureRect);
            ::video_move_rect(&kStoreMailPictureRect);
            m_mail_picture = storage_box_show_mail_picture(m->text);
        }
        // Shown: the message is read.
        m_inbox.mark_read();
    }
}

// Opens the current entry of view 11: a picture full screen (54), a recording's preview
// full screen (53).
void CStorageBox::open_current(gdi::Hdc)
{
    if (m_count <= 0)
        return;
    const CStoreItem& i = storage_list()[size_t(m_current)];
    if (i.type == kStoreDamaged)
        return;  // nothing to show: it can only be deleted
    // The view also decides what paint() draws over the full-screen image: the play button for a
    // recording, the background button for a picture.
    set_view(i.type == kStorePicture ? kViewPicture : kViewRecordingPreview);
    m_pieces.media->video_set_mode(4, nullptr);
    kill_view_slide_timer();
    storage_box_load_image(i.type, i.name);
}

// From a preview (or the playback) to the next or previous entry, through the list.
void CStorageBox::step_entry(gdi::Hdc dc, int32_t delta, bool reopen)
{
    // The list view is restored first because open_current() chooses the new view from the entry
    // it lands on; a step can lead from a recording to a picture.
    set_view(kViewStorageBox);
    enter_list(true);
    move_cursor(delta);
    if (reopen)
        open_current(dc);
}

// ---- drawing ----

void CStorageBox::draw_text(gdi::Hdc dc, const std::u16string& text, const gdi::Rect& l, uint32_t colour, int32_t font,
                            int32_t max_extent)
{
    // The rectangle is in landscape and rotated here: its top counts back from the panel width and
    // becomes x, its left becomes y. For {28, 432, 150, 466} on the 480-wide panel that gives x 48
    // and y 28, with a label height of 34 - 7 = 27 and a width of 122.
    CTextLabel label;
    label.init();
    label.set_text(text);
    label.set_style(colour, 0, nullptr, 0);
    label.set_size(std::max(l.height() - 7, 1), l.width(), font);
    label.set_pos(kPanelWidth - l.top, l.left);
    label.draw(dc, 0, -1, max_extent, 0);
}

namespace {

// Row names, and a button's label: dark, grey on a button that does not react.
constexpr gdi::ColorRef kRowText = 0x000000;
constexpr gdi::ColorRef kDisabledText = 0x8C8C8C;
gdi::ColorRef label_colour(bool enabled) { return enabled ? 0x000000 : kDisabledText; }

}  // namespace

void CStorageBox::draw_button(gdi::Hdc dc, int32_t id)
{
    if (!shown(id))
        return;
    Button* b = find(id);
    if (!b)
        return;
    // Setting the pressed state would replace the disabled one, so a disabled button is left as it
    // is. Callers must therefore call set_enabled() before drawing.
    if (b->button.get_state() != kButtonDisabled)
        b->button.set_pressed(m_pressed == id ? 1 : 0);
    b->button.draw(dc, 1);
}

void CStorageBox::draw_list(gdi::Hdc dc)
{
    const bool select = view() == kViewDeleteSelection;
    // Header tabs: the contents one current.
    find(kStoreCtlContentsHeader)->button.set_pressed(1);
    draw_button(dc, kStoreCtlMailHeader);
    // Drawn directly because draw_button() would set the pressed state again from m_pressed, and
    // here the pressed picture marks the current header. The tabs below are handled the same way.
    find(kStoreCtlContentsHeader)->button.draw(dc, 1);
    draw_text(dc, u"컨텐츠", {336, 12, 470, 48}, 0x000000, kFont);
    draw_text(dc, u"QV메일", {496, 12, 630, 48}, 0x000000, kFont);
    for (int t = 0; t < 4; ++t) {
        Button* b = find(kStoreCtlTab0 + t);
        b->button.set_pressed(t == m_tab ? 1 : 0);
        b->button.draw(dc, 1);
    }
    // The preview shows through the key colour; an empty list has none, and the video
    // window (still holding the last live picture) stays covered.
    gdi::fill_rect(
        dc, gdi::Rect{kStorePreviewRect.left, kStorePreviewRect.top, kStorePreviewRect.right, kStorePreviewRect.bottom},
        m_count > 0 ? m_key_brush : m_white_brush);
    const auto& list = storage_list();
    for (int32_t r = 0; r < kStoreRowsPerPage; ++r) {
        const int32_t e = m_first + r;
        // Checked against both the count of the last scan and the list itself, since the list is
        // shared and its size is not held by this class.
        if (e >= m_count || size_t(e) >= list.size())
            break;
        const bool cur = e == m_current;
        const int32_t top = kRowTop + r * kStoreRowPitch;
        int32_t left = kRowLeft;
        if (cur) {
            const gdi::Rect hl = portrait(kRowLeft, top, kRowLeft + 460, top + kRowHeight);
            m_highlight.set_pos(hl.left, hl.top);
            m_highlight.draw(dc, 1);
        }
        if (select) {
            CBitmapImage& box = m_check[list[size_t(e)].checked ? 1 : 0];
            const gdi::Rect br = portrait(left, top + 12, left + 40, top + 52);
            box.set_pos(br.left, br.top);
            box.draw(dc, 1);
            // Icon and name are placed relative to left, so this one step moves both clear of the
            // check box.
            left += 48;
        }
        CBitmapImage& icon = m_icons[type_index(list[size_t(e)].type)][cur ? 1 : 0];
        const gdi::Rect ir = portrait(left + 4, top + 8, left + 52, top + 56);
        icon.set_pos(ir.left, ir.top);
        icon.draw(dc, 1);
        const int32_t width = select ? kNameWidthSelect : kNameWidthList;
        const std::u16string name = plat::cp949_to_u16(m_names[size_t(e)]);
        const gdi::Rect nr{left + 60, top + 18, left + 60 + width, top + 18 + kFont + 8};
        // The current row's pale highlight takes the same dark text as the others.
        if (cur && m_marquee_on) {
            // The scrolling name uses a member label because its scroll position has to survive
            // from one paint to the next; draw_text() makes a new label each time. Size and
            // position follow the same rules as there, so the text does not jump when scrolling
            // starts.
            m_marquee.set_text(name);
            m_marquee.set_style(kRowText, 0, nullptr, 0);
            m_marquee.set_size(nr.height() - 7, nr.width(), kFont);
            m_marquee.set_pos(kPanelWidth - nr.top, nr.left);
            m_marquee.draw_marquee(dc, width);
        } else {
            draw_text(dc, name, nr, kRowText, kFont, width);
        }
    }
    if (select) {
        Button* all = find(kStoreCtlSelectAll);
        all->button.set_enabled(m_count > 0 ? 1 : 0);
        draw_button(dc, kStoreCtlSelectAll);
        // The label offers to uncheck when everything is checked. The count is tested too so that
        // an empty list still reads as "select all".
        draw_text(dc, storage_box_all_checked() && m_count > 0 ? u"모두해제" : u"모두선택", {28, 432, 150, 466},
                  label_colour(m_count > 0), kFont);
        draw_button(dc, kStoreCtlOk);
        draw_text(dc, u"확인", {182, 432, 300, 466}, 0x000000, kFont);
    } else {
        Button* del = find(kStoreCtlDelete);
        del->button.set_enabled(m_count > 0 ? 1 : 0);
        draw_button(dc, kStoreCtlDelete);
        draw_text(dc, u"삭제", {28, 432, 150, 466}, label_colour(m_count > 0), kFont);
    }
    draw_button(dc, kStoreCtlPageUp);
    draw_button(dc, kStoreCtlPageDown);
}

void CStorageBox::draw_mail(gdi::Hdc dc)
{
    find(kStoreCtlMailHeader)->button.set_pressed(1);
    draw_button(dc, kStoreCtlContentsHeader);
    find(kStoreCtlMailHeader)->button.draw(dc, 1);
    draw_text(dc, u"컨텐츠", {336, 12, 470, 48}, 0x000000, kFont);
    // The header text comes from the inbox here, while the list views draw a fixed one, hence the
    // wider rectangle.
    draw_text(dc, m_inbox.title(), {496, 12, 740, 48}, 0x000000, kFont);
    const gdi::Rect area{kStoreMailPictureRect.left, kStoreMailPictureRect.top, kStoreMailPictureRect.right,
                         kStoreMailPictureRect.bottom};
    const InboxMessage* m = m_inbox.current();
    if (m && m->type == 3) {
        // The picture shows through the key colour; a file that could not be read leaves
        // the area empty.
        gdi::fill_rect(dc, area, m_mail_picture ? m_key_brush : m_white_brush);
    } else {
        gdi::fill_rect(dc, area, m_white_brush);
        // Lines 34 px apart down the landscape text area (its left edge is portrait y 320).
        int32_t top = kPanelWidth - area.right;
        for (const std::string& line : m_inbox.lines()) {
            draw_text(dc, plat::cp949_to_u16(line), {area.top, top, area.bottom, top + kInboxLinePitch}, 0x000000,
                      kFont);
            top += kInboxLinePitch;
        }
    }
    Button* del = find(kStoreCtlDelete);
    del->button.set_enabled(m_inbox.count() > 0 ? 1 : 0);
    draw_button(dc, kStoreCtlDelete);
    draw_text(dc, u"삭제", {28, 432, 150, 466}, label_colour(m_inbox.count() > 0), kFont);
    draw_button(dc, kStoreCtlPageUp);
    draw_button(dc, kStoreCtlPageDown);
}

void CStorageBox::paint(gdi::Hdc dc, int32_t copy)
{
    if (!dc)
        return;
    const gdi::Rect all{0, 0, kPanelWidth, kPanelHeight};
    const int32_t v = view();
    // The list and inbox views cover the whole screen in white and leave the video visible only
    // where they fill with the key colour; the remaining views start from the key colour and draw
    // their controls over the video.
    if (v == kViewStorageBox || v == kViewDeleteSelection || v == kViewMail)
        gdi::fill_rect(dc, all, m_white_brush);
    else
        gdi::fill_rect(dc, all, m_key_brush);  // the video window full screen
    if (v == kViewStorageBox || v == kViewDeleteSelection)
        draw_list(dc);
    else if (v == kViewMail)
        draw_mail(dc);
    else if (v == kViewPlayback)
        draw_playback(dc);
    else if (v == kViewRecordingPreview)
        draw_button(dc, kStoreCtlPlayPreview);
    else if (v == kViewPicture) {
        draw_button(dc, kStoreCtlBackground);
        draw_text(dc, u"배경설정", {652, 432, 770, 466}, 0x000000, kFont);
    }
    if (v != kViewPlayback)
        draw_button(dc, kStoreCtlClose);
    if (copy)
        copy_to_window(dc, nullptr);
}

void CStorageBox::copy_to_window(gdi::Hdc dc, const gdi::Rect* r)
{
    if (!m_owner || !dc)
        return;
    // The rectangle is in portrait panel coordinates, the same in the memory picture and the
    // window; null means the whole panel.
    const gdi::Rect a = r ? *r : gdi::Rect{0, 0, kPanelWidth, kPanelHeight};
    gdi::Hdc w = plat::win::get_dc(m_owner);
    if (!w)
        return;
    gdi::bitblt(w, a.left, a.top, a.width(), a.height(), dc, a.left, a.top, gdi::SRCCOPY);
    plat::win::release_dc(m_owner, w);
}

// ---- input ----

int32_t CStorageBox::key_down(gdi::Hdc dc, uint32_t vk)
{
    const int32_t v = view();
    int32_t result = 1;
    if (v == kViewPlayback) {
        if (vk == kKeyUp || vk == kKeyDown) {
            volume_step(vk == kKeyDown ? 1 : -1);
            // Controls that are already up keep their value; hidden ones are brought up with 2.
            // The timer is set again at each key, so they go 3 seconds after the last one.
            if (m_controls == 0)
                m_controls = 2;
            plat::win::set_timer(m_owner, kTimerOverlayAutoHide, 3000);
        } else {
            return 0;
        }
    } else if (vk == kKeyLeft || vk == kKeyRight) {
        if (v != kViewStorageBox && v != kViewDeleteSelection)
            return 0;
        // Left goes forward through the list and right goes back. Only the plain list then loads
        // an image, as the selection view has no preview to update.
        move_cursor(vk == kKeyLeft ? 1 : -1);
        if (v == kViewStorageBox)
            load_selected(dc);
    } else if (vk == kKeyDown) {
        if (v != kViewStorageBox)
            return 0;
        set_view(kViewMail);
        reload();
        load_selected(dc);
    } else if (vk == kKeyUp) {
        if (v != kViewMail)
            return 0;
        set_view(kViewStorageBox);
        // A picture message may have moved the video window to the mail area, and it is still in
        // rectangle mode, so moving it back to the preview place is enough. This happens before
        // load_selected() brings up the entry's image.
        reload();
        ::video_move_rect(&kStorePreviewRect);
        load_selected(dc);
    } else if (vk == kKeyAction) {
        if (v == kViewStorageBox) {
            open_current(dc);
            result = 0;
        } else if (v == kViewRecordingPreview) {
            start_playback(dc);
        } else if (v == kViewPicture) {
            set_view(kViewStorageBox);
            restore_preview_window();
            load_selected(dc);
        }
    } else {
        return 0;
    }
    paint(m_dc, 0);
    copy_to_window(m_dc, nullptr);
    return result;
}

int32_t CStorageBox::pen_down(gdi::Hdc dc, int32_t x, int32_t y)
{
    if (view() == kViewPlayback) {
        // With the controls hidden the whole screen is one touch target, so neither the volume bar
        // nor a button can be hit by accident.
        if (m_controls == 0) {
            m_pressed = kStoreCtlPicture;
            return 1;
        }
        plat::win::set_timer(m_owner, kTimerOverlayAutoHide, 3000);
        // The volume bar has the first say.
        if (m_pieces.volume) {
            m_pieces.volume->set_layout(1);
            if (m_pieces.volume->pen_down(dc, x, y)) {
                m_pressed = kStoreCtlVolume;
                return 1;
            }
        }
    }
    m_pressed = hit(x, y);
    // A touch on the bare picture has no pressed look, so the repaint is saved.
    if (m_pressed != 0 && m_pressed != kStoreCtlPicture) {
        paint(m_dc, 0);
        copy_to_window(m_dc, nullptr);
    }
    (void)dc;
    return m_pressed != 0 ? 1 : 0;
}

void CStorageBox::cancel_mode(gdi::Hdc)
{
    // A seek that was still being held is completed and a volume drag is ended, but a pressed
    // button is dropped: with m_pressed at 0 the following pen_up() does nothing.
    if (view() == kViewPlayback && m_held)
        carry_out_seek();
    if (m_pressed == kStoreCtlVolume && m_pieces.volume)
        m_pieces.volume->on_drag_end(m_dc);
    m_pressed = 0;
    paint(m_dc, 0);
    copy_to_window(m_dc, nullptr);
}

int32_t CStorageBox::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    // Taken and cleared at once, so that the repaint on whichever path follows shows the button
    // released.
    const int32_t pressed = m_pressed;
    m_pressed = 0;
    m_released = 0;
    if (pressed == 0)
        return 0;
    const int32_t v = view();
    if (v == kViewPlayback) {
        const int32_t r = playback_pen_up(dc, pressed, x, y);
        paint(m_dc, 0);
        copy_to_window(m_dc, nullptr);
        return r;
    }
    const int32_t id = hit(x, y);
    // A control acts only when the pen is lifted on the one it went down on; sliding off cancels
    // it and just redraws.
    if (id != pressed) {
        paint(m_dc, 0);
        copy_to_window(m_dc, nullptr);
        return 0;
    }
    m_released = id;
    const bool list = v == kViewStorageBox || v == kViewDeleteSelection;
    if (id == kStoreCtlClose) {
        return 1;  // the overlay retunes and hides
    } else if (list && id >= kStoreCtlTab0 && id < kStoreCtlTab0 + 4) {
        m_tab = id - kStoreCtlTab0;
        // enter_list() goes back to the saved position, which belongs to the previous tab, so it
        // is reset before the reload.
        m_saved_current = 0;
        reload();
        load_selected(dc);
    } else if (id == kStoreCtlMailHeader && v == kViewStorageBox) {
        set_view(kViewMail);
        reload();
        load_selected(dc);
    } else if (id == kStoreCtlContentsHeader && v == kViewMail) {
        set_view(kViewStorageBox);
        reload();
        ::video_move_rect(&kStorePreviewRect);
        load_selected(dc);
    } else if (id == kStoreCtlDelete && v == kViewStorageBox) {
        // The delete button stays touchable when it is drawn disabled, because shown() looks only
        // at the view; the count has to be tested here again.
        if (m_count > 0)
            set_view(kViewDeleteSelection);
    } else if (id == kStoreCtlDelete && v == kViewMail) {
        // The message is removed only when the question returns 0. load_selected() then handles
        // whichever message has become current.
        if (m_inbox.count() > 0 && m_pieces.popups->popup_show(POPUP_DELETE_SELECTED, 0) == 0) {
            m_inbox.remove_current();
            m_pieces.popups->popup_show(POPUP_DELETED, 0);
            load_selected(dc);
        }
    } else if (list && id >= kStoreCtlRow0 && id < kStoreCtlRow0 + kStoreRowsPerPage) {
        const int32_t e = m_first + (id - kStoreCtlRow0);
        m_current = e;
        move_cursor(0);
        if (v == kViewStorageBox) {
            open_current(dc);
            // A tapped recording passes through its preview straight into playback, whereas the
            // action key stops at the preview. Damaged entries fail this test, matching
            // open_current(), which leaves them unopened.
            if (is_recording(storage_list()[size_t(e)].type))
                start_playback(dc);
        }
    } else if (v == kViewDeleteSelection && id >= kStoreCtlCheck0 && id < kStoreCtlCheck0 + kStoreRowsPerPage) {
        CStoreItem& i = storage_list()[size_t(m_first + (id - kStoreCtlCheck0))];
        i.checked = i.checked ? 0 : 1;
    } else if (v == kViewDeleteSelection && id == kStoreCtlSelectAll) {
        storage_box_select_all();
    } else if (v == kViewDeleteSelection && id == kStoreCtlOk) {
        // The scan count and names are out of date after the deletion, so the reload must follow
        // before anything is painted.
        storage_box_delete_checked(*m_pieces.popups, kStorageTabMask[m_tab & 3]);
        set_view(kViewStorageBox);
        reload();
        load_selected(dc);
    } else if (id == kStoreCtlPageUp || id == kStoreCtlPageDown) {
        const int32_t d = id == kStoreCtlPageUp ? -1 : 1;
        if (list) {
            page(d);
            if (v == kViewStorageBox)
                load_selected(dc);
        } else if (v == kViewMail) {
            m_inbox.step(d);
            load_selected(dc);
        }
    } else if (id == kStoreCtlPlayPreview && v == kViewRecordingPreview) {
        start_playback(dc);
    } else if (id == kStoreCtlBackground && v == kViewPicture) {
        if (m_count > 0)
            storage_box_set_background(*m_pieces.popups, storage_list()[size_t(m_current)].name);
    }
    paint(m_dc, 0);
    copy_to_window(m_dc, nullptr);
    return 1;
}

int32_t CStorageBox::on_flick(gdi::Hdc dc, int32_t direction)
{
    const int32_t v = view();
    // Directions 1 and 2 step to the previous and next entry, 3 and 4 to the previous and next
    // inbox page. When the inbox has no such page the flick returns 0 and nothing is redrawn.
    if ((v == kViewRecordingPreview || v == kViewPicture) && (direction == 1 || direction == 2)) {
        step_entry(dc, direction == 2 ? 1 : -1, true);
    } else if (v == kViewMail && (direction == 3 || direction == 4)) {
        if (!(direction == 4 ? m_inbox.next_page() : m_inbox.previous_page()))
            return 0;
    } else {
        return 0;
    }
    paint(m_dc, 0);
    copy_to_window(m_dc, nullptr);
    return 1;
}

int32_t CStorageBox::remote_key(gdi::Hdc dc, uint32_t message, uint32_t key)
{
    const int32_t v = view();
    const bool up = message == app_state().rcKeyUp.load();
    const bool down = message == app_state().rcKeyDown.load();
    const bool lng = message == app_state().rcKeyLong.load();
    if (v == kViewRecordingPreview || v == kViewPicture) {
        // Previews react only to the release of a key, so a press and its release do not step
        // twice.
        if (!up)
            return 0;
        if (key == kRemoteNext || key == kRemotePrevious) {
            if (ui_shared().long_press && m_held) {
                carry_out_seek();
                return 1;
            }
            step_entry(dc, key == kRemoteNext ? 1 : -1, true);
        } else if (key == kRemoteClose && v == kViewRecordingPreview) {
            start_playback(dc);
        } else {
            return 0;
        }
        paint(m_dc, 0);
        copy_to_window(m_dc, nullptr);
        return 1;
    }
    if (v != kViewPlayback || key == kRemoteFavourite)
        return 0;
    // The volume bar takes the volume keys for press, hold and release alike. The volume branches
    // further down are reached only when there is no bar.
    if ((key == kRemoteVolumeUp || key == kRemoteVolumeDown) && m_pieces.volume) {
        m_pieces.volume->set_layout(1);
        m_pieces.volume->remote_key(dc, message, key);
        show_controls(dc);
        return 1;
    }
    // A press only marks the matching button; pausing or changing the entry waits for the release,
    // because until then it may still become a long press.
    if (down) {
        if (key == kRemoteVolumeUp || key == kRemoteVolumeDown)
            volume_step(key == kRemoteVolumeUp ? 1 : -1);
        else if (key == kRemoteClose)
            m_pressed = m_paused ? kStoreCtlPlay : kStoreCtlPause;
        else if (key == kRemotePrevious)
            m_pressed = kStoreCtlRewind;
        else if (key == kRemoteNext)
            m_pressed = kStoreCtlForward;
        else
            return 0;
    } else if (lng) {
        if (key == kRemotePrevious || key == kRemoteNext)
            seek_step(key == kRemoteNext);
        else if (key == kRemoteVolumeUp || key == kRemoteVolumeDown)
            volume_step(key == kRemoteVolumeUp ? 1 : -1);
        else
            return 0;  // a long press of 1 is ignored
    } else if (up) {
        m_pressed = 0;
        if (key == kRemoteClose) {
            m_paused = m_paused ? 0 : 1;
            playback_pause(m_paused, 0);
        } else if (key == kRemoteNext || key == kRemotePrevious) {
            // After a long press the release ends the seek that seek_step() began and stays on the
            // entry; after a short one it leaves for the next or previous entry.
            if (ui_shared().long_press) {
                carry_out_seek();
                paint(m_dc, 0);
                copy_to_window(m_dc, nullptr);
                return 1;
            }
            stop_playback(dc, key == kRemoteNext ? 1 : -1);
            paint(m_dc, 0);
            copy_to_window(m_dc, nullptr);
            return 1;
        } else if (key != kRemoteVolumeUp && key != kRemoteVolumeDown) {
            return 0;
        }
    } else {
        return 0;
    }
    show_controls(dc);
    return 1;
}

void CStorageBox::on_timer(gdi::Hdc dc, uintptr_t id)
{
    const int32_t v = view();
    if (id == kTimerOverlayList) {
        // The timer can still fire after playback was left by another way, and then it removes
        // itself.
        if (v != kViewPlayback) {
            plat::win::kill_timer(m_owner, kTimerOverlayList);
            return;
        }
        const uint32_t state = media_state();
        // A player that ended by itself (an unplayable file) closes as the end does.
        if (state == MEDIA_STOPPING || !playback_active()) {
            plat::win::kill_timer(m_owner, kTimerOverlayList);
            m_paused = 0;
            // The player is stopped before the list is scanned again, and the view is set before
            // load_selected(), which would load nothing while the view is still playback.
            playback_stop();
            set_view(kViewStorageBox);
            enter_list(true);
            restore_preview_window();
            load_selected(dc);
            paint(m_dc, 0);
            // While playing, the repaint keeps the position bar moving; with the controls hidden
            // or the player paused nothing changes, so none is made.
            copy_to_window(m_dc, nullptr);
        } else if (state == MEDIA_PLAYING && m_controls) {
            paint(m_dc, 0);
            copy_to_window(m_dc, nullptr);
        }
    } else if (id == kTimerOverlayAutoHide) {
        // Window timers repeat, so it is removed at its first tick to act once for each time the
        // controls are shown.
        plat::win::kill_timer(m_owner, kTimerOverlayAutoHide);
        if (m_controls) {
            m_controls = 0;
            paint(m_dc, 0);
            copy_to_window(m_dc, nullptr);
        }
    } else if (id == kTimerOverlayTick) {
        if ((v == kViewStorageBox || v == kViewDeleteSelection) && m_count > 0 && m_dc) {
            CTextLabel probe;
            probe.init();
            // Measured with the row font, so the result agrees with what draw_list() draws. Only a
            // name wider than its column, 355 or 290 pixels, is repainted at each tick to scroll;
            // a shorter one costs just the measurement.
            probe.set_size(kFont, 400, kFont);
            const int32_t width = v == kViewDeleteSelection ? kNameWidthSelect : kNameWidthList;
            m_marquee_on = probe.measure_text(plat::cp949_to_u16(m_names[size_t(m_current)])) > width;
            if (m_marquee_on) {
                paint(m_dc, 0);
                copy_to_window(m_dc, nullptr);
            }
        }
    }
}

}  // namespace ui
