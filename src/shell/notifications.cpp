#include "shell/notifications.h"

#include <atomic>

#include "platform/registry/registry.h"
#include "platform/trace/trace.h"
#include "system/app_state.h"

using plat::registry::Root;

namespace {

struct Watch {
    Root root;
    const char16_t* key;
    const char16_t* value;
    uint32_t message;
    uint32_t mask;
    std::atomic<uint32_t> AppState::*handle;
};

const Watch kWatches[] = {
    {Root::LocalMachine, u"System\\State\\Phone", u"Status", WM_QV_PHONE_STATUS, kPhoneStatusMask,
     &AppState::notifyPhoneStatus},
    {Root::LocalMachine, u"System\\State\\Hardware", u"Bluetooth", WM_QV_BLUETOOTH, 0, &AppState::notifyBluetooth},
    {Root::LocalMachine, u"System\\State\\Quorind\\Earjack", u"EarJackStatus", WM_QV_EARJACK, 0,
     &AppState::notifyEarjack},
    {Root::LocalMachine, u"Software\\Lorvane\\MMSC", u"MediaPlaying", WM_QV_MEDIA_PLAYING, 0,
     &AppState::notifyMediaPlaying},
    {Root::CurrentUser, u"ControlPanel\\MotionSensor", u"EtiquetteRun", WM_QV_ETIQUETTE, 0, &AppState::notifyEtiquette},
    {Root::LocalMachine, u"System\\State\\Shell\\Notifications\\Active", u"CLSID", WM_QV_BUBBLE, 0,
     &AppState::notifyActiveBubble},
    {Root::CurrentUser, u"System\\State\\Shell", u"Active Application", WM_QV_ACTIVE_APP, 0,
     &AppState::notifyActiveApp},
};

}  // namespace

uint32_t register_state_notifications(plat::win::Hwnd main_window)
{
    for (const Watch& w : kWatches) {
        plat::registry::NotifyCondition c;
        c.mask = w.mask;
        plat::registry::NotifyHandle h = 0;
        if (plat::registry::notify_window(w.root, w.key, w.value, main_window, w.message, 0, c, &h) != 0)
            h = 0;
        (app_state().*w.handle).store(h);
    }
    app_state().rcKeyDown = plat::win::register_window_message(u"OEM_RC_KEYDOWN");
    app_state().rcKeyLong = plat::win::register_window_message(u"OEM_RC_KEYLONG");
    app_state().rcKeyUp = plat::win::register_window_message(u"OEM_RC_KEYUP");
    app_state().rcKeyUpFail = plat::win::register_window_message(u"OEM_RC_KEYUPFAIL");
    return app_state().rcKeyUpFail;
}

void close_state_notifications()
{
    std::atomic<uint32_t> AppState::*order[] = {&AppState::notifyPhoneStatus,  &AppState::notifyBluetooth,
                                                &AppState::notifyEarjack,      &AppState::notifyActiveBubble,
                                                &AppState::notifyMediaPlaying, &AppState::notifyActiveApp,
                                                &AppState::notifyEtiquette};
    for (auto field : order)
        if (const uint32_t h = (app_state().*field).exchange(0); h != 0)
            plat::registry::close_notification(h);
}
