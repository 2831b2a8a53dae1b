// What a headless run tells its user, one line per step, and what it keeps for the
// checks afterwards. Every line starts with "qv:" and the milliseconds since the start.
//
// The picture and sound hooks run on the output threads; everything here is
// thread-safe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

namespace live {

namespace fs = std::filesystem;

// Milliseconds on the steady clock since the program started (the report's time base).
uint64_t report_now_ms();

// Turns the report on (headless runs) or off; off, only the counters move. `out_dir` is
// the folder of the screenshots, the played sound and (with `list_pictures`) the list
// of pictures shown.
void report_open(const fs::path& out_dir, bool print, bool list_pictures = true);
fs::path report_dir();
bool report_printing();
// Whether a reported line has begun with that text.
bool report_seen(const std::string& prefix);

// One progress line: "qv: <ms> <text>".
void report_line(const std::string& text);
// A popup came on screen: "popup 0x<id>: <its text>", its lines joined by spaces.
void report_popup(uint32_t type, const std::u16string& text);
// The same, only the first time this key is seen.
void report_once(const std::string& key, const std::string& text);

// A picture went to the screen: `yv12` is the 240 x 320 overlay picture about to be
// shown (Y, then the second plane at 76800, the first at 96000). The frame list gets
// its time, the MD5 of the picture turned back to 320 x 240 I420 and its kind:
// "decoded" (`decoded`: the video decoder's) or "still" (a picture a screen put there,
// such as the channel picture shown while a service is tuned).
// "first picture" and the end of a channel change count decoded pictures only; the
// first still before them has its own line ("channel picture shown").
void report_picture(const uint8_t* overlay_picture, bool decoded = true);
// Sound reached the speaker: `frames` sample frames of the given format.
void report_sound(uint64_t frames);
// A channel change was asked for (by a key): the first decoded picture after the new
// service is tuned reports the delay from the key ("channel change (key K): first
// picture after X ms"). Pictures decoded before the tune are the old service's (its
// decoder runs until the tune stops it) and are not counted. The first still after the
// key (the channel picture) is said on its own ("channel change (key K): channel
// picture shown after X ms").
void report_channel_change(int key);
// The tuned line ("service tuned: ..."): the service's media is about to start, the
// previous service's has stopped.
void report_service_tuned(const std::string& text);

uint64_t pictures_shown();
uint64_t sound_frames_played();

// The closing lines: the counts and the folder.
void report_close(int exit_code);

}  // namespace live
