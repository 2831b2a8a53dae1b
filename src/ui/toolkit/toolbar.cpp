#include "ui/toolkit/toolbar.h"

#include <string_view>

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

void set_column_label(CImageButton* b, std::u16string_view text, int32_t top, int32_t font)
{
    b->set_label(kButtonNormal, text, kColumnRight, top - 1, font, kWhite, kLabelStyle, nullptr);
    b->set_label(kButtonPressed, text, kColumnRight, top - 1, font, kWhite, kLabelStyle, nullptr);
    b->set_label(kButtonDisabled, text, kColumnRight, top - 1, font, kGrey, kLabelStyle, nullptr);
}

uint32_t media_state() { return overlay_services().media_state(); }
uint32_t recorder_state() { return overlay_services().recorder_state(); }

}  // namespace

CToolbarPanel::CToolbarPanel(plat::win::Hwnd owner_window, plat::res::Module m) : module(m), owner(owner_window)
{
    set_size(kPanelWidth, kPanelHeight);
    for (int i = 0; i < 7; ++i) {
        CImageButton& b = buttons[i];
        const Icon& c = kIcons[i];
        b.load_images(m, c.normal, c.pressed, 0);
        b.set_pos(c.right - b.rect().get_width(), c.top);
        if (c.label) {
            b.set_label(kButtonNormal, c.label, c.right, c.top, 29, kWhite, kLabelStyle, nullptr);
            b.set_label(kButtonPressed, c.label, c.right, c.top, 29, kWhite, kLabelStyle, nullptr);
        }
    }
    const uint32_t toggles[2][2] = {{2039, 2040}, {2061, 2062}};
    for (int i = 0; i < 2; ++i) {
        toggle[i].load_images(m, toggles[i][0], toggles[i][1], 0);
        toggle[i].set_pos(161 - toggle[i].rect().get_width(), 8);
    }
    for (int i = 0; i < 6; ++i) {
        video[i].load_images(m, 0, kVideo[i].pressed, 0);
        video[i].set_pos(kColumnRight - video[i].rect().get_width(), kVideo[i].top);
        set_column_label(&video[i], kVideo[i].label, kVideo[i].top, kVideo[i].font);
    }
    for (int i = 0; i < 4; ++i) {
        audio[i].load_images(m, 0, kAudio[i].pressed, 0);
        audio[i].set_pos(kColumnRight - audio[i].rect().get_width(), kAudio[i].top);
        set_column_label(&audio[i], kAudio[i].label, kAudio[i].top, kAudio[i].font);
    }
    column[0].load(m, 2075);
    column[1].load(m, 2077);
    for (auto& c : column)
        c.set_pos(kColumnRight - c.rect().get_width(), 0);
    key_brush = gdi::create_solid_brush(kKeyColour);
}

CToolbarPanel::~CToolbarPanel()
{
    if (key_brush)
        gdi::delete_object(key_brush);
}

bool CToolbarPanel::video_layout() const
{
    OverlayServices& s = overlay_services();
    const uint32_t mode = s.tune_mode_flags() & 3;
    if (mode == 2)
        return true;
    if (mode == 1)
        return false;
    return (s.pending_tune_mode() & 3) == 2;
}

void CToolbarPanel::apply_enables()
{
    const bool playing = media_state() == 2;
    const uint32_t rec = recorder_state();
    const bool recording = rec == 2;
    const bool recordable = overlay_services().current_recordable() != 0;
    auto set = [](CImageButton& b, bool enabled) {
        // A held button keeps its state until it is released.
        if (b.get_state() != kButtonPressed)
            b.set_enabled(enabled ? 1 : 0);
    };
    set(video[0], true);
    set(video[1], playing && !recording);
    set(video[2], playing && recordable);
    set(video[3], !recording);
    set(video[4], true);
    set(video[5], true);
    set(audio[0], true);
    set(audio[1], playing && (rec != 0 || recordable));
    set(audio[2], !recording);
    set(audio[3], true);
    video[2].set_label_text(rec != 0 ? u"녹화정지" : u"녹화");
    audio[1].set_label_text(rec != 0 ? u"녹음정지" : u"녹음");
}

namespace {

// A column button over its piece of the column background.
void draw_column_button(CToolbarPanel* p, gdi::Hdc dc, CImageButton& b)
{
    if (!dc)
        return;
    const CBitmapImage& bg = p->column[p->video_layout() ? 0 : 1];
    bg.draw_part(dc, b.rect().get_x() - bg.rect().get_x(), b.rect().get_y() - bg.rect().get_y(), b.rect().get_width(),
                 b.rect().get_height(), 0);
    b.draw(dc, 0);
}

CImageButton* button_of(CToolbarPanel* p, int32_t id)
{
    if (id == kTbSideToggle)
        return &p->toggle[p->side];
    if (id >= kTbChannelPanel && id <= kTbMessages)
        return &p->buttons[id - kTbChannelPanel];
    if (id >= kTbVideoGuide && id <= kTbVideoSettings)
        return &p->video[id - kTbVideoGuide];
    if (id >= kTbAudioGuide && id <= kTbAudioSettings)
        return &p->audio[id - kTbAudioGuide];
    return nullptr;
}

}  // namespace

int32_t CToolbarPanel::pen_down(gdi::Hdc dc, int32_t x, int32_t y)
{
    pressed = kTbNone;
    for (int i = 0; i < 7; ++i) {
        if (buttons[i].pen_down(x, y)) {
            if (dc)
                buttons[i].draw(dc, 1);
            pressed = kTbChannelPanel + i;
            return 1;
        }
    }
    if (toggle[side].pen_down(x, y)) {
        if (dc)
            toggle[side].draw(dc, 1);
        pressed = kTbSideToggle;
        return 1;
    }
    apply_enables();
    const bool vid = video_layout();
    CImageButton* col = vid ? video : audio;
    const int n = vid ? 6 : 4;
    const int32_t first = vid ? kTbVideoGuide : kTbAudioGuide;
    for (int i = 0; i < n; ++i) {
        CImageButton& b = col[i];
        if (b.get_state() == kButtonDisabled) {
            if (b.hit_test(x, y)) {
                pressed = kTbDisabled;
                return 1;
            }
            continue;
        }
        if (b.pen_down(x, y)) {
            if (dc)
                b.draw(dc, 0);
            pressed = first + i;
            return 1;
        }
    }
    return 0;
}

int32_t CToolbarPanel::pen_up(gdi::Hdc dc, int32_t x, int32_t y)
{
    int32_t result = 0;
    if (pressed == kTbSideToggle) {
        CImageButton& b = toggle[side];
        if (b.pen_up(x, y)) {
            side = side == 1 ? 0 : 1;
            result = 1;
        }
        if (dc)
            toggle[side].draw(dc, 1);
    } else if (pressed >= kTbChannelPanel && pressed <= kTbMessages) {
        CImageButton& b = buttons[pressed - kTbChannelPanel];
        result = b.pen_up(x, y);
        if (dc)
            b.draw(dc, 1);
    } else if (pressed >= kTbVideoGuide && pressed <= kTbAudioSettings) {
        CImageButton* b = button_of(this, pressed);
        result = b->pen_up(x, y);
        draw_column_button(this, dc, *b);
    } else if (pressed == kTbDisabled) {
        result = 1;  // taken by the toolbar; nothing happens
    }
    released = result ? pressed : kTbNone;
    pressed = kTbNone;
    return result;
}

void CToolbarPanel::paint(gdi::Hdc dc)
{
    for (auto& b : buttons)
        b.draw(dc, 1);
    toggle[side].draw(dc, 1);
    apply_enables();
    const bool vid = video_layout();
    (column[vid ? 0 : 1]).draw(dc, 0);
    CImageButton* col = vid ? video : audio;
    for (int i = 0, n = vid ? 6 : 4; i < n; ++i)
        col[i].draw(dc, 0);
}

void toolbar_panel_cancel(CToolbarPanel* p, gdi::Hdc dc)
{
    CImageButton* b = button_of(p, p->pressed);
    if (b && b->get_state() == kButtonPressed) {
        b->set_pressed(0);
        if (p->pressed >= kTbVideoGuide)
            draw_column_button(p, dc, *b);
        else if (dc)
            b->draw(dc, 1);
    }
    p->pressed = kTbNone;
}

}  // namespace ui
