#include "ui/toolkit/overlay_services.h"

#include <atomic>

#include "ui/toolkit/utils.h"

namespace ui {

namespace {

std::atomic<OverlayServices*> g_services{nullptr};

}  // namespace

void OverlayNoServices::make_fullscreen(plat::win::Hwnd window) { ui_make_fullscreen(window); }
void OverlayNoServices::flick_begin(int32_t x, int32_t y) { ui::flick_begin(x, y); }
int32_t OverlayNoServices::flick_track(int32_t x, int32_t y, int32_t flag) { return ui::flick_track(x, y, flag); }
bool OverlayNoServices::flick_is_drag() { return ui::flick_is_drag() != 0; }
int32_t OverlayNoServices::flick_take_result() { return ui::flick_take_result(); }

void overlay_connect_services(OverlayServices* services) { g_services.store(services); }
bool overlay_services_connected() { return g_services.load() != nullptr; }

OverlayServices& overlay_services()
{
    static OverlayNoServices none;
    OverlayServices* s = g_services.load();
    return s != nullptr ? *s : none;
}

}  // namespace ui
