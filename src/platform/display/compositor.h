// The compositor: what the screen shows. The primary image is the visible windows'
// pixels, bottom to top, each masked by its window region. Wherever the primary holds the
// overlay key 0xFF00FF inside the shown overlay's destination, the overlay's front YV12
// picture shows instead, scaled (nearest neighbour) and converted with BT.601 video range.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/display/ddraw.h"
#include "platform/gdi/surface.h"

namespace plat::display {

constexpr int kScreenWidth = 480;
constexpr int kScreenHeight = 800;

struct ComposeOptions {
    bool with_overlay = true;
    // Where the key shows but no overlay covers it: keep the key colour (what tests
    // expect to see), or show black as the panel would.
    bool key_elsewhere_black = false;
};

// Composes the screen into out (480 x 800 XRGB; created when null or of another size).
void compose(std::shared_ptr<gdi::Surface>& out, const ComposeOptions& options = {});
std::shared_ptr<gdi::Surface> compose_screen(const ComposeOptions& options = {});

// Puts the overlay's picture over the keyed pixels of a primary image.
void apply_overlay(gdi::Surface& primary, const ddraw::OverlayState& overlay, bool key_elsewhere_black);

// BT.601 video range: Y 16..235, Cb and Cr 16..240 centred on 128.
uint32_t yuv_to_rgb(int y, int cb, int cr);

// Writes an XRGB surface as an 8-bit RGB PNG (to a temporary name, then renamed).
bool save_png(const gdi::Surface& s, const std::string& path);

}  // namespace plat::display
