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

// True when (x, y) lies inside ctrl_get_rect: left and top inclusive, right and bottom
// exclusive.
bool ctrl_hit_test(const CControlRect* r, int32_t x, int32_t y);

// One bitmap at a place. The bitmap is owned: deleted when replaced or destroyed.
struct CBitmapImage {
    CControlRect rect;  // the size is the bitmap's
    plat::gdi::Hbitmap bitmap = 0;

    CBitmapImage() = default;
    ~CBitmapImage();
    CBitmapImage(const CBitmapImage&) = delete;
    CBitmapImage& operator=(const CBitmapImage&) = delete;
    // Moving hands the bitmap over; the source is left empty.
    CBitmapImage(CBitmapImage&& other) noexcept;
    CBitmapImage& operator=(CBitmapImage&& other) noexcept;
};

void image_init(CBitmapImage* image);
void image_free(CBitmapImage* image);
// Replaces the bitmap with number id (low 16 bits) of the module and takes its size;
// the position is kept. Answers 1, or 0 when it cannot be loaded: the image is then
// empty and sizeless, so it is neither drawn nor hit.
int32_t image_load(CBitmapImage* image, plat::res::Module module, uint32_t id);
// The whole bitmap at (x + offset x, y + offset y), opaque or keyed. Answers 1.
int32_t image_draw(const CBitmapImage* image, plat::gdi::Hdc dc, int32_t transparent);
// The w x h part at (sx, sy) of the bitmap, to the same place it has in the whole draw.
int32_t image_draw_part(const CBitmapImage* image, plat::gdi::Hdc dc, int32_t sx, int32_t sy, int32_t w, int32_t h,
                        int32_t transparent);
// The whole bitmap stretched onto w x h at the image's place, opaque.
int32_t image_draw_stretched(const CBitmapImage* image, plat::gdi::Hdc dc, int32_t w, int32_t h);
inline void image_set_pos(CBitmapImage* image, int32_t x, int32_t y) { image->rect.set_pos(x, y); }
inline void image_set_offset(CBitmapImage* image, int32_t dx, int32_t dy) { image->rect.set_offset(dx, dy); }
inline bool image_hit_test(const CBitmapImage* image, int32_t x, int32_t y) { return image->rect.hit_test(x, y); }

enum ButtonState : int32_t { kButtonNormal = 0, kButtonPressed = 1, kButtonDisabled = 2 };

struct CImageButton {
    CControlRect rect;       // the button's own place and size
    CBitmapImage images[3];  // by state
    CTextLabel labels[3];    // by state
    int32_t state = kButtonNormal;
    int32_t font_size = 0;                        // label font height, also used for centring
    int32_t line_starts[3][kLabelMaxLines] = {};  // wrapped lines of each state's label
    int32_t line_lengths[3][kLabelMaxLines] = {};
    int32_t line_count = 0;  // lines of the label set last
    int32_t spare = 0;
};

void button_init(CImageButton* b);
void button_free(CImageButton* b);
// The button's place and its three images' (the labels keep theirs).
void button_set_pos(CImageButton* b, int32_t x, int32_t y);
// Loads the three bitmaps (id 0 or a failed load leaves that image empty); the last of
// normal, pressed, disabled that has a size gives the button its size.
void button_load_images(CImageButton* b, plat::res::Module module, uint32_t normal, uint32_t pressed,
                        uint32_t disabled);
// The label of one state: text, style, size from the button and font size, wrapped into
// lines; placed at (x, y). States 0 and 1 are the ones the screens set; 2 is accepted too.
void button_set_label(CImageButton* b, int32_t state, std::u16string_view text, int32_t x, int32_t y, int32_t font_size,
                      plat::gdi::ColorRef colour, uint32_t style, const char16_t* face);
// The same text in all three labels, without wrapping again.
void button_set_label_text(CImageButton* b, std::u16string_view text);
// Offsets the three images and labels (list-row scrolling); the button's own rectangle
// is not offset.
void button_set_offset(CImageButton* b, int32_t dx, int32_t dy);
void button_set_pressed(CImageButton* b, int32_t on);
// 1 enables (state 0); any other value disables (state 2).
void button_set_enabled(CImageButton* b, int32_t enabled);
inline int32_t button_get_state(const CImageButton* b) { return b->state; }
// The answer of the last image (normal, pressed, disabled) that has a size.
bool button_hit_test(const CImageButton* b, int32_t x, int32_t y);
// Pressed when enabled and hit: answers 1.
int32_t button_pen_down(CImageButton* b, int32_t x, int32_t y);
// Released when pressed: answers 1 (clicked) when the point is inside.
int32_t button_pen_up(CImageButton* b, int32_t x, int32_t y);
// The image of the current state and up to two lines of its label.
void button_draw(CImageButton* b, plat::gdi::Hdc dc, int32_t transparent);

}  // namespace ui
