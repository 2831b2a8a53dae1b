/*
 * Keeps the program's volume, mute, brightness and Bluetooth state in g_services and passes
 * changes on to the phone. Volume and mute change under one mutex, and the installed setter is
 * called while it is held, so a setter must not call the volume or mute functions back. Brightness
 * and the Bluetooth state are atomics and need no lock. The rest are stateless queries of the
 * registry, the clock and the disk, and the text of a size.
 */
#include "system/sysservices.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>

#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "system/regstate.h"

namespace {

constexpr uint16_t kVolumeSteps[11] = {0, 7424, 14592, 20736, 27904, 34560, 40192, 46336, 52480, 59136, 65535};

struct SoundAndLight {
    std::mutex lock;  // volume, mute and the setter change together
    SysWaveVolumeSetter setter = nullptr;
    int volume = 6;
    int muted = 0;
    std::atomic<int> brightness{6};
    std::atomic<int> bluetooth{0};
    std::atomic<SysBluetoothListener> bluetooth_listener{nullptr};
};
// The phone's one volume, brightness and headset state, read from every thread.
SoundAndLight g_services;

void write_brightness(int level)
{
    // The registry and the remembered level are written together, so sys_get_brightness can answer
    // without a registry read.
    reg_set_brightness(static_cast<uint32_t>(level));
    g_services.brightness = level;
}

}  // namespace

uint32_t sys_get_tick_count() { return plat::tick_ms(); }

uint32_t sys_volume_value(int level)
{
    if (level < 0 || level > 10)
        return 0;
    // The multiplication copies the 16-bit step into both halves: level 1 is 7424 (0x1D00) and
    // gives 0x1D001D00, level 10 gives 0xFFFFFFFF, which still fits.
    return static_cast<uint32_t>(kVolumeSteps[level]) * 0x10001u;
}

void sys_set_wave_volume_setter(SysWaveVolumeSetter setter)
{
    std::lock_guard<std::mutex> lock(g_services.lock);
    g_services.setter = setter;
}

int sys_get_volume()
{
    std::lock_guard<std::mutex> lock(g_services.lock);
    return g_services.volume;
}

void sys_set_volume(int level)
{
    // A negative level would index before the table: ignore it like one above 10.
    if (level < 0 || level > 10)
        return;
    std::lock_guard<std::mutex> lock(g_services.lock);
    // While muted the new level is only remembered; sys_set_mute(0) sends it later.
    if (g_services.setter != nullptr && g_services.muted == 0)
        g_services.setter(sys_volume_value(level));
    g_services.volume = level;
}

// The getter releases the lock before the setter takes it; the mutex is not recursive, so the two
// must not nest.
void sys_step_volume(int delta) { sys_set_volume(std::clamp(sys_get_volume() + delta, 0, 10)); }

void sys_set_mute(int on)
{
    std::lock_guard<std::mutex> lock(g_services.lock);
    g_services.muted = on != 0 ? 1 : 0;
    if (g_services.setter != nullptr)
        g_services.setter(g_services.muted ? 0 : sys_volume_value(g_services.volume));
}

int sys_is_muted()
{
    std::lock_guard<std::mutex> lock(g_services.lock);
    return g_services.muted;
}

int sys_is_sound_off()
{
    const uint32_t mode = reg_get_shell_sound_mode();
    if (mode == 1 || mode == 2)
        return 1;
    bool ok = false;
    const uint32_t volume = reg_get_shell_volume(&ok);
    // A volume that cannot be read counts as sound off.
    return (!ok || volume == 0) ? 1 : 0;
}

int sys_get_brightness() { return g_services.brightness; }

void sys_set_brightness(int level, int user_choice)
{
    // Without a user choice the low-power mode overrides the level: sys_set_brightness(9, 0)
    // writes 2 in mode 1 and 6 in mode 2. A user choice ends the low-power mode first, even when
    // the level is then out of range and not written.
    if (user_choice == 0) {
        const uint32_t mode = reg_get_low_power_mode();
        if (mode == 1) {
            write_brightness(2);
            return;
        }
        if (mode == 2) {
            write_brightness(6);
            return;
        }
    } else {
        reg_set_low_power_mode(0);
    }
    if (level >= 1 && level <= 10)
        write_brightness(level);
}

uint32_t sys_get_touch_method() { return reg_get_touch_method(); }

void sys_set_bluetooth_listener(SysBluetoothListener listener) { g_services.bluetooth_listener.store(listener); }

int sys_bluetooth_changed()
{
    const int off = reg_is_bluetooth_off();
    // The exchange compares and stores in one step, so when two threads see the same change only
    // one of them reports it.
    if (off == g_services.bluetooth.exchange(off))
        return 0;
    if (const SysBluetoothListener l = g_services.bluetooth_listener.load())
        l(off);
    return 1;
}

int sys_get_disk_free_kb(const char16_t* path, uint32_t* total_kb, uint32_t* free_kb)
{
    if (path == nullptr)
        return 0;
    uint64_t caller = 0, total = 0, total_free = 0;
    if (!plat::get_disk_free_space(path, &caller, &total, &total_free))
        return 0;
    // The total and the whole free space (not the caller's quota), in KB, in 32 bits.
    if (total_kb != nullptr)
        *total_kb = static_cast<uint32_t>(total >> 10);
    if (free_kb != nullptr)
        *free_kb = static_cast<uint32_t>(total_free >> 10);
    return 1;
}

int sys_format_size(uint32_t bytes, char16_t* buffer)
{
    // Single precision throughout, as the texts on screen were always produced.
    const float x = static_cast<float>(bytes);
    const float m = x * 9.536743e-7f;
    const float k = x * 0.0009765625f;
    char text[48];
    if (m >= 1.0f) {
        // Fewer decimals as the number grows: 1536 gives "[1.50KB]" and 153600 gives "[150KB]".
        // The unit is chosen before rounding, so 1048575 is still below 1 MB and reads "[1024KB]".
        const char* f = m >= 100.0f ? "[%.0fMB]" : m < 10.0f ? "[%.2fMB]" : "[%.1fMB]";
        std::snprintf(text, sizeof text, f, static_cast<double>(m));
    } else if (k >= 1.0f) {
        const char* f = k >= 100.0f ? "[%.0fKB]" : k < 10.0f ? "[%.2fKB]" : "[%.1fKB]";
        std::snprintf(text, sizeof text, f, static_cast<double>(k));
    } else {
        std::snprintf(text, sizeof text, "[%dBytes]", static_cast<int>(bytes));
    }
    size_t i = 0;
    for (; text[i] != 0; ++i)
        buffer[i] = static_cast<char16_t>(static_cast<unsigned char>(text[i]));
    buffer[i] = 0;
    return 1;
}

void sys_services_reset()
{
    std::lock_guard<std::mutex> lock(g_services.lock);
    g_services.setter = nullptr;
    g_services.volume = 6;
    g_services.muted = 0;
    g_services.brightness = 6;
    g_services.bluetooth = 0;
}
