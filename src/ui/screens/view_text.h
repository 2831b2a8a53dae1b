// Text of the viewing screen: a line drawn with the toolkit's text label (turned like
// every text of the program, reading downwards on the portrait panel), and a received
// text item as a 240 x 320 picture for the video window.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"

// One line of text with a label of that height (its font height) and width (the room
// along the line), placed at (x, y): the glyph tops at x, the line running from y
// downwards. style: the label's style word (shadow, smoothing, centring).
void view_draw_label(plat::gdi::Hdc dc, std::u16string_view text, int x, int y, int height, int width, uint32_t colour,
                     uint32_t style = 0);

// The text white on black, wrapped into lines 20 pixels apart, as a 240 x 320 RGB565
// picture in top-down rows.
std::vector<uint16_t> view_render_text_picture(std::u16string_view text);

// The same picture put into the video window: what the live output cannot show is said
// where its pictures would be.
void view_show_text_in_video(std::u16string_view text);
