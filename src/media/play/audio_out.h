// The audio output threads: AAC / HE-AAC access units of the audio ring (live, or a
// stored file through the player) and MPEG audio frames of stored files, paced on
// the A/V clock, decoded and played through waveOut.
#pragma once

#include <cstdint>

#include "platform/audio/waveout.h"

// Each output thread owns what it plays with (its decoder, device, staging), and
// publishes it while it runs: the device's callback gets it as its instance value, and
// a close reaches the published one. So a thread given up on and its successor never
// share anything but the ring.
//
// Thread procedure; arg = mode << 8 (0 live; a nonzero mode decodes nothing).
// 0, or 2 when the decoder or the device cannot be opened.
uint32_t audio_play_thread(void* arg);
void audio_wave_callback(plat::WaveOut* device, uint32_t message, uintptr_t instance, plat::WaveHeader* header,
                         uintptr_t param2);
// Destroys the published play's decoder (mode 0), closes its device and event, and
// empties the audio thread's slot.
void audio_close(uint32_t mode);

// The MPEG audio path of stored files.
inline constexpr uint32_t kMpaBufferBytes = 4608;
// Thread procedure; 0, -1 when the decoder cannot be set up, -3 when the device
// cannot be opened (as unsigned).
uint32_t audio_mpa_play_thread(void* arg);
void audio_mpa_close();
void audio_mpa_wave_callback(plat::WaveOut* device, uint32_t message, uintptr_t instance, plat::WaveHeader* header,
                             uintptr_t param2);
// End of a stored file: the player sets the flag once it has put its last unit (and
// clears it when it puts again); the output threads then play out what they hold,
// the MPEG audio decoder's last frames included.
void audio_set_input_end(int ended);
// 1 when the audio output threads hold no sound that has not been played: nothing in
// their rings, nothing staged, nothing still in the device.
int audio_played_out();

// Splits a 4-byte MPEG audio header into its twelve fields: ID, layer,
// protection_bit, bitrate_index, sampling_frequency, padding_bit, private_bit, mode,
// mode_extension, the two status bits of byte 3 (bit 3, then bit 2), emphasis.
// 0, or -1 without the 12-bit sync.
int audio_mpa_header_split(const uint8_t* header, uint8_t fields_out[12]);

// Whether the sound of the viewing screen may be heard, from its flags: the
// audio-route state, the etiquette flag, the earphone and Bluetooth flags and the
// forced mute.
bool audio_may_be_heard(uint32_t route, uint32_t etiquette, bool earphone, bool bluetooth, bool forced_mute);
