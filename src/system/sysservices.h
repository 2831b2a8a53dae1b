// Small services over the phone: the program's volume and mute, the shell's sound-off
// state, brightness, the backlight device, the idle timer, touch-LCD escapes, the
// vibrator, free disk space and the size text.
#pragma once

#include <cstdint>

uint32_t sys_get_tick_count();

// Volume 0..10 on the wave-out handle the audio output holds open. The audio module
// sits above this one, so it installs the setter while its handle is open (null when
// closed); the setter receives the 32-bit left/right volume.
using SysWaveVolumeSetter = void (*)(uint32_t lr_volume);
void sys_set_wave_volume_setter(SysWaveVolumeSetter setter);
int sys_get_volume();
void sys_set_volume(int level);  // levels outside 0..10 are ignored
// One step up (+1) or down (-1) from the current level, held within 0..10.
void sys_step_volume(int delta);
void sys_set_mute(int on);
int sys_is_muted();
// The wave-out volume of a level (step x 0x10001); 0 for levels outside 0..10.
uint32_t sys_volume_value(int level);

int sys_is_sound_off();
int sys_get_brightness();
void sys_set_brightness(int level, int user_choice);
uint32_t sys_get_touch_method();
// 1 when the Bluetooth-off state read from the phone differs from the one seen last
// (and remembers it); the listener, when set, is told each new state (1 off).
int sys_bluetooth_changed();
using SysBluetoothListener = void (*)(int off);
void sys_set_bluetooth_listener(SysBluetoothListener listener);

// Free space of the volume holding a phone path, in KB. 1 on success, 0 on failure.
int sys_get_disk_free_kb(const char16_t* path, uint32_t* total_kb, uint32_t* free_kb);
// "[1.00MB]", "[100KB]", "[1023Bytes]" into buffer (at least 32 characters). Returns 1.
int sys_format_size(uint32_t bytes, char16_t* buffer);

// Resets the remembered values (tests).
void sys_services_reset();
