/*
 * Forwards the toolkit's full-screen and gesture calls to its free functions, and holds the seam
 * through which the overlay reaches its provider.
 */
#include "ui/toolkit/overlay_services.h"

#include "ui/toolkit/utils.h"

namespace ui {

void OverlayServices::make_fullscreen(plat::win::Hwnd window) { ui_make_fullscreen(window); }
// Unqualified, the name would find this member and recurse.
void OverlayServices::flick_begin(int32_t x, int32_t y) { ui::flick_begin(x, y); }
int32_t OverlayServices::flick_track(int32_t x, int32_t y, int32_t flag) { return ui::flick_track(x, y, flag); }
bool OverlayServices::flick_is_drag() { return ui::flick_is_drag() != 0; }
int32_t OverlayServices::flick_take_result() { return ui::flick_take_result(); }

plat::Seam<OverlayServices>& overlay_seam()
{
    static OverlayNoServices none;
    static plat::Seam<OverlayServices> seam("overlay", none);
    return seam;
}

}  // namespace ui
