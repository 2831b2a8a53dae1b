// Registry state values: the phone's published state and the program's own values
// (HKCU "Software\Quorind\DMB"), one accessor each, so that no other module names a
// registry path. Readers return their default when the key or value is missing.
#pragma once

#include <cstdint>
#include <string>

// Readers.
int reg_is_earjack_in();          // 1 when EarJackStatus is 1
int reg_get_battery_level();      // 0..6; lowest set bit of the low 20 bits wins; 5 by default
int reg_get_battery_state();      // nonzero: the battery is too low to start
uint32_t reg_get_touch_method();  // ActionMethod; 4001 by default (3001 = touch-LCD escapes)
int reg_is_bluetooth_off();       // 1 when bit 2 of "Bluetooth" is clear or the value is missing
uint32_t reg_is_mms_playing();
uint32_t reg_is_volume_popup();
uint32_t reg_get_system_volume();
uint32_t reg_get_etiquette();  // EtiquetteRun while EtiquetteMode is 1, else 0
uint32_t reg_get_charger();
uint32_t reg_get_audio_path();  // 1 = audio routed away from the program
// The IMEI value; *was_read (optional) tells whether it could be read at all, so that
// callers can tell "no device identity" from "unreadable".
uint32_t reg_get_imei_flag(bool* was_read = nullptr);
// Text after the ESC character of "Active Application" when shorter than 50 characters.
std::u16string reg_get_active_application();
uint32_t reg_is_video_call();
// The kind of the active shell notification: 2 when its title holds "주 배터리" (battery),
// 1 when it holds "미리 알림" (reminder), else 0 (also when anything cannot be read).
int reg_get_active_bubble();
uint32_t reg_get_low_power_mode();
uint32_t reg_get_dm_info();  // creates the program's key when missing
int reg_is_hsdpa_blocked();
uint32_t reg_get_shell_sound_mode();  // ShellOverrides "Mode"; 0 by default
// "Volume" of HKCU ControlPanel\Volume; *was_read tells whether it was read.
uint32_t reg_get_shell_volume(bool* was_read);

// Writers (return the registry result).
uint32_t reg_set_run(uint32_t v);
uint32_t reg_set_channel_mode(uint32_t v);
uint32_t reg_set_update_display(uint32_t v);
uint32_t reg_set_pause_video(uint32_t v);
int reg_set_new_mail(uint32_t v);  // 1 when written
uint32_t reg_set_low_power_mode(uint32_t v);
uint32_t reg_set_hsdpa_blocking(uint32_t v);
uint32_t reg_set_brightness(uint32_t level);
// restore 0: remember the current notification "Options" and write 0 (nothing when the
// read fails); nonzero: write the remembered value back.
void reg_save_notify_options(int restore);
