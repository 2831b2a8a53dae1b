/*
 * Keeps one layer whose primary, overlay and back surfaces are built and dropped together under
 * create_lock. display_open builds them hidden; a writer then takes the locked back buffer from
 * display_video_surface_get, fills it and calls display_video_present, which unlocks and flips.
 * Mode changes come through video_set_mode and video_move_rect, which hold mode_lock and take
 * create_lock inside it; the reverse order could deadlock. Several functions call display_get with
 * create_lock already held, so that lock must be recursive.
 */
#include "media/play/display.h"

#include <atomic>
#include <cstring>
#include <mutex>
#include <new>

#include "media/play/play_state.h"
#include "platform/kernel/clock.h"
#include "platform/win/win.h"

namespace dd = plat::ddraw;

// Each holder owns one reference to its surface. ddraw survives a rebuild of lost surfaces and
// goes only at close or after a failed open.
struct DisplayLayer {
    dd::DirectDraw* ddraw = nullptr;
    SurfaceHolder primary;
    SurfaceHolder overlay;
    SurfaceHolder back;
    DisplayRect source{0, 0, kOverlayWidth, kOverlayHeight};
    DisplayRect destination;
    uint32_t mode = 0;
    // The back buffer stays locked for a picture between display_video_surface_get
    // and display_video_present; close waits for that before tearing down.
    uint8_t* frame = nullptr;
};

namespace {

dd::OverlayFx overlay_fx()
{
    // The destination key is the colour the UI paints wherever the picture shows; a
    // cleared key would let the video through every black pixel of the UI.
    dd::OverlayFx fx;
    // Equal bounds make the key one exact colour rather than a range.
    fx.dest_key.low = fx.dest_key.high = dd::kOverlayKeyRgb;
    return fx;
}

// Read afresh at each call, so a changed screen size counts from the next placement on.
DisplayRect screen_rect()
{
    return DisplayRect{0, 0, plat::win::get_system_metrics(plat::win::SM_CXSCREEN),
                       plat::win::get_system_metrics(plat::win::SM_CYSCREEN)};
}

// Keeps the first surface with the reference the enumeration gave it and releases the others,
// which would leak otherwise. The pointer behind context must be null beforehand.
dd::HResult attached_surface_cb(dd::Surface* surface, dd::SurfaceDesc*, void* context)
{
    auto** out = static_cast<dd::Surface**>(context);
    if (*out == nullptr)
        *out = surface;
    else
        surface->release();
    return dd::DDENUMRET_OK;
}

// Leaves ddraw alone so that create_surfaces can run again on it. frame pointed into the back
// buffer and must not outlive it.
void release_surfaces(DisplayLayer* l)
{
    surface_holder_release(&l->back);
    surface_holder_release(&l->overlay);
    surface_holder_release(&l->primary);
    l->frame = nullptr;
}

// Builds the primary surface and the overlay chain; true on success, nothing held
// on failure.
bool create_surfaces(DisplayLayer* l)
{
    const DisplayRect screen = screen_rect();
    dd::SurfaceDesc pd;
    pd.flags = dd::DDSD_CAPS;
    pd.caps = dd::DDSCAPS_PRIMARYSURFACE;
    dd::Surface* primary = nullptr;
    if (l->ddraw->create_surface(pd, &primary) != dd::DD_OK || primary == nullptr)
        return false;
    // Zero overlay caps mean the driver offers no overlay. From here to the holder setup, each
    // failure path releases by hand what was made so far.
    dd::Caps caps;
    l->ddraw->get_caps(&caps, nullptr);
    if (caps.overlay_caps == 0) {
        primary->release();
        return false;
    }
    dd::SurfaceDesc od;
    od.flags = dd::DDSD_CAPS | dd::DDSD_HEIGHT | dd::DDSD_WIDTH | dd::DDSD_BACKBUFFERCOUNT | dd::DDSD_PIXELFORMAT;
    od.height = kOverlayHeight;
    od.width = kOverlayWidth;
    od.back_buffer_count = 1;
    od.caps = dd::DDSCAPS_OVERLAY | dd::DDSCAPS_FLIP;
    od.pixel_format = dd::PixelFormat{32, dd::DDPF_FOURCC, dd::FOURCC_YV12, 0};
    dd::Surface* overlay = nullptr;
    if (l->ddraw->create_surface(od, &overlay) != dd::DD_OK || overlay == nullptr) {
        primary->release();
        return false;
    }
    // The back buffer was created as part of the flip chain, so it is found by enumeration, not
    // created separately.
    dd::Surface* back = nullptr;
    overlay->enum_attached_surfaces(&back, attached_surface_cb);
    if (back == nullptr) {
        overlay->release();
        primary->release();
        return false;
    }
    // This overwrites the previous placement; a caller rebuilding lost surfaces has to save the
    // destination first.
    l->source = DisplayRect{0, 0, kOverlayWidth, kOverlayHeight};
    l->destination = screen;
    const dd::OverlayFx fx = overlay_fx();
    // The overlay starts hidden, and the colour key is requested only where the driver reports
    // support for it.
    const uint32_t flags = (caps.overlay_caps & dd::DDOVERLAYCAPS_CKEYDEST)
                               ? dd::DDOVER_KEYDESTOVERRIDE | dd::DDOVER_HIDE
                               : dd::DDOVER_HIDE;
    if (overlay->update_overlay(&l->source, primary, &l->destination, flags, &fx) != dd::DD_OK) {
        back->release();
        overlay->release();
        primary->release();
        return false;
    }
    // The holders take over the references only after every step has succeeded, so a failure
    // leaves them empty.
    surface_holder_init(&l->primary, primary, screen.right, screen.bottom, kHolderRgb565);
    surface_holder_init(&l->overlay, overlay, kOverlayWidth, kOverlayHeight, kHolderYv12);
    surface_holder_init(&l->back, back, kOverlayWidth, kOverlayHeight, kHolderYv12);
    display_fill(&l->overlay, 0);
    display_fill(&l->back, 0);
    return true;
}

// Works out the destination for a mode and places the overlay there, which also shows it. Returns
// 0 without surfaces or when the driver refuses.
int update_rect(DisplayLayer* l, uint32_t mode, const DisplayRect* rect)
{
    if (l->overlay.surface == nullptr || l->primary.surface == nullptr)
        return 0;
    const DisplayRect screen = screen_rect();
    const int32_t w = screen.right, h = screen.bottom;
    switch (mode) {
    case 2:
        // The shorter side is kept and the longer one becomes 4/3 of it, centred. On 480 x 800, ah
        // is 640 and the top is 80, giving (0, 80, 480, 720); 800 x 480 gives (80, 0, 720, 480).
        if (w <= h) {
            const int32_t ah = w * 4 / 3;
            l->destination = DisplayRect{0, (h - ah) / 2, w, (h - ah) / 2 + ah};
        } else {
            const int32_t aw = h * 4 / 3;
            l->destination = DisplayRect{(w - aw) / 2, 0, (w - aw) / 2 + aw, h};
        }
        break;
    case 3:
        // Without a rectangle the previous destination stays.
        if (rect != nullptr)
            l->destination = *rect;
        break;
    default:  // 1, 4
        l->destination = screen;
        break;
    }
    const dd::OverlayFx fx = overlay_fx();
    return l->overlay.surface->update_overlay(&l->source, l->primary.surface, &l->destination, dd::DDOVER_SHOW, &fx) ==
                   dd::DD_OK
               ? 1
               : 0;
}

// Sends the stored rectangles again, so hiding and showing does not lose the placement.
void show_overlay(DisplayLayer* l, int on)
{
    if (l->overlay.surface == nullptr)
        return;
    const dd::OverlayFx fx = overlay_fx();
    l->overlay.surface->update_overlay(&l->source, l->primary.surface, &l->destination,
                                       on ? dd::DDOVER_SHOW : dd::DDOVER_HIDE, &fx);
}

}  // namespace

DisplayLayer* display_get()
{
    std::lock_guard g(g_runtime.display.create_lock);
    if (g_runtime.display.layer == nullptr)
        g_runtime.display.layer = new (std::nothrow) DisplayLayer;
    return g_runtime.display.layer;
}

int display_open(uint32_t window)
{
    std::lock_guard g(g_runtime.display.create_lock);
    DisplayLayer* l = display_get();
    if (l == nullptr)
        return 0;
    // Already open: the surfaces stay as they are and the window is not looked at.
    if (l->overlay.surface != nullptr)
        return 1;
    if (l->ddraw == nullptr) {
        if (dd::direct_draw_create(nullptr, &l->ddraw, nullptr) != dd::DD_OK || l->ddraw == nullptr) {
            l->ddraw = nullptr;
            return 0;
        }
    }
    // DirectDraw wants the cooperative level set before any surface is created.
    l->ddraw->set_cooperative_level(window, 0);
    if (!create_surfaces(l)) {
        // Dropping ddraw as well lets the next open start from the beginning.
        l->ddraw->release();
        l->ddraw = nullptr;
        return 0;
    }
    // Published only once the surfaces exist, since readers load these pointers without the lock.
    g_runtime.display.primary_holder.store(&l->primary);
    g_runtime.display.overlay_holder.store(&l->overlay);
    return 1;
}

void display_close()
{
    // A picture being written into the back buffer is finished first (bounded: a
    // video thread that never presents does not hold the close up).
    for (int i = 0; i < 100; ++i) {
        {
            std::lock_guard g(g_runtime.display.create_lock);
            if (g_runtime.display.layer == nullptr || g_runtime.display.layer->frame == nullptr)
                break;
        }
        // Slept outside the lock, or display_video_present could not get in to finish the picture.
        // 100 rounds of 2 ms bound the wait to roughly 200 ms.
        plat::sleep_ms(2);
    }
    {
        std::lock_guard g(g_runtime.display.create_lock);
        if (DisplayLayer* l = g_runtime.display.layer) {
            // The published pointers lead into the layer, so they are withdrawn before it is torn
            // down.
            g_runtime.display.primary_holder.store(nullptr);
            g_runtime.display.overlay_holder.store(nullptr);
            release_surfaces(l);
            if (l->ddraw != nullptr)
                l->ddraw->release();
            g_runtime.display.layer = nullptr;
            delete l;
        }
    }
    display_escape_enable(0);
}

// Without surfaces only the escape has an effect; it is sent after create_lock is released.
void display_enable(int on)
{
    {
        std::lock_guard g(g_runtime.display.create_lock);
        if (DisplayLayer* l = display_get())
            show_overlay(l, on);
    }
    display_escape_enable(on ? 1 : 0);
}

void display_set_mode(uint32_t mode, const DisplayRect* rect)
{
    // Stored even when nothing is open, because a rebuild of lost surfaces places the overlay by
    // this value.
    g_runtime.display.display_mode.store(mode);
    std::lock_guard g(g_runtime.display.create_lock);
    if (DisplayLayer* l = display_get())
        update_rect(l, mode, rect);
}

// Returns null while closed or when the lock fails. A non-null result keeps the back buffer locked
// until display_video_present, and further calls before that return the same pointer.
uint8_t* display_video_surface_get()
{
    std::lock_guard g(g_runtime.display.create_lock);
    DisplayLayer* l = g_runtime.display.layer;
    if (l == nullptr)
        return nullptr;
    if (l->overlay.surface == nullptr)
        return nullptr;
    if (l->frame != nullptr)
        return l->frame;  // the previous picture was never presented: reuse the lock
    if (l->overlay.surface->is_lost() == dd::DDERR_SURFACELOST) {
        // create_surfaces resets the destination to the full screen; mode 3 needs the old
        // rectangle back, while the other modes recompute theirs.
        const DisplayRect kept = l->destination;
        release_surfaces(l);
        if (!create_surfaces(l)) {
            // ddraw is kept here, so a later display_open can build the surfaces again; until then
            // this function returns null.
            g_runtime.display.primary_holder.store(nullptr);
            g_runtime.display.overlay_holder.store(nullptr);
            return nullptr;
        }
        // The holders sit at the same addresses as before, so the published pointers need no
        // update. New surfaces start hidden and have to be shown again.
        update_rect(l, g_runtime.display.display_mode.load(), &kept);
        show_overlay(l, 1);
        display_escape_enable(1);
    }
    l->frame = surface_holder_lock(&l->back);
    return l->frame;
}

int display_video_present()
{
    std::lock_guard g(g_runtime.display.create_lock);
    DisplayLayer* l = g_runtime.display.layer;
    if (l == nullptr)
        return 0;
    if (l->frame == nullptr)
        return 0;
    {
        // The observer runs before the unlock because the frame pointer is valid only while the
        // surface is locked. It holds up the display calls that need create_lock, so it should be
        // quick.
        std::lock_guard o(g_runtime.display.observer_lock);
        if (g_runtime.display.observer != nullptr)
            g_runtime.display.observer(l->frame, g_runtime.display.observer_user);
    }
    // DirectDraw does not flip a locked surface, so the unlock comes first. frame is cleared even
    // if the flip fails: that picture is dropped and the next one takes a new lock.
    surface_holder_unlock(&l->back);
    l->frame = nullptr;
    return surface_holder_flip(&l->overlay, 0);
}

int display_fill(SurfaceHolder* holder, uint32_t colour)
{
    if (holder == nullptr || holder->surface == nullptr)
        return 1;
    // Red is the low byte: 0x000000FF is pure red.
    const int r = colour & 0xFF, gr = (colour >> 8) & 0xFF, b = (colour >> 16) & 0xFF;
    uint8_t* p = surface_holder_lock(holder);
    if (p == nullptr)
        return 1;
    const size_t w = size_t(holder->width), h = size_t(holder->height);
    if (holder->kind == kHolderRgb565) {
        if (colour == 0) {
            std::memset(p, 0, w * h * 2);
        } else {
            // Keeps the top 5, 6 and 5 bits. Pure red gives 0xF800, stored low byte first as 00
            // F8.
            const uint16_t px = uint16_t((r & 0xF8) << 8 | (gr & 0xFC) << 3 | b >> 3);
            for (size_t i = 0; i < w * h; ++i) {
                p[2 * i] = uint8_t(px);
                p[2 * i + 1] = uint8_t(px >> 8);
            }
        }
    } else if (holder->kind == kHolderYv12) {
        // Integer BT.601 in video range: colour 0 gives Y 16 with Cb and Cr 128, and white gives Y
        // 235. Zeroed chroma would show as green, not black.
        const int y = ((66 * r + 129 * gr + 25 * b + 128) >> 8) + 16;
        const int cb = ((-38 * r - 74 * gr + 112 * b + 128) >> 8) + 128;
        const int cr = ((112 * r - 94 * gr - 18 * b + 128) >> 8) + 128;
        std::memset(p, y, w * h);
        // YV12: the plane after the luma is V (Cr), the last one U (Cb).
        std::memset(p + w * h, cr, (w / 2) * (h / 2));
        // For 240 x 320 the V plane starts at 76800 and this one at 76800 * 5 / 4 = 96000, each
        // 19200 bytes long.
        std::memset(p + w * h * 5 / 4, cb, (w / 2) * (h / 2));
    }
    surface_holder_unlock(holder);
    return 1;
}

// Passes the flag to the driver as a 4-byte value through the screen's device context.
void display_escape_enable(int on)
{
    const int32_t value = on;
    plat::gdi::Hdc dc = plat::win::get_dc(0);
    dd::ext_escape(dc, kDisplayEscapeVideo, 4, &value, 0, nullptr);
    if (dc != 0)
        plat::win::release_dc(0, dc);
}

// Loaded without a lock; the result points into the layer and is usable only until display_close
// deletes it.
SurfaceHolder* display_primary_holder() { return g_runtime.display.primary_holder.load(); }
SurfaceHolder* display_overlay_holder() { return g_runtime.display.overlay_holder.load(); }
SurfaceHolder* display_back_holder()
{
    std::lock_guard g(g_runtime.display.create_lock);
    return g_runtime.display.layer != nullptr && g_runtime.display.layer->back.surface != nullptr
               ? &g_runtime.display.layer->back
               : nullptr;
}

// Creates the layer if needed, so before the first placement this is the default rectangle.
DisplayRect display_destination_rect()
{
    std::lock_guard g(g_runtime.display.create_lock);
    DisplayLayer* l = display_get();
    return l == nullptr ? DisplayRect{} : l->destination;
}

uint32_t video_get_mode()
{
    std::lock_guard g(g_runtime.display.mode_lock);
    return g_runtime.display.current_mode;
}

void video_set_mode(uint32_t mode, const DisplayRect* rect)
{
    std::lock_guard g(g_runtime.display.mode_lock);
    // Asking for the current mode does nothing, so a new rectangle within mode 3 has to go through
    // video_move_rect.
    if (mode == g_runtime.display.current_mode || mode < 1 || mode > 4)
        return;
    switch (mode) {
    case 1:
    case 2:
        display_set_mode(mode, nullptr);
        g_runtime.display.last_fixed_mode = g_runtime.display.current_mode = mode;
        break;
    case 3:
        // Without a rectangle, mode 3 returns to the one saved last.
        if (rect != nullptr)
            g_runtime.display.saved_rect = *rect;
        display_set_mode(3, &g_runtime.display.saved_rect);
        g_runtime.display.current_mode = 3;
        break;
    case 4:
        // Mode 4 is resolved before it is stored: after 2, then 3, it brings back 2 and
        // video_get_mode reports 2.
        display_set_mode(g_runtime.display.last_fixed_mode, nullptr);
        g_runtime.display.current_mode = g_runtime.display.last_fixed_mode;
        break;
    }
}

void video_move_rect(const DisplayRect* rect)
{
    std::lock_guard g(g_runtime.display.mode_lock);
    // An unchanged rectangle is skipped to spare the driver a needless overlay update.
    if (g_runtime.display.current_mode != 3 || rect == nullptr || *rect == g_runtime.display.saved_rect)
        return;
    g_runtime.display.saved_rect = *rect;
    display_set_mode(3, &g_runtime.display.saved_rect);
}

// Changes only the remembered values; an overlay already on screen stays where it is.
void video_mode_reset()
{
    std::lock_guard g(g_runtime.display.mode_lock);
    g_runtime.display.last_fixed_mode = g_runtime.display.current_mode = 1;
    g_runtime.display.saved_rect = {};
    g_runtime.display.display_mode.store(1);
}

// Takes over the caller's reference without adding one, and overwrites the old contents without
// releasing them, so the holder must be empty.
void surface_holder_init(SurfaceHolder* holder, dd::Surface* surface, int32_t width, int32_t height, uint32_t kind)
{
    *holder = SurfaceHolder{};
    holder->surface = surface;
    holder->width = width;
    holder->height = height;
    holder->kind = kind;
}

// Clearing the holder makes a second release do nothing.
void surface_holder_release(SurfaceHolder* holder)
{
    if (holder->surface != nullptr)
        holder->surface->release();
    *holder = SurfaceHolder{};
}

// The null rectangle locks the whole surface; the pointer is good until surface_holder_unlock.
uint8_t* surface_holder_lock(SurfaceHolder* holder)
{
    if (holder == nullptr || holder->surface == nullptr)
        return nullptr;
    dd::SurfaceDesc desc;
    if (holder->surface->lock(nullptr, &desc, 8) != dd::DD_OK)
        return nullptr;
    return static_cast<uint8_t*>(desc.surface);
}

void surface_holder_unlock(SurfaceHolder* holder)
{
    if (holder != nullptr && holder->surface != nullptr)
        holder->surface->unlock(nullptr);
}

int surface_holder_flip(SurfaceHolder* holder, uint32_t flags)
{
    if (holder == nullptr || holder->surface == nullptr)
        return 0;
    // With a null target DirectDraw takes the next buffer of the chain. The surfaces swap memory
    // but keep their roles, so the back holder is again the one to write.
    return holder->surface->flip(nullptr, flags) == dd::DD_OK ? 1 : 0;
}

// Function and user pointer change together under the lock that present holds during its call, so
// once this returns the old pair is no longer in use.
void display_set_present_observer(DisplayPresentObserver observer, void* user)
{
    std::lock_guard g(g_runtime.display.observer_lock);
    g_runtime.display.observer = observer;
    g_runtime.display.observer_user = user;
}
