// The event threads: the power/sleep thread (the phone going to sleep, powering down,
// locking its storage for USB), the overlay thread (the LCD overlay back after sleep),
// the AVRCP reader (Bluetooth remote keys), and the wave driver's audio power profile.
#pragma once

#include <cstdint>

// Thread procedures the device open starts (no argument); 0.
uint32_t sdmb_power_event_thread(void* arg);
uint32_t sdmb_overlay_event_thread(void* arg);
// Wakes both to end (the device close): sets, then pulses the terminate event.
void event_threads_terminate();
// The two as the device starts them (the program connects them with
// sdmb_event_threads_seam).
class DeviceEventThreads;
DeviceEventThreads& device_event_threads();

inline constexpr uint32_t kAvrcpMessageSize = 24;
inline constexpr uint32_t kAvrcpQueueLength = 5;
// Reads "Avrcp10MsgQ"; 0, or -1 (as unsigned) when the queue cannot be created or
// already has a reader.
uint32_t AVRCPMsgReadThread(void* arg);
void avrcp_start();
void avrcp_stop();
// What one pass-through operation id posts: up to two (event, key code) pairs.
struct AvrcpPost {
    uint32_t event;
    uint32_t key;
};
int avrcp_map(uint32_t operation_id, AvrcpPost out[2]);

// The wave driver's power profiles: off while the program runs, restored at exit.
void audio_power_init();
void audio_power_restore();
void audio_power_set(uint32_t mode, const uint32_t values[5]);
