// The video overlay: a DirectDraw-shaped API over software surfaces. A primary surface
// (RGB565, the screen's size) and YV12 overlay chains with attached back buffers; lock,
// unlock, flip, lost surfaces and restore; overlay placement and visibility. What the
// compositor shows comes from the shown overlay's front buffer (see compositor.h).
//
// Objects are reference counted: create calls hand out one reference, release() drops
// it. All calls are thread-safe; the video thread locks and flips while the UI thread
// moves and shows the overlay.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"

namespace plat::ddraw {

using HResult = int32_t;
using Rect = gdi::Rect;

constexpr HResult DD_OK = 0;
constexpr HResult DDERR_GENERIC = int32_t(0x80004005);
constexpr HResult DDERR_UNSUPPORTED = int32_t(0x80004001);
constexpr HResult DDERR_OUTOFMEMORY = int32_t(0x8007000E);
constexpr HResult DDERR_INVALIDPARAMS = int32_t(0x80070057);
constexpr HResult DDERR_NOOVERLAYHW = int32_t(0x8876014F);
constexpr HResult DDERR_SURFACEBUSY = int32_t(0x887601AE);
constexpr HResult DDERR_SURFACELOST = int32_t(0x887601C2);
constexpr HResult DDERR_NOTFLIPPABLE = int32_t(0x88760246);
constexpr HResult DDERR_NOTLOCKED = int32_t(0x88760248);

// Surface description flags: which fields of SurfaceDesc are meaningful.
constexpr uint32_t DDSD_CAPS = 0x0001;
constexpr uint32_t DDSD_HEIGHT = 0x0002;
constexpr uint32_t DDSD_WIDTH = 0x0004;
constexpr uint32_t DDSD_PITCH = 0x0008;
constexpr uint32_t DDSD_BACKBUFFERCOUNT = 0x0020;
constexpr uint32_t DDSD_PIXELFORMAT = 0x1000;

// Surface capabilities, with the values the program passes.
constexpr uint32_t DDSCAPS_OVERLAY = 0x0004;
constexpr uint32_t DDSCAPS_FLIP = 0x0010;
constexpr uint32_t DDSCAPS_PRIMARYSURFACE = 0x0040;

constexpr uint32_t DDPF_FOURCC = 0x0004;
constexpr uint32_t fourcc(char a, char b, char c, char d)
{
    return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 | uint32_t(uint8_t(d)) << 24;
}
constexpr uint32_t FOURCC_YV12 = fourcc('Y', 'V', '1', '2');

// Overlay capability bits in Caps::overlay_caps.
constexpr uint32_t DDOVERLAYCAPS_FOURCC = 0x0001;
constexpr uint32_t DDOVERLAYCAPS_STRETCH = 0x0002;
constexpr uint32_t DDOVERLAYCAPS_CKEYDEST = 0x0040;

// update_overlay flags.
constexpr uint32_t DDOVER_HIDE = 0x0020;
constexpr uint32_t DDOVER_KEYDESTOVERRIDE = 0x0200;
constexpr uint32_t DDOVER_SHOW = 0x0400;

// The colour key the display hardware keys the overlay on: the UI paints this exact
// colour (0x00BBGGRR 0xFF00FF) where the video shows.
constexpr uint32_t kOverlayKeyRgb = 0xFF00FF;

struct PixelFormat {
    uint32_t size = 32;
    uint32_t flags = 0;
    uint32_t fourcc = 0;
    uint32_t rgb_bit_count = 0;
};

struct SurfaceDesc {
    uint32_t size = 108;
    uint32_t flags = 0;
    uint32_t height = 0;
    uint32_t width = 0;
    int32_t pitch = 0;  // bytes per luma row for YV12 (chroma rows are half of it)
    uint32_t back_buffer_count = 0;
    void* surface = nullptr;  // filled by lock
    uint32_t caps = 0;
    PixelFormat pixel_format;
};

struct Caps {
    uint32_t size = 0;
    uint32_t caps = 0;
    uint32_t overlay_caps = 0;
    uint32_t max_visible_overlays = 0;
    uint32_t current_visible_overlays = 0;
};

struct ColorKey {
    uint32_t low = 0, high = 0;
};
// Effects passed with update_overlay (the destination colour key override).
struct OverlayFx {
    uint32_t size = 28;
    ColorKey dest_key;
    ColorKey src_key;
    uint32_t alpha = 0;
};

class Surface;
using EnumSurfacesCallback = HResult (*)(Surface* surface, SurfaceDesc* desc, void* context);
// The answer that keeps an enumeration going.
constexpr HResult DDENUMRET_OK = 1;

class Surface {
public:
    virtual ~Surface() = default;
    virtual uint32_t add_ref() = 0;
    virtual uint32_t release() = 0;
    // Fills desc (size, width, height, pitch, format, and the memory) and keeps the surface
    // locked until unlock. A lost surface answers DDERR_SURFACELOST.
    virtual HResult lock(const Rect* rect, SurfaceDesc* desc, uint32_t flags) = 0;
    virtual HResult unlock(const Rect* rect) = 0;
    // Exchanges the memory of this front buffer and its back buffer: what was drawn in
    // the back buffer is shown.
    virtual HResult flip(Surface* target, uint32_t flags) = 0;
    virtual HResult is_lost() = 0;
    virtual HResult restore() = 0;
    virtual HResult get_surface_desc(SurfaceDesc* desc) = 0;
    virtual HResult enum_attached_surfaces(void* context, EnumSurfacesCallback callback) = 0;
    // Places the overlay (src in overlay pixels, dst on the screen), shows or hides it.
    virtual HResult update_overlay(const Rect* src, Surface* dest, const Rect* dst, uint32_t flags,
                                   const OverlayFx* fx) = 0;
};

class DirectDraw {
public:
    virtual ~DirectDraw() = default;
    virtual uint32_t add_ref() = 0;
    virtual uint32_t release() = 0;
    virtual HResult set_cooperative_level(uint32_t window, uint32_t flags) = 0;
    virtual HResult create_surface(const SurfaceDesc& desc, Surface** out) = 0;
    virtual HResult get_caps(Caps* driver, Caps* emulated) = 0;
};

HResult direct_draw_create(const void* driver_guid, DirectDraw** out, void* outer);

// ---- simulation controls and observation ----
// The overlay capability word get_caps reports (default: FOURCC | STRETCH | CKEYDEST).
void sim_set_overlay_caps(uint32_t caps);
// Marks every live surface lost, as a mode change or another program would.
void sim_lose_surfaces();
// Number of live DirectDraw surfaces (tests check for leaks).
size_t live_surfaces();

// What the compositor needs of the overlay, read under the display lock.
struct OverlayState {
    bool shown = false;
    Rect src;  // in overlay pixels
    Rect dst;  // on the screen
    int width = 0, height = 0;
    std::vector<uint8_t> front;  // YV12: Y, then V at w*h, then U at w*h*5/4
    uint64_t flips = 0;
    uint32_t dest_key = 0;  // the key override last given (recorded only)
};
// Copies the shown overlay's state; false when there is no overlay.
bool overlay_state(OverlayState* out, bool with_pixels = true);
// Moves whenever the overlay presents, moves, shows or hides: front ends redraw then.
uint64_t overlay_generation();

// ---- display escapes ----
// Escapes to the display driver: recorded in order (and traced); the known codes
// answer 0 and zero their output.
int ext_escape(gdi::Hdc dc, int code, int in_size, const void* in, int out_size, void* out);
struct Escape {
    int code = 0;
    std::vector<uint8_t> input;
};
std::vector<Escape> take_escapes();

}  // namespace plat::ddraw
