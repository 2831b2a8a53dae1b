// The display layer: the DirectDraw objects that show live video. A primary surface
// and a 240 x 320 YV12 overlay with one back buffer; the picture output locks the
// back buffer, writes a frame and presents it (unlock, flip). The layer places the
// overlay for the video output modes, shows and hides it, tells the display driver
// through escape 100017, and recreates lost surfaces.
#pragma once

#include <cstdint>

#include "platform/display/ddraw.h"

inline constexpr int32_t kOverlayWidth = 240;
inline constexpr int32_t kOverlayHeight = 320;
// Plane offsets in the locked back buffer (tight pitches 240 and 120).
inline constexpr uint32_t kOverlayPlaneV = 76800;
inline constexpr uint32_t kOverlayPlaneU = 96000;
inline constexpr uint32_t kOverlayFrameBytes = 115200;
inline constexpr int kDisplayEscapeVideo = 100017;

using DisplayRect = plat::ddraw::Rect;

struct SurfaceHolder {
    plat::ddraw::Surface* surface = nullptr;
    int32_t width = 0;
    int32_t height = 0;
    uint32_t zero1 = 0;
    uint32_t kind = 0;  // 1 RGB565 surface, 3 YV12 overlay
    uint32_t zero2 = 0, zero3 = 0;
};
inline constexpr uint32_t kHolderRgb565 = 1;
inline constexpr uint32_t kHolderYv12 = 3;

struct DisplayLayer;

// The layer (created at first use); null when memory is short.
DisplayLayer* display_get();
// 1 when the surfaces are ready, 0 when there is no overlay or a surface cannot be made.
int display_open(uint32_t window);
void display_close();
void display_enable(int on);
void display_set_mode(uint32_t mode, const DisplayRect* rect);
// The locked back buffer (YV12, Y at 0, V at 76800, U at 96000), or null.
uint8_t* display_video_surface_get();
// 1 when the flip succeeded.
int display_video_present();
// Fills a surface with a 0x00BBGGRR colour; 1.
int display_fill(SurfaceHolder* holder, uint32_t colour);
void display_escape_enable(int on);
// The holders display_open recorded (tests, the screens' fills); null before open.
SurfaceHolder* display_primary_holder();
SurfaceHolder* display_overlay_holder();
SurfaceHolder* display_back_holder();
// The rectangles the overlay was last placed with.
DisplayRect display_destination_rect();

// Video output mode: 1 full screen, 2 centred 3:4, 3 a given rectangle, 4 back to the
// last fixed mode (1 or 2).
uint32_t video_get_mode();
void video_set_mode(uint32_t mode, const DisplayRect* rect);
void video_move_rect(const DisplayRect* rect);
// Forgets the mode pair (tests; a new session): both modes 1, no saved rectangle.
void video_mode_reset();

// Surface holder operations.
void surface_holder_init(SurfaceHolder* holder, plat::ddraw::Surface* surface, int32_t width, int32_t height,
                         uint32_t kind);
void surface_holder_release(SurfaceHolder* holder);
uint8_t* surface_holder_lock(SurfaceHolder* holder);
void surface_holder_unlock(SurfaceHolder* holder);
int surface_holder_flip(SurfaceHolder* holder, uint32_t flags);

// Called by the layer with the back buffer just before each present (output.h).
using DisplayPresentObserver = void (*)(const uint8_t* yv12, void* user);
void display_set_present_observer(DisplayPresentObserver observer, void* user);
