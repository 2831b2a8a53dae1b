// The backlight, the idle timer, the touch-LCD escapes, the vibrator and synthetic keys:
// small calls over the phone's devices. The backlight calls run on the main thread and on
// the power and overlay threads.
#pragma once

#include <cstdint>

// Backlight device states sent to "BKL1:" (any other value, -1 by convention, gives the
// choice back to the phone).
int sys_set_backlight_state(int state);  // 1 done, 0 not (asleep, or the device failed)
void sys_backlight_on(int on);
// Holds (1) or releases (0) the power requirement that keeps the backlight at full power.
void sys_keep_backlight_on(int on);
void sys_reset_idle_timer();
void sys_lcd_escape_enter(int force);
void sys_lcd_escape_leave(int force);
// Touch-LCD mode on or off; only while the touch method is 3001.
void sys_lcd_mode(int on);
void sys_vibrate();
// The key goes to the phone, not to the program's game input.
void sys_inject_key(uint8_t vk);
// Volume keys 117 (up) and 118 (down) as hot keys to the phone's volume window.
void sys_post_volume_key(int key);

// Control codes of "BKL1:".
inline constexpr uint32_t kBklState0 = 0x0F050074;
inline constexpr uint32_t kBklState1 = 0x0F050070;
inline constexpr uint32_t kBklState2 = 0x0F050078;
inline constexpr uint32_t kBklStateRelease = 0x0F050028;
inline constexpr uint32_t kBklOn = 0x0F050068;
inline constexpr uint32_t kBklOff = 0x0F050064;

// Forgets the remembered backlight and escape state (tests).
void sys_device_reset();
