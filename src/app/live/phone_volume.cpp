#include "app/live/phone_volume.h"

#include "platform/phone/volume_worker.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "system/sysservices.h"
#include "ui/screens/view_screen.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/overlay.h"

namespace live {

namespace {

constexpr uint32_t kVkUp = 38, kVkDown = 40;
constexpr int kOverlayVolume = 5;

}  // namespace

void phone_volume_key(int step)
{
    using namespace plat::win;
    const Hwnd main = app_state().mainWindow.load(), front = app_state().topWindow.load();
    // The live picture in front: the viewing screen steps and shows its volume bar.
    if (CViewScreen* v = view_state().view; v != nullptr && (front == 0 || front == main)) {
        v->volume_key(step);
        return;
    }
    // The volume bar already up: it steps and repaints as for its own keys (its up key
    // lowers the volume on the phone held sideways).
    if (front != 0 && front != main) {
        if (ui::CTBMenu* t = ui::tbmenu_of(front); t != nullptr && t->is_shown() && t->get_state() == kOverlayVolume) {
            const uint32_t vk = step > 0 ? kVkDown : kVkUp;
            post_message(front, WM_KEYDOWN, vk, 0);
            post_message(front, WM_KEYUP, vk, 0);
            return;
        }
    }
    // Another screen in front: the volume changes without a bar of its own.
    sys_step_volume(step > 0 ? 1 : -1);
}

void start_phone_volume_worker() { plat::phone::start_volume_worker(phone_volume_key); }

void stop_phone_volume_worker() { plat::phone::stop_volume_worker(); }

}  // namespace live
