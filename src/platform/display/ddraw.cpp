/*
 * Simulates a small DirectDraw display in memory. A DirectDrawImpl creates surfaces,
 * update_overlay() makes an overlay front the current one in the shared Display, and flip()
 * exchanges its memory with that of its back buffer. overlay_state() copies the current overlay
 * out for the compositor, while the generation number lets a reader notice changes without
 * copying. One mutex in Display covers the surfaces and their links, and it is not recursive, so
 * code holding it must not call a method that takes it.
 */
#include "platform/display/ddraw.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "platform/gdi/surface.h"
#include "platform/trace/trace.h"

namespace plat::ddraw {

namespace {

// The primary surface always has this size, whatever the caller's descriptor says.
constexpr int kScreenWidth = 480;
constexpr int kScreenHeight = 800;

class SurfaceImpl;

// State shared by all DirectDraw objects, guarded by mu. The generation is atomic so that it can
// be read without the lock.
struct Display {
    std::mutex mu;
    // Plain pointers that hold no reference: the constructor adds a surface and the destructor
    // removes it.
    std::set<SurfaceImpl*> live;
    SurfaceImpl* overlay = nullptr;  // the overlay last placed, which the compositor shows
    // Zero means there is no overlay hardware, and creating an overlay is then refused.
    uint32_t overlay_caps = DDOVERLAYCAPS_FOURCC | DDOVERLAYCAPS_STRETCH | DDOVERLAYCAPS_CKEYDEST;
    std::atomic<uint64_t> generation{1};
    std::vector<Escape> escapes;
};

Display& disp()
{
    static Display* d = new Display;  // the video thread may still present during exit
    return *d;
}

// The kind fixes the memory layout and what is allowed: only an overlay front can be flipped or
// placed.
enum class Kind { Primary, OverlayFront, OverlayBack };

class SurfaceImpl final : public Surface {
public:
    // The caller must hold the display lock, because the live set changes here. The count starts
    // at 1, the creator's reference.
    SurfaceImpl(Kind kind, int w, int h) : m_kind(kind), m_width(w), m_height(h)
    {
        allocate();
        disp().live.insert(this);
    }
    ~SurfaceImpl() override { disp().live.erase(this); }

    uint32_t add_ref() override { return ++m_refs; }

    uint32_t release() override
    {
        SurfaceImpl* back = nullptr;
        uint32_t left;
        {
            std::lock_guard lk(disp().mu);
            left = --m_refs;
            if (left > 0)
                return left;
            // The compositor reads through this pointer, so it must be cleared before the surface
            // goes.
            if (disp().overlay == this) {
                disp().overlay = nullptr;
                disp().generation++;
            }
            // Both links are cut under the lock, so neither surface of the pair is left pointing
            // at a deleted one.
            back = m_back;
            if (back)
                back->m_front = nullptr;
            if (m_front)
                m_front->m_back = nullptr;
            // Deleted with the lock still held, as the destructor edits the live set. The mutex
            // belongs to Display, so the guard can still release it afterwards.
            delete this;
        }
        // Gives up the front's own reference. This has to wait until the lock is let go, because
        // release() takes it again. A back buffer someone else still references lives on.
        if (back)
            back->release();
        return 0;
    }

    // The rectangle and flags are not used: the pointer is to the start of the whole surface.
    HResult lock(const Rect*, SurfaceDesc* desc, uint32_t) override
    {
        std::lock_guard lk(disp().mu);
        if (!desc)
            return DDERR_INVALIDPARAMS;
        if (m_lost)
            return DDERR_SURFACELOST;
        if (m_locked)
            return DDERR_SURFACEBUSY;
        describe(desc);
        // Must follow describe(), which sets the pointer to null.
        desc->surface = m_mem->data();
        m_locked = true;
        return DD_OK;
    }

    HResult unlock(const Rect*) override
    {
        std::lock_guard lk(disp().mu);
        if (!m_locked)
            return DDERR_NOTLOCKED;
        m_locked = false;
        // A surface lost while locked is still unlocked, but the caller learns of the loss here.
        return m_lost ? DDERR_SURFACELOST : DD_OK;
    }

    HResult flip(Surface*, uint32_t) override
    {
        std::lock_guard lk(disp().mu);
        if (m_kind != Kind::OverlayFront || !m_back)
            return DDERR_NOTFLIPPABLE;
        if (m_lost || m_back->m_lost)
            return DDERR_SURFACELOST;
        // The swap below would change which memory a locked surface owns while its caller is still
        // writing.
        if (m_locked || m_back->m_locked)
            return DDERR_SURFACEBUSY;
        // Only the memory changes hands, no pixels are copied: the back buffer now holds the
        // picture shown before.
        std::swap(m_mem, m_back->m_mem);
        ++m_flips;
        if (disp().overlay == this)
            disp().generation++;
        return DD_OK;
    }

    HResult is_lost() override
    {
        std::lock_guard lk(disp().mu);
        return m_lost ? DDERR_SURFACELOST : DD_OK;
    }

    HResult restore() override
    {
        std::lock_guard lk(disp().mu);
        // The memory of a lost surface is gone: it comes back blank.
        if (m_lost) {
            allocate();
            m_lost = false;
            // A lock taken before the loss does not carry over to the new memory.
            m_locked = false;
        }
        // Restoring the front brings back its attached back buffer too, so one call makes the pair
        // ready to flip again.
        if (m_kind == Kind::OverlayFront && m_back && m_back->m_lost) {
            m_back->allocate();
            m_back->m_lost = false;
            m_back->m_locked = false;
        }
        return DD_OK;
    }

    HResult get_surface_desc(SurfaceDesc* desc) override
    {
        std::lock_guard lk(disp().mu);
        if (!desc)
            return DDERR_INVALIDPARAMS;
        describe(desc);
        return DD_OK;
    }

    HResult enum_attached_surfaces(void* context, EnumSurfacesCallback callback) override
    {
        SurfaceImpl* back;
        SurfaceDesc desc;
        {
            std::lock_guard lk(disp().mu);
            if (!callback)
                return DDERR_INVALIDPARAMS;
            back = m_back;
            if (!back)
                return DD_OK;
            // Taken under the lock, so the back buffer cannot disappear before the callback gets
            // it.
            ++back->m_refs;  // the callee owns the reference it is handed
            back->describe(&desc);
        }
        // Called without the lock, so the callback can use the surface's methods, which take it.
        // With no back buffer it is not called at all.
        callback(back, &desc, context);
        return DD_OK;
    }

    // A null src or dst keeps the rectangle set earlier, so a caller can move, show or hide the
    // overlay without repeating the rest.
    HResult update_overlay(const Rect* src, Surface* dest, const Rect* dst, uint32_t flags,
                           const OverlayFx* fx) override
    {
        std::lock_guard lk(disp().mu);
        if (m_kind != Kind::OverlayFront)
            return DDERR_INVALIDPARAMS;
        auto* target = static_cast<SurfaceImpl*>(dest);
        if (target && target->m_kind != Kind::Primary)
            return DDERR_INVALIDPARAMS;
        if (m_lost)
            return DDERR_SURFACELOST;
        if (src) {
            // apply_overlay() reads samples by this rectangle without checking it again, so it
            // must lie within the surface. The destination may reach off screen, where it is
            // clipped.
            if (src->empty() || src->left < 0 || src->top < 0 || src->right > m_width || src->bottom > m_height)
                return DDERR_INVALIDPARAMS;
            m_src = *src;
        }
        if (dst) {
            if (dst->empty())
                return DDERR_INVALIDPARAMS;
            m_dst = *dst;
        }
        if ((flags & DDOVER_KEYDESTOVERRIDE) && fx)
            m_dest_key = fx->dest_key.low;
        // Show wins if both flags are given; with neither, the visibility stays as it was.
        if (flags & DDOVER_SHOW)
            m_shown = true;
        else if (flags & DDOVER_HIDE)
            m_shown = false;
        // The last overlay placed replaces the one before, even when this call hides it.
        disp().overlay = this;
        disp().generation++;
        trace::recordf("display", "overlay %s (%d,%d)-(%d,%d) flags %x", m_shown ? "shown" : "hidden", m_dst.left,
                       m_dst.top, m_dst.right, m_dst.bottom, flags);
        return DD_OK;
    }

    // Called with the display lock held.
    void describe(SurfaceDesc* d) const
    {
        d->size = 108;
        d->flags = DDSD_CAPS | DDSD_WIDTH | DDSD_HEIGHT | DDSD_PITCH | DDSD_PIXELFORMAT;
        d->width = uint32_t(m_width);
        d->height = uint32_t(m_height);
        d->surface = nullptr;
        if (m_kind == Kind::Primary) {
            // Two bytes a pixel: 480 pixels make a pitch of 960.
            d->pitch = m_width * 2;
            d->caps = DDSCAPS_PRIMARYSURFACE;
            d->pixel_format = PixelFormat{32, 0x40 /* rgb */, 0, 16};
            d->back_buffer_count = 0;
        } else {
            d->pitch = m_width;  // tight: the picture output writes rows of exactly width bytes
            d->caps = DDSCAPS_OVERLAY | (m_kind == Kind::OverlayFront ? DDSCAPS_FLIP : 0);
            d->pixel_format = PixelFormat{32, DDPF_FOURCC, FOURCC_YV12, 12};
            d->back_buffer_count = m_kind == Kind::OverlayFront && m_back ? 1 : 0;
        }
    }

    void allocate()
    {
        // YV12 takes 12 bits a pixel: 480 x 320 needs 230400 bytes. The 480 x 800 primary needs
        // 768000.
        size_t bytes = m_kind == Kind::Primary ? size_t(m_width) * m_height * 2 : size_t(m_width) * m_height * 3 / 2;
        m_mem = std::make_shared<plat::gdi::PixelStorage>(bytes);  // zero
    }

    // Called with the display lock held. The pixels are copied so that the reader can work on them
    // after the lock is released; without pixels, out->front keeps what it held.
    void copy_state(OverlayState* out, bool pixels) const
    {
        out->shown = m_shown;
        out->src = m_src;
        out->dst = m_dst;
        out->width = m_width;
        out->height = m_height;
        out->flips = m_flips;
        out->dest_key = m_dest_key;
        if (pixels)
            out->front.assign(m_mem->begin(), m_mem->end());
    }

    Kind m_kind;
    int m_width, m_height;
    std::shared_ptr<plat::gdi::PixelStorage> m_mem;
    uint32_t m_refs = 1;  // guarded by the display lock
    bool m_locked = false;
    bool m_lost = false;
    SurfaceImpl* m_back = nullptr;   // owned: one reference
    SurfaceImpl* m_front = nullptr;  // not owned
    bool m_shown = false;
    // Set by update_overlay().
    Rect m_src, m_dst;
    uint32_t m_dest_key = 0;
    uint64_t m_flips = 0;
};

// Keeps no list of its surfaces and holds no reference to them, so they may outlive it. Its count
// is atomic because it is changed without the display lock.
class DirectDrawImpl final : public DirectDraw {
public:
    uint32_t add_ref() override { return ++m_refs; }
    uint32_t release() override
    {
        // Kept in a local because the object may be gone by the return.
        uint32_t left = --m_refs;
        if (left == 0)
            delete this;
        return left;
    }

    HResult set_cooperative_level(uint32_t window, uint32_t flags) override
    {
        trace::recordf("display", "cooperative level window %x flags %x", window, flags);
        return DD_OK;
    }

    HResult create_surface(const SurfaceDesc& d, Surface** out) override
    {
        if (!out)
            return DDERR_INVALIDPARAMS;
        *out = nullptr;
        // Needed for the caps and for the SurfaceImpl constructor, which does not lock by itself.
        std::lock_guard lk(disp().mu);
        if (!(d.flags & DDSD_CAPS))
            return DDERR_INVALIDPARAMS;
        if (d.caps & DDSCAPS_PRIMARYSURFACE) {
            *out = new SurfaceImpl(Kind::Primary, kScreenWidth, kScreenHeight);
            return DD_OK;
        }
        if (!(d.caps & DDSCAPS_OVERLAY))
            return DDERR_UNSUPPORTED;
        if (!disp().overlay_caps)
            return DDERR_NOOVERLAYHW;
        const uint32_t need = DDSD_WIDTH | DDSD_HEIGHT | DDSD_PIXELFORMAT;
        // An overlay must state its width, height and pixel format, and only YV12 is accepted.
        if ((d.flags & need) != need || !(d.pixel_format.flags & DDPF_FOURCC) || d.pixel_format.fourcc != FOURCC_YV12)
            return DDERR_INVALIDPARAMS;
        // The sides must be even because the chroma planes are half size: 480 x 320 has planes of
        // 240 x 160.
        if (d.width == 0 || d.height == 0 || d.width > 2048 || d.height > 2048 || (d.width & 1) || (d.height & 1))
            return DDERR_INVALIDPARAMS;
        // The count is read only when its flag says it was filled in.
        uint32_t backs = (d.flags & DDSD_BACKBUFFERCOUNT) ? d.back_buffer_count : 0;
        if (backs > 1)
            return DDERR_UNSUPPORTED;  // one back buffer is what the hardware had
        auto* front = new SurfaceImpl(Kind::OverlayFront, int(d.width), int(d.height));
        if (backs == 1) {
            auto* back = new SurfaceImpl(Kind::OverlayBack, int(d.width), int(d.height));
            // The front takes over the reference the back buffer was created with, and release()
            // on the front gives it back.
            front->m_back = back;
            back->m_front = front;
        }
        *out = front;
        return DD_OK;
    }

    HResult get_caps(Caps* driver, Caps* emulated) override
    {
        std::lock_guard lk(disp().mu);
        if (driver) {
            *driver = Caps{};
            driver->size = sizeof(Caps);
            driver->overlay_caps = disp().overlay_caps;
            driver->max_visible_overlays = disp().overlay_caps ? 1 : 0;
            // A placed but hidden overlay counts as 0.
            driver->current_visible_overlays = disp().overlay && disp().overlay->m_shown ? 1 : 0;
        }
        if (emulated)
            *emulated = Caps{uint32_t(sizeof(Caps)), 0, 0, 0, 0};
        return DD_OK;
    }

private:
    std::atomic<uint32_t> m_refs{1};
};

}  // namespace

HResult direct_draw_create(const void*, DirectDraw** out, void*)
{
    if (!out)
        return DDERR_INVALIDPARAMS;
    *out = new DirectDrawImpl;
    return DD_OK;
}

void sim_set_overlay_caps(uint32_t caps)
{
    std::lock_guard lk(disp().mu);
    // Affects later create_surface() and get_caps() calls; overlays that already exist stay
    // usable.
    disp().overlay_caps = caps;
}

void sim_lose_surfaces()
{
    std::lock_guard lk(disp().mu);
    // Only marks the surfaces. Their memory stays until restore() replaces it, so a pointer from
    // lock() does not dangle at this moment.
    for (SurfaceImpl* s : disp().live)
        s->m_lost = true;
    // A reader watching the generation looks again and finds the overlay no longer shown.
    disp().generation++;
}

// Back buffers count too: an overlay with one adds 2.
size_t live_surfaces()
{
    std::lock_guard lk(disp().mu);
    return disp().live.size();
}

// False when no overlay is current or out is null. A hidden overlay still returns true, with shown
// false.
bool overlay_state(OverlayState* out, bool with_pixels)
{
    std::lock_guard lk(disp().mu);
    SurfaceImpl* o = disp().overlay;
    if (!o || !out)
        return false;
    o->copy_state(out, with_pixels && !o->m_lost);
    if (o->m_lost)
        out->shown = false;  // a lost overlay shows nothing until restored
    return true;
}

uint64_t overlay_generation() { return disp().generation.load(); }

// Records the call and answers with zeros; the code is not interpreted.
int ext_escape(gdi::Hdc, int code, int in_size, const void* in, int out_size, void* out)
{
    Escape e;
    e.code = code;
    // Copied before the output is cleared, so a caller may pass one buffer for both.
    if (in && in_size > 0)
        e.input.assign(static_cast<const uint8_t*>(in), static_cast<const uint8_t*>(in) + in_size);
    if (out && out_size > 0)
        std::memset(out, 0, size_t(out_size));
    // For the trace only: the first four bytes in the machine's byte order, or 0 when the input is
    // shorter.
    uint32_t first = 0;
    if (e.input.size() >= 4)
        std::memcpy(&first, e.input.data(), 4);
    trace::recordf("display", "escape %d in %u", code, first);
    std::lock_guard lk(disp().mu);
    disp().escapes.push_back(std::move(e));
    // Keeps the latest 4096 and drops the oldest, so the list stays bounded if nobody takes it.
    if (disp().escapes.size() > 4096)
        disp().escapes.erase(disp().escapes.begin());
    return 0;
}

std::vector<Escape> take_escapes()
{
    std::lock_guard lk(disp().mu);
    // Leaves an empty list behind, so an escape is handed out only once.
    return std::exchange(disp().escapes, {});
}

}  // namespace plat::ddraw
