/*
 * Lays out and runs the overlay toolbar: seven fixed icon buttons, a two-way side toggle and a
 * column of function buttons with a video and an audio form. pen_down stores the id of the touched
 * button in m_pressed, and pen_up or cancel ends that press; a release inside the button leaves
 * its id in m_released for the owner to act on. The column form is worked out from the tuning on
 * each use rather than stored, and button states are refreshed before the column is painted or
 * hit-tested.
 */
#include "ui/toolkit/toolbar.h"

#include <string_view>
#include <utility>

#include "ui/toolkit/overlay_services.h"

namespace gdi = plat::gdi;

namespace ui {

namespace {

constexpr gdi::ColorRef kWhite = 0xFFFFFF, kGrey = 0x565656;
constexpr uint32_t kLabelStyle = 5;

struct Icon {
    int32_t right, top;
    uint32_t normal, pressed;
    const char16_t* label;
};
// The order must match ToolbarId from kTbChannelPanel on, since pen_down turns an index into an id
// by adding it: index 3 is 2 + 3 = 5, kTbFavourite. Positions are right edges, as the image widths
// are known only after loading.
constexpr Icon kIcons[7] = {
    {415, 8, 2029, 2030, nullptr},         {330, 8, 2032, 2033, nullptr},         {246, 8, 2027, 2028, nullptr},
    {415, 711, 2140, 2141, u"선호\n채널"}, {330, 711, 2140, 2141, u"채널\n입력"}, {246, 711, 2224, 2225, nullptr},
    {161, 711, 2226, 2227, nullptr},
};

struct ColumnEntry {
    int32_t top;
    uint32_t pressed;
    const char16_t* label;
    int32_t font;
};
// Here and in kAudio the order again follows the ids, from kTbVideoGuide and kTbAudioGuide.
constexpr ColumnEntry kVideo[6] = {
    {1, 2071, u"채널\n가이드", 30}, {134, 2071, u"화면캡처", 30}, {267, 2071, u"녹화", 30},
    {400, 2071, u"보관함", 30},     {533, 2073, u"화면설정", 30}, {666, 2073, u"환경설정", 30},
};
constexpr ColumnEntry kAudio[4] = {
    {1, 2079, u"채널\n가이드", 32},
    {201, 2079, u"녹음", 30},
    {401, 2079, u"보관함", 30},
    {601, 2079, u"환경설정", 30},
};
constexpr int32_t kColumnRight = 76;

// The label is set for each of the three states, because a column button can become disabled at
// run time; only the disabled one is grey.
void set_column_label(CImageButton* b, std::u16string_view text, int32_t top, int32_t font)
{
    b->set_label(kButtonNormal, text, kColumnRight, top - 1, font, kWhite, kLabelStyle, nullptr);
    b->set_label(kButtonPressed, text, kColumnRight, top - 1, font, kWhite, kLabelStyle, nullptr);
    b->set_label(kButtonDisabled, text, kColumnRight, top - 1, font, kGrey, kLabelStyle, nullptr);
}

uint32_t media_state() { return overlay_services().media().media_state(); }
uint32_t recorder_state() { return overlay_services().record_state(); }

}  // namespace

CToolbarPanel::CToolbarPanel(plat::win::Hwnd m_owner, plat::res::Module m) : m_module(m), m_owner(m_owner)
{
    set_size(kPanelWidth, kPanelHeight);
    for (int i = 0; i < 7; ++i) {
        CImageButton& b = m_buttons[i];
        const Icon& c = kIcons[i];
        b.load_images(m, c.normal, c.pressed, 0);
        b.set_pos(c.right - b.rect().get_width(), c.top);
        if (c.label) {
            b.set_label(kButtonNormal, c.label, c.right, c.top, 29, kWhite, kLabelStyle, nullptr);
            b.set_label(kButtonPressed, c.label, c.right, c.top, 29, kWhite, kLabelStyle, nullptr);
        }
    }
    // Both toggles sit at the same place; only the one at m_side is drawn and tested, so changing
    // m_side swaps the picture.
    const uint32_t toggles[2][2] = {{2039, 2040}, {2061, 2062}};
    for (int i = 0; i < 2; ++i) {
        m_toggle[i].load_images(m, toggles[i][0], toggles[i][1], 0);
        m_toggle[i].set_pos(161 - m_toggle[i].rect().get_width(), 8);
    }
    for (int i = 0; i < 6; ++i) {
        // The column buttons get id 0 for their normal image; their usual look comes from the
        // column background, which is why a redraw goes through draw_column_button.
        m_video[i].load_images(m, 0, kVideo[i].pressed, 0);
        m_video[i].set_pos(kColumnRight - m_video[i].rect().get_width(), kVideo[i].top);
        set_column_label(&m_video[i], kVideo[i].label, kVideo[i].top, kVideo[i].font);
    }
    for (int i = 0; i < 4; ++i) {
        m_audio[i].load_images(m, 0, kAudio[i].pressed, 0);
        m_audio[i].set_pos(kColumnRight - m_audio[i].rect().get_width(), kAudio[i].top);
        set_column_label(&m_audio[i], kAudio[i].label, kAudio[i].top, kAudio[i].font);
    }
    m_column[0].load(m, 2075);
    m_column[1].load(m, 2077);
    for (auto& c : m_column)
        c.set_pos(kColumnRight - c.rect().get_width(), 0);
    m_key_brush = gdi::create_solid_brush(kKeyColour);
}

CToolbarPanel::~CToolbarPanel()
{
    if (m_key_brush)
        gdi::delete_object(m_key_brush);
}

bool CToolbarPanel::video_layout() const
{
    OverlayServices& s = overlay_services();
    // Only the two low bits count: flags 6 masked with 3 give 2, the video column. When neither or
    // both bits are set, the tuning still waiting decides, and with nothing waiting the result is
    // the audio column.
    const uint32_t mode = s.tuning().tune_mode_flags() & 3;
    if (mode == 2)
        return true;
    if (mode == 1)
        return false;
    return (s.tuning().pending_kind() & 3) == 2;
}

void CToolbarPanel::apply_enables()
{
    // Playing means media state 2 and recording means recorder state 2, while other non-zero
    // recorder states count only where the code tests rec against 0. The audio record button is
    // enabled during playback whenever the recorder is not at 0, even if the service is not
    // recordable, so that it can serve as the stop button.
    const bool playing = media_state() == 2;
    const uint32_t rec = recorder_state();
    const bool recording = rec == 2;
    const bool recordable = overlay_services().current_recordable() != 0;
    auto set = [](CImageButton& b, bool enabled) {
        // A held button keeps its state until it is m_released.
        if (b.get_state() != kButtonPressed)
            b.set_enabled(enabled ? 1 : 0);
    };
    set(m_video[0], true);
    set(m_video[1], playing && !recording);
    set(m_video[2], playing && recordable);
    set(m_video[3], !recording);
    set(m_video[4], true);
    set(m_video[5], true);
    set(m_audio[0], true);
    set(m_audio[1], playing && (rec != 0 || recordable));
    set(m_audio[2], !recording);
    set(m_audio[3], true);
    // The record buttons switch to their stop wording in every non-zero recorder state, not just
    // in state 2.
    m_video[2].set_label_text(rec != 0 ? u"녹화정지" : u"녹화");
    m_audio[1].set_label_text(rec != 0 ? u"녹음정지" : u"녹음");
}

// A column button over its piece of the column background.
void CToolbarPanel::draw_column_button(gdi::Hdc dc, CImageButton& b)
{
    if (!dc)
        return;
    // The background piece under the button is copied first, so the pressed picture does not
    // remain after a release. The source position is relative to the background: a button with top
    // 134 over a background at top 0 takes the piece from row 134.
    const CBitmapImage& bg = m_column[video_layout() ? 0 : 1];
    bg.draw_part(dc, b.rect().get_x() - bg.rect().get_x(), b.rect().get_y() - bg.rect().get_y(), b.rect().get_width(),
                 b.rect().get_height(), 0);
    b.draw(dc, 0);
}

const CImageButton* CToolbarPanel::button(int32_t id) const
{
    if (id == kTbSideToggle)
        return &m_toggle[m_side];
    // Each id range maps onto one array by subtracting its first id: 11 gives m_video[2]. kTbNone
    // and kTbDisabled belong to no range and give null.
    if (id >= kTbChannelPanel && id <= kTbMessages)
        return &m_buttons[id - kTbChannelPanel];
    if (id >= kTbVideoGuide && id <= kTbVideoSettings)
        return &m_video[id - kTbVideoGuide];
    if (id >= kTbAudioGuide && id <= kTbAudioSettings)
        return &m_audio[id - kTbAudioGuide];
    return nullptr;
}

CImageButton* CToolbarPanel::find_button(int32_t id)
{
    // Casting const away is valid here because this method is itself called on a non-const panel.
    return const_cast<CImageButton*>(std::as_const(*this).button(id));
}

int32_t CToolbarPanel::pen_down(gdi::Hdc dc, int32_t x, int32_t y)
{
    m_pressed = kTbNone;
    for (int i = 0; i < 7; ++i) {
        if (m_buttons[i].pen_down(x, y)) {
            if (dc)
                m_buttons[i].draw(dc, 1);
            m_pressed = kTbChannelPanel + i;
            return 1;
        }
    }
    if (m_toggle[m_side].pen_down(x, y)) {
        if (dc)
            m_toggle[m_side].draw(dc, 1);
        m_pressed = kTbSideToggle;
        return 1;
    }
    // The enables are brought up to date before the column is tested, because the media or
    // recorder state may have changed since the last paint.
    apply_enables();
    const bool vid = video_layout();
    CImageButton* col = vid ? m_video : m_audio;
    const int n = vid ? 6 : 4;
    const int32_t first = vid ? kTbVideoGuide : kTbAudioGuide;
    for (int i = 0; i < n; ++i) {
        CImageButton& b = col[i];
        // A touch on a disabled button is still claimed, with its own id, so the caller does not
        // treat it as a touch outside the toolbar.
        if (b.get_state() == kButtonDisabled) {
            if (b.hit_test(x, y)) {
                m_pressed = kTbDisabled;
                return 1;
            }
            continue;
        }
        if (b.pen_down(x, y)) {
            if (dc)
                b.draw(dc, 0);
            m_pressed = first + i;
            return 1;
        }
    }
    return 0;
}

int32_t CToolbarPanel::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    int32_t result = 0;
    if (m_pressed == kTbSideToggle) {
        CImageButton& b = m_toggle[m_side];
        // m_side changes before the redraw, so the toggle drawn is the new one; on a release
        // outside, the old one is redrawn unpressed. The owner reading get_side_panel() afterwards
        // gets the new side.
        if (b.pen_up(x, y)) {
            m_side = m_side == 1 ? 0 : 1;
            result = 1;
        }
        if (dc)
            m_toggle[m_side].draw(dc, 1);
    } else if (m_pressed >= kTbChannelPanel && m_pressed <= kTbMessages) {
        CImageButton& b = m_buttons[m_pressed - kTbChannelPanel];
        result = b.pen_up(x, y);
        if (dc)
            b.draw(dc, 1);
    } else if (m_pressed >= kTbVideoGuide && m_pressed <= kTbAudioSettings) {
        // The range covers exactly ids 9 to 18, all of which find_button resolves, so the pointer
        // is not null here.
        CImageButton* b = find_button(m_pressed);
        result = b->pen_up(x, y);
        draw_column_button(dc, *b);
    } else if (m_pressed == kTbDisabled) {
        result = 1;  // taken by the toolbar; nothing happens
    }
    // A release outside the button clears the earlier id too, so an old action cannot be read
    // twice. After a touch on a disabled button the value is kTbDisabled.
    m_released = result ? m_pressed : kTbNone;
    m_pressed = kTbNone;
    return result;
}

void CToolbarPanel::paint(gdi::Hdc dc)
{
    for (auto& b : m_buttons)
        b.draw(dc, 1);
    m_toggle[m_side].draw(dc, 1);
    // Must come before the column buttons are drawn, as it sets both their states and the record
    // labels.
    apply_enables();
    const bool vid = video_layout();
    (m_column[vid ? 0 : 1]).draw(dc, 0);
    CImageButton* col = vid ? m_video : m_audio;
    for (int i = 0, n = vid ? 6 : 4; i < n; ++i)
        col[i].draw(dc, 0);
}

void CToolbarPanel::cancel(gdi::Hdc dc)
{
    // Null when nothing is pressed or a disabled button was touched; then only m_pressed is
    // cleared. m_released keeps the value of the last pen-up.
    CImageButton* b = find_button(m_pressed);
    if (b && b->get_state() == kButtonPressed) {
        b->set_pressed(0);
        if (m_pressed >= kTbVideoGuide)
            draw_column_button(dc, *b);
        else if (dc)
            b->draw(dc, 1);
    }
    m_pressed = kTbNone;
}

}  // namespace ui
