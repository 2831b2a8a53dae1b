// Pictures of the user interface: a bitmap loaded by number from the resource library
// and drawn at a place, opaque or with magenta (0xFF00FF) left out; and the three-state
// image button (normal, pressed, disabled) with one text label per state, pressed by the
// pen going down on it and clicked when the pen comes up inside it.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/panel.h"

namespace ui {

constexpr plat::gdi::ColorRef kKeyColour = 0xFF00FF;

// One bitmap at a place. The bitmap is owned: deleted when replaced or destroyed.
class CBitmapImage {
public:
    CBitmapImage() = default;
    ~CBitmapImage();
    CBitmapImage(const CBitmapImage&) = delete;
    CBitmapImage& operator=(const CBitmapImage&) = delete;
    // Moving hands the bitmap over; the source is left empty.
    CBitmapImage(CBitmapImage&& other) noexcept;
    CBitmapImage& operator=(CBitmapImage&& other) noexcept;

    // No bitmap, and the place back to zero.
    void init();
    // Deletes the bitmap; the place and size stay.
    void free();
    // Deletes the bitmap and forgets its size; the position stays.
    void unload();
    // Replaces the bitmap with number id (low 16 bits) of the module and takes its size;
    // the position is kept. Answers 1, or 0 when it cannot be loaded: the image is then
    // empty and sizeless, so it is neither drawn nor hit.
    int32_t load(plat::res::Module module, uint32_t id);
    // The whole bitmap at (x + offset x, y + offset y), opaque or keyed. Answers 1.
    int32_t draw(plat::gdi::Hdc dc, int32_t transparent) const;
    // The w x h part at (sx, sy) of the bitmap, to the same place it has in the whole draw.
    int32_t draw_part(plat::gdi::Hdc dc, int32_t sx, int32_t sy, int32_t w, int32_t h, int32_t transparent) const;
    // The whole bitmap stretched onto w x h at the image's place, opaque.
    int32_t draw_stretched(plat::gdi::Hdc dc, int32_t w, int32_t h) const;
    void set_pos(int32_t x, int32_t y) { m_rect.set_pos(x, y); }
    void set_offset(int32_t dx, int32_t dy) { m_rect.set_offset(dx, dy); }
    bool hit_test(int32_t x, int32_t y) const { return m_rect.hit_test(x, y); }
    // The place; the size is the bitmap's.
    const CControlRect& rect() const { return m_rect; }
    // Null when nothing is loaded.
    plat::gdi::Hbitmap bitmap() const { return m_bitmap; }

private:
    void blit(plat::gdi::Hdc dc, int dx, int dy, int w, int h, int sx, int sy, int sw, int sh, bool transparent) const;

    CControlRect m_rect;
    plat::gdi::Hbitmap m_bitmap = 0;
};

enum ButtonState : int32_t { kButtonNormal = 0, kButtonPressed = 1, kButtonDisabled = 2 };

class CImageButton {
public:
    // Back to the state of a new button: normal, no bitmaps, default labels.
    void init();
    // Deletes the three bitmaps.
    void free();
    // The button's place and its three images' (the labels keep theirs).
    void set_pos(int32_t x, int32_t y);
    // Loads the three bitmaps (id 0 or a failed load leaves that image empty); the last of
    // normal, pressed, disabled that has a size gives the button its size.
    void load_images(plat::res::Module module, uint32_t normal, uint32_t pressed, uint32_t disabled);
    // The label of one state: text, style, size from the button and font size, wrapped
    // into lines; placed at (x, y). States 0 and 1 are the ones the screens set; 2 is
    // accepted too.
    void set_label(int32_t state, std::u16string_view text, int32_t x, int32_t y, int32_t font_size,
                   plat::gdi::ColorRef colour, uint32_t style, const char16_t* face);
    // The same text in all three labels, without wrapping again.
    void set_label_text(std::u16string_view text);
    // Offsets the three images and labels (list-row scrolling); the button's own
    // rectangle is not offset.
    void set_offset(int32_t dx, int32_t dy);
    void set_pressed(int32_t on) { m_state = on ? kButtonPressed : kButtonNormal; }
    // 1 enables (state 0); any other value disables (state 2).
    void set_enabled(int32_t enabled) { m_state = enabled == 1 ? kButtonNormal : kButtonDisabled; }
    int32_t get_state() const { return m_state; }
    // The answer of the last image (normal, pressed, disabled) that has a size.
    bool hit_test(int32_t x, int32_t y) const;
    // Pressed when enabled and hit: answers 1.
    int32_t pen_down(int32_t x, int32_t y);
    // Released when pressed: answers 1 (clicked) when the point is inside.
    int32_t pen_up(int32_t x, int32_t y);
    // The image of the current state and up to two lines of its label.
    void draw(plat::gdi::Hdc dc, int32_t transparent) const;

    // The button's own place and size.
    const CControlRect& rect() const { return m_rect; }
    const CBitmapImage& image(int32_t state) const { return m_images[state]; }
    const CTextLabel& label(int32_t state) const { return m_labels[state]; }
    // The wrapped lines of the label set last.
    int32_t line_count() const { return m_line_count; }

private:
    CControlRect m_rect;
    CBitmapImage m_images[3];  // by state
    CTextLabel m_labels[3];    // by state
    int32_t m_state = kButtonNormal;
    int32_t m_font_size = 0;                        // label font height, also used for centring
    int32_t m_line_starts[3][kLabelMaxLines] = {};  // wrapped lines of each state's label
    int32_t m_line_lengths[3][kLabelMaxLines] = {};
    int32_t m_line_count = 0;  // lines of the label set last
};

}  // namespace ui
