/*
 * Drives the phone's backlight, idle timer, touch-LCD escapes, vibrator and synthetic keys through
 * short platform calls. What was last sent or asked for is kept in g_device, so a repeated request
 * can return without touching the device. Its mutex is held across the device calls that change
 * the backlight state or the power requirement; the escape flag is an atomic of its own.
 * Brightness goes through the sysservices calls, which also apply the low-power mode.
 */
#include "system/sysdevice.h"

#include <atomic>
#include <mutex>

#include "platform/display/ddraw.h"
#include "platform/kernel/sync.h"
#include "platform/phone/phone.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "system/regstate.h"
#include "system/sysservices.h"

namespace {

struct DeviceRequests {
    std::mutex mu;             // the backlight state and the requirement change together
    int backlight_state = -1;  // last state sent to "BKL1:"
    int keep_state = -1;       // last argument of sys_keep_backlight_on
    uint32_t requirement = 0;
    std::atomic<int> escape{0};  // the enter escape succeeded
};
// The phone's one backlight and power requirement, asked for from the main and the media threads.
DeviceRequests g_device;

// One control call on "BKL1:" with a zeroed 4-byte input (or the given value).
bool backlight_control(uint32_t code, uint32_t input)
{
    // True means that the device opened and the call was issued; the result of the control call
    // itself is not passed on.
    const plat::Handle h = plat::phone::device_open(u"BKL1:");
    if (h == plat::kNullHandle)
        return false;
    uint32_t out = 0, returned = 0;
    plat::phone::device_control(h, code, &input, 4, &out, 4, &returned);
    plat::phone::device_close(h);
    return true;
}

int escape(int code, int in_size, uint32_t input)
{
    // A non-zero in_size sends input and takes no output, as in escape(100034, 4, 1); a zero
    // in_size sends nothing and offers a 4-byte output, as in escape(100026, 0, 0).
    uint32_t out = 0;
    return plat::ddraw::ext_escape(0, code, in_size, in_size ? &input : nullptr, in_size ? 0 : 4,
                                   in_size ? nullptr : &out);
}

}  // namespace

int sys_set_backlight_state(int state)
{
    if (app_state().powerState.load() != kAppPowerAwake)
        return 0;
    std::lock_guard lk(g_device.mu);
    // The remembered state starts at -1, so a first call with -1 returns 1 and sends nothing.
    if (state == g_device.backlight_state)
        return 1;
    uint32_t code = kBklStateRelease;
    if (state == 0)
        code = kBklState0;
    else if (state == 1)
        code = kBklState1;
    else if (state == 2)
        code = kBklState2;
    // The driver reads nothing from the input; it is zeroed rather than left unset.
    if (!backlight_control(code, 0))
        return 0;
    // Stored only after the device opened, so a failed request is tried again by the next call.
    g_device.backlight_state = state;
    return 1;
}

void sys_backlight_on(int on)
{
    backlight_control(on ? kBklOn : kBklOff, 1);
    if (!on)
        return;
    const uint32_t mode = reg_get_low_power_mode();
    if (mode == 1 || mode == 2) {
        sys_set_brightness(0, 0);  // the low-power level wins
        return;
    }
    // Writes the remembered level again; a user_choice of 0 leaves the low-power mode as it is.
    const int level = sys_get_brightness();
    if (level >= 1 && level <= 10)
        sys_set_brightness(level, 0);
}

void sys_keep_backlight_on(int on)
{
    std::lock_guard lk(g_device.mu);
    if (on == g_device.keep_state)
        return;
    g_device.keep_state = on;
    if (on) {
        // At most one requirement is held at a time, and 0 in the field means none.
        if (g_device.requirement == 0)
            g_device.requirement = plat::phone::set_power_requirement(u"bkl1:", 0);
    } else if (g_device.requirement != 0) {
        plat::phone::release_power_requirement(g_device.requirement);
        g_device.requirement = 0;
    }
}

void sys_reset_idle_timer()
{
    plat::phone::shell_idle_reset();
    const plat::Handle e = plat::create_event(u"PowerManager/SystemIdleTimerReset", plat::EventReset::Manual, false);
    if (e) {
        plat::pulse_event(e);
        plat::close_handle(e);
    }
}

void sys_lcd_escape_enter(int force)
{
    if (!force && g_device.escape.load() == 1)
        return;
    if (escape(100026, 0, 0) == 0)
        g_device.escape = 1;
}

void sys_lcd_escape_leave(int force)
{
    if (!force && g_device.escape.load() == 0)
        return;
    if (escape(100027, 0, 0) == 0)
        g_device.escape = 0;
}

void sys_lcd_mode(int on)
{
    if (reg_get_touch_method() != 3001)
        return;
    if (on) {
        // The escapes go out here whatever the flag says, and the flag is updated so that later
        // unforced enter and leave calls agree with it. Turning off runs the two steps in the
        // reverse order.
        if (escape(100027, 0, 0) == 0)
            g_device.escape = 0;
        escape(100034, 4, 0);
    } else {
        escape(100034, 4, 1);
        if (escape(100026, 0, 0) == 0)
            g_device.escape = 1;
    }
}

void sys_vibrate()
{
    plat::phone::LedSettings s;
    s.led = 9;
    s.blink = 1;
    s.total_cycle_us = 3000000;
    s.on_time_us = 3000000;
    s.off_time_us = 1000000;
    s.meta_on = 1;
    s.meta_off = 1;
    plat::phone::nled_set(s);
}

void sys_inject_key(uint8_t vk)
{
    plat::phone::gx_close_input();
    plat::phone::keybd_event(vk, plat::phone::kKeyEventSilent);
    plat::phone::keybd_event(vk, plat::phone::kKeyEventKeyUp | plat::phone::kKeyEventSilent);
    plat::phone::gx_open_input();
}

void sys_post_volume_key(int key)
{
    uintptr_t wp = 0;
    if (key == 117)
        wp = 0xC002;
    else if (key == 118)
        wp = 0xC003;
    else
        return;
    const plat::win::Hwnd h = plat::win::find_window(u"volume_worker", u"");
    if (h != 0)
        plat::win::post_message(h, plat::win::WM_HOTKEY, wp, 0);
}

void sys_device_reset()
{
    std::lock_guard lk(g_device.mu);
    // Released before the id is cleared, or the requirement would stay held with nothing left to
    // release it.
    if (g_device.requirement != 0)
        plat::phone::release_power_requirement(g_device.requirement);
    g_device.backlight_state = -1;
    g_device.keep_state = -1;
    g_device.requirement = 0;
    g_device.escape = 0;
}
