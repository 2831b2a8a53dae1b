// Pictures and kinds of the recordings in the storage folder: the first
// picture of a stored MP4 recording as a thumbnail, and what a stored file
// holds. These sit above both the MP4 reader and the picture operations.
#pragma once

#include <cstdint>

// What pic_stored_file_kind finds in a file.
constexpr int32_t kStoredKindNone = 0;
constexpr int32_t kStoredKindAudio = 2;  // a readable sound track
constexpr int32_t kStoredKindMusic = 3;  // sound only, a programme recording ("musi" handler)
constexpr int32_t kStoredKindVideo = 4;  // a readable video track
constexpr int32_t kStoredKindVideoAudio = 6;

// Decodes the first picture of an MP4 file's H.264 video track and converts it
// into the RGB565 target of width x height (turned clockwise, as the storage
// box draws), or shows it in the video window when target is null. A file
// without H.264 video, or whose first picture does not decode, leaves the
// target untouched and shows nothing.
void pic_thumbnail_from_mp4(const char16_t* path, uint8_t* target, int32_t width, int32_t height);

// The kind of a stored file: 4 for a readable video track, 2 added for a
// readable sound track, 3 instead of 2 for a sound-only programme recording;
// 0 when the reader cannot read the file.
int32_t pic_stored_file_kind(const char16_t* path);
