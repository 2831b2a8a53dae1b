// Text of the viewing screen drawn without the toolkit's labels: a line turned like every
// text of the program (reading downwards on the portrait panel) in a band of the back
// buffer, and a received text item as a 240 x 320 picture for the video window.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"

// One line of text in the band x .. x + height, y .. y + width (portrait pixels).
void view_draw_label(plat::gdi::Hdc dc, std::u16string_view text, int x, int y, int height, int width,
                     uint32_t colour);

// The text white on black, wrapped into lines 20 pixels apart, as a 240 x 320 RGB565
// picture in top-down rows.
std::vector<uint16_t> view_render_text_picture(std::u16string_view text);
