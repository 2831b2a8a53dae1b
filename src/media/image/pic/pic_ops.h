// Picture operations of the screens and the live video: showing a decoded
// frame on the video overlay, conversions between the video frame format and
// RGB565 pictures, copying the shown frame, decoding a JPEG held in memory and
// saving a capture as a JPEG file.
#pragma once

#include <cstdint>

// What the picture operations need of the display and the application
// state; the front end installs it (src/app), tests install their own.
struct PicDisplay {
    // The locked back buffer of the 240 x 320 video overlay (Y pitch 240 at
    // byte 0, the picture's plane 2 at 76800 and plane 1 at 96000, pitch 120),
    // or null when there is none.
    uint8_t* (*video_surface_get)(void* user);
    void (*video_present)(void* user);
    // The suspended-display word of the application state.
    int32_t (*display_suspended)(void* user);
    // The UpdateDisplay registry flag.
    void (*set_update_display)(void* user, uint32_t value);
    void* user;
};
void pic_set_display(const PicDisplay* display);

// Shows a decoded YUV 4:2:0 frame in the video window (called by the video
// thread for every picture): at most 320 columns and 240 lines of it, turned
// clockwise onto the portrait overlay. Returns 0.
int32_t pic_show_video_frame(uint8_t* y, uint8_t* u, uint8_t* v, int32_t pitch_y, int32_t pitch_u, int32_t pitch_v,
                             int32_t height, int32_t option);
// Forgets the last shown frame (the media stopped).
void pic_forget_last_frame();

// An RGB565 picture (at most 240 x 320) converted onto the video overlay.
int32_t pic_convert_scaled(const uint8_t* picture, int32_t width, int32_t height, int32_t option);
// A whole YUV 4:2:0 frame converted into an RGB565 picture of (right - left) x (bottom - top).
int32_t pic_convert_rect(uint8_t* const planes[3], const int32_t pitches[3], int32_t height, uint8_t* target,
                         int32_t left, int32_t top, int32_t right, int32_t bottom, int32_t option);
// The last shown frame (its 320 x 240 area from column, row) converted into
// the caller's YUV 4:2:0 picture at base (planes base, base + w*h, base + w*h*5/4);
// option 2 turns it clockwise. 2 when no frame was shown.
int32_t pic_frame_to_pip(uint8_t* base, int32_t width, int32_t height, int32_t column, int32_t row, int32_t option);
// Decodes a picture held in memory (a JPEG, or any type a plug-in decoder of
// the component manager reads: BMP, GIF, PNG, WBMP) to 320 x 240 and converts
// it into the RGB565 target (turned clockwise), or shows it when target is null.
void pic_decode_jpeg(const uint8_t* data, uint32_t size, uint8_t* target, int32_t width, int32_t height);
// Saves a frame (pitch 0 wide, height lines) as a JPEG file, turned by 270
// degrees, quality 80. 0 on success; a status when the file is not complete.
int32_t pic_save_capture_jpeg(uint8_t* const planes[3], const int32_t pitches[3], int32_t height, const char16_t* path);
