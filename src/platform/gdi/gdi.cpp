/*
 * Keeps device contexts, bitmaps, brushes, fonts and regions in one process-wide table keyed by
 * handle, and draws through them into surfaces. Drawing calls look their handles up under the
 * table lock, copy out the surface and clip, and touch pixels after the lock is released. A lazy
 * bitmap gets its pixels outside the lock when they are first needed, and a shared bitmap gets a
 * surface of its own before a DC draws into it. A bitmap, brush or font has to be selected out of
 * its DCs, or those DCs deleted, before delete_object() will free it.
 */
#include "platform/gdi/gdi.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "platform/gdi/text_engine.h"

namespace plat::gdi {

namespace {

// A bitmap starts with either a surface or a lazy picture. realise() fills in the surface from the
// picture, and unshare_locked() drops the picture once the bitmap is to have pixels of its own.
struct BitmapObj {
    std::shared_ptr<Surface> surface;  // null until a lazy picture's pixels are made
    uint32_t resource_id = 0;
    bool shared = false;  // the surface may be other bitmaps' too: copied before a write
    // The lazy picture shown, held while the surface is the picture's, so that the
    // picture (and the pixels it made) outlives none of its bitmaps.
    std::shared_ptr<LazyPicture> lazy = nullptr;
};
struct BrushObj {
    uint32_t rgb = 0;
    // fill_rect() with such a brush succeeds and draws nothing.
    bool hollow = false;
};
struct FontObj {
    LogFont lf;
};
struct RegionObj {
    Region rgn;
};
// A memory DC holds the same surface pointer as its selected bitmap, so code that gives the bitmap
// another surface must update the DC as well. The two clips are kept apart so that the program can
// replace its own without losing the window's.
struct DcObj {
    std::shared_ptr<Surface> surface;
    Hbitmap bitmap = 0;      // the selected bitmap of a memory DC
    Hbitmap own_bitmap = 0;  // the 1 x 1 bitmap a memory DC starts with
    bool memory = false;
    Hfont font = 0;
    Hbrush brush = 0;
    Hrgn region = 0;  // last region selected through select_object
    uint32_t text_rgb = 0x000000;
    uint32_t bk_rgb = 0xFFFFFF;
    int bk_mode = OPAQUE;
    std::optional<Region> clip;         // the DC's own clip
    std::optional<Region> system_clip;  // a window's region, in surface coordinates
};

using Object = std::variant<DcObj, BitmapObj, BrushObj, FontObj, RegionObj>;

struct Table {
    // Held for each lookup and for as long as a pointer from get() is in use. What is needed
    // afterwards is copied out first.
    std::recursive_mutex mu;
    // Adding or erasing an entry of a std::map leaves the others where they are, so pointers to
    // other objects survive it while the lock is held.
    std::map<Handle, Object> objects;
    Handle next = 0x100;
    Handle stock_font = 0;
    Handle stock_bitmap = 0;

    Table()
    {
        // Stock brushes keep their conventional numbers as handles 1..6.
        const uint32_t greys[] = {0xFFFFFF, 0xC0C0C0, 0x808080, 0x404040, 0x000000};
        // The handle is the stock number plus one because 0 stands for no object;
        // get_stock_object() uses the same sum.
        for (int i = 0; i < 5; ++i)
            objects[Handle(i + 1)] = BrushObj{greys[i], false};
        objects[Handle(NULL_BRUSH + 1)] = BrushObj{0, true};
        LogFont lf;
        lf.height = -16;
        lf.face = u"NanumGothic";
        stock_font = 0x20;
        objects[stock_font] = FontObj{lf};
        stock_bitmap = 0x21;
        objects[stock_bitmap] = BitmapObj{Surface::create(1, 1, PixelFormat::Xrgb8888), 0};
    }

    // The range also takes in the stock font (0x20) and bitmap (0x21), since add() hands out
    // numbers from 0x100 up.
    bool is_stock(Handle h) const { return h != 0 && h < 0x100; }

    Handle add(Object o)
    {
        Handle h = next++;
        // Wrapping round skips 0 and the stock range.
        if (next == 0)
            next = 0x100;
        objects.emplace(h, std::move(o));
        return h;
    }

    // Null means either an unknown handle or an object of another kind, so one test in the caller
    // covers both: a brush handle passed as a bitmap is refused like a deleted one.
    template <class T>
    T* get(Handle h)
    {
        auto it = objects.find(h);
        if (it == objects.end())
            return nullptr;
        return std::get_if<T>(&it->second);
    }
};

Table& table()
{
    // Built at the first call; the language makes that initialisation run once even when threads
    // race to it.
    static Table t;
    return t;
}

// Has its own mutex, taken by ext_text_out() after the table lock is released, so the two are not
// nested there.
struct TextLog {
    std::mutex mu;
    bool on = false;
    std::vector<TextDraw> entries;
};
TextLog& text_log()
{
    static TextLog l;
    return l;
}

// What a drawing call needs of a DC, copied out under the table lock.
struct Target {
    std::shared_ptr<Surface> surface;
    Region clip;
};

// Intersects the surface's bounds with the window's region and the DC's own clip. Starting from
// the bounds matters: the drawing loops compute row addresses from these rectangles without
// checking again. On a surface 100 wide, a clip from 80 to 120 comes out as 80 to 100. The DC must
// have a surface.
Region effective_clip(const DcObj& dc)
{
    Region clip(Rect{0, 0, dc.surface->width, dc.surface->height});
    if (dc.system_clip)
        clip = Region::combine(clip, *dc.system_clip, RGN_AND);
    if (dc.clip)
        clip = Region::combine(clip, *dc.clip, RGN_AND);
    return clip;
}

// Gives a shared bitmap a surface of its own, and the memory DCs it is selected into.
void unshare_locked(Table& t, Handle h, BitmapObj& b)
{
    // A lazy bitmap without pixels yet has nothing to copy and stays marked as shared.
    if (!b.shared || !b.surface)
        return;
    b.shared = false;
    // Let go before the count below: the picture holds its own reference to the pixels, so if this
    // was its last bitmap and nothing else holds them, they can be kept without a copy.
    b.lazy.reset();
    if (b.surface.use_count() == 1)
        return;
    auto own = std::make_shared<Surface>(*b.surface);
    // DCs hold their own pointer to the surface. One left behind would go on drawing into the
    // shared pixels while the bitmap showed the copy.
    for (auto& [dh, o] : t.objects)
        if (auto* dc = std::get_if<DcObj>(&o))
            if (dc->memory && dc->bitmap == h)
                dc->surface = own;
    b.surface = std::move(own);
}

// A DC about to be drawn into or handed out: its bitmap's surface becomes its own.
void unshare_dc_locked(Table& t, DcObj& dc)
{
    // A DC from create_surface_dc() has no bitmap and draws straight into the surface it was
    // given.
    if (!dc.memory || !dc.bitmap)
        return;
    if (BitmapObj* b = t.get<BitmapObj>(dc.bitmap))
        unshare_locked(t, dc.bitmap, *b);
}

// Makes the pixels of a lazy bitmap, outside the table lock (they may be read from a
// file). False only for a lazy bitmap whose pixels cannot be made; any other handle is
// left to the caller to judge.
bool realise(Handle h)
{
    Table& t = table();
    std::shared_ptr<LazyPicture> lazy;
    {
        std::lock_guard lk(t.mu);
        BitmapObj* b = t.get<BitmapObj>(h);
        if (!b || b->surface)
            return true;
        // This reference keeps the picture alive while the lock is released, even if the bitmap is
        // deleted in that time.
        lazy = b->lazy;
    }
    auto pixels = lazy ? lazy->pixels() : nullptr;
    std::lock_guard lk(t.mu);
    // Looked up afresh, because the table may have changed while unlocked and the earlier pointer
    // may be gone.
    BitmapObj* b = t.get<BitmapObj>(h);
    if (!b || b->surface)
        return true;  // deleted, or made meanwhile by another thread
    if (!pixels)
        return false;
    b->surface = std::move(pixels);
    return true;
}

// The gate to a DC's pixels for the drawing calls. Both results are independent of the table, so
// drawing can go on without the lock even if the DC is deleted or given another bitmap meanwhile.
// get_pixel() comes through here as well, so a mere read can also cause a shared bitmap to be
// copied.
bool target_of(Hdc h, Target* out)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj* dc = t.get<DcObj>(h);
    if (!dc || !dc->surface)
        return false;
    // Must come before the surface is taken, since it may replace dc->surface.
    unshare_dc_locked(t, *dc);
    out->surface = dc->surface;
    out->clip = effective_clip(*dc);
    return true;
}

// Takes a DC or a bitmap handle, which is what lets transparent_image() accept either. The surface
// is only read by the blits, so a shared one is not copied here.
std::shared_ptr<Surface> source_of(Handle h)
{
    if (!realise(h))
        return nullptr;
    Table& t = table();
    std::lock_guard lk(t.mu);
    if (DcObj* dc = t.get<DcObj>(h))
        return dc->surface;
    if (BitmapObj* b = t.get<BitmapObj>(h))
        return b->surface;
    return nullptr;
}

std::string utf8_of(std::u16string_view s)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        uint32_t c = s[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600, which
            // leaves below as the four bytes F0 9F 98 80.
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        }
        if (c < 0x80) {
            out += char(c);
        } else if (c < 0x800) {
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 63));
        } else if (c < 0x10000) {
            out += char(0xE0 | (c >> 12));
            out += char(0x80 | ((c >> 6) & 63));
            out += char(0x80 | (c & 63));
        } else {
            out += char(0xF0 | (c >> 18));
            out += char(0x80 | ((c >> 12) & 63));
            out += char(0x80 | ((c >> 6) & 63));
            out += char(0x80 | (c & 63));
        }
    }
    return out;
}

// Copies pixels for the blits. map_x/map_y give the source coordinate of a destination
// pixel; pixels whose source lies outside the source surface are left alone, as are
// keyed pixels when a key is given.
template <class MapX, class MapY>
void copy_pixels(Surface& dst, const Region& clip, const Rect& dst_rect, const Surface& src, MapX map_x, MapY map_y,
                 std::optional<uint32_t> key_raw)
{
    // Work from a snapshot when the surfaces are one, so overlapping copies read the
    // original pixels.
    std::shared_ptr<Surface> copy;
    const Surface* from = &src;
    if (&dst == &src) {
        copy = std::make_shared<Surface>(src);
        from = copy.get();
    }
    // With one format the stored values can be moved as they are; otherwise each pixel is
    // converted through RGB.
    const bool same_format = dst.format == from->format;
    for (const Rect& cr : clip.rects()) {
        Rect r = intersect(cr, dst_rect);
        if (r.empty())
            continue;
        for (int y = r.top; y < r.bottom; ++y) {
            int syy = map_y(y);
            // The callers do not check their source rectangle against the source surface, so rows
            // and columns outside it are skipped here.
            if (syy < 0 || syy >= from->height)
                continue;
            if (same_format) {
                // Row by row in the surfaces' own format: what raw() reads and set_raw()
                // stores, without finding the row again for every pixel.
                const uint8_t* srow = from->row(syy);
                uint8_t* drow = dst.row(y);
                const bool wide = dst.bytes_per_pixel() == 4;
                for (int x = r.left; x < r.right; ++x) {
                    const int sxx = map_x(x);
                    if (sxx < 0 || sxx >= from->width)
                        continue;
                    if (wide) {
                        uint32_t v;
                        std::memcpy(&v, srow + size_t(sxx) * 4, 4);
                        // Drops the pad byte, which would otherwise spoil the comparison with the
                        // key and be carried into the destination.
                        v &= 0xFFFFFF;
                        if (!key_raw || v != *key_raw)
                            std::memcpy(drow + size_t(x) * 4, &v, 4);
                    } else {
                        uint16_t v;
                        std::memcpy(&v, srow + size_t(sxx) * 2, 2);
                        if (!key_raw || v != *key_raw)
                            std::memcpy(drow + size_t(x) * 2, &v, 2);
                    }
                }
                continue;
            }
            for (int x = r.left; x < r.right; ++x) {
                int sxx = map_x(x);
                if (sxx < 0 || sxx >= from->width)
                    continue;
                // The key is compared in the source's own format, before conversion, because
                // transparent_image() prepared it for that format.
                uint32_t v = from->raw(sxx, syy);
                if (key_raw && v == *key_raw)
                    continue;
                dst.set_rgb(x, y, from->rgb(sxx, syy));
            }
        }
    }
}

// What copy_pixels does for an unscaled, unkeyed copy between two distinct surfaces of
// one format (the source pixel of destination (x, y) is (x + dx, y + dy)), a whole span
// of a row at a time: the back buffers and screens are copied this way at every paint.
void copy_spans(Surface& dst, const Region& clip, const Rect& dst_rect, const Surface& src, int dx, int dy)
{
    // The source's bounds are expressed in destination coordinates: with a source 100 wide and dx
    // = 20 they run from -20 to 80, and x = 79 reads source column 99. The sums are made in 64
    // bits, as negating or subtracting a large offset could overflow an int, and then clamped
    // back.
    auto clamp32 = [](int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); };
    const Rect src_area{clamp32(-int64_t(dx)), clamp32(-int64_t(dy)), clamp32(int64_t(src.width) - dx),
                        clamp32(int64_t(src.height) - dy)};
    // Clipping once to this area replaces the test of each source pixel in copy_pixels(): what is
    // left has a source pixel throughout.
    const Rect area = intersect(dst_rect, src_area);
    if (area.empty())
        return;
    const bool wide = dst.bytes_per_pixel() == 4;
    for (const Rect& cr : clip.rects()) {
        const Rect r = intersect(cr, area);
        if (r.empty())
            continue;
        const size_t n = size_t(r.width());
        for (int y = r.top; y < r.bottom; ++y) {
            const uint8_t* from = src.row(y + dy);
            uint8_t* to = dst.row(y);
            if (wide) {
                // The pad byte is cleared, as a pixel at a time stores it.
                from += size_t(r.left + dx) * 4;
                to += size_t(r.left) * 4;
                for (size_t i = 0; i < n; ++i) {
                    uint32_t v;
                    std::memcpy(&v, from + i * 4, 4);
                    v &= 0xFFFFFF;
                    std::memcpy(to + i * 4, &v, 4);
                }
            } else {
                // memcpy needs ranges that do not overlap, which holds because bitblt() sends a
                // copy within one surface to copy_pixels() instead.
                std::memcpy(to + size_t(r.left) * 2, from + size_t(r.left + dx) * 2, n * 2);
            }
        }
    }
}

}  // namespace

// ---- objects ----

Hdc create_compatible_dc(Hdc)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj dc;
    dc.memory = true;
    // Memory DCs all begin on the one stock bitmap, so a surface is there before the program
    // selects its own. select_object() exempts that bitmap from its rule of one DC per bitmap for
    // this reason.
    dc.own_bitmap = t.stock_bitmap;
    dc.bitmap = t.stock_bitmap;
    dc.surface = t.get<BitmapObj>(t.stock_bitmap)->surface;
    dc.font = t.stock_font;
    dc.brush = Handle(WHITE_BRUSH + 1);
    return t.add(std::move(dc));
}

Hdc create_surface_dc(std::shared_ptr<Surface> surface, const Region* system_clip)
{
    if (!surface)
        return 0;
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj dc;
    // The DC shares ownership of the surface, so the pixels outlive the caller's pointer. As
    // memory stays false, select_object() refuses to put a bitmap into this DC.
    dc.surface = std::move(surface);
    dc.font = t.stock_font;
    dc.brush = Handle(WHITE_BRUSH + 1);
    if (system_clip)
        dc.system_clip = *system_clip;
    return t.add(std::move(dc));
}

bool delete_dc(Hdc h)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    if (!t.get<DcObj>(h))
        return false;
    // Objects that were selected are not freed with the DC; they keep their handles, and
    // delete_object() may now accept them.
    t.objects.erase(h);
    return true;
}

Hbitmap create_compatible_bitmap(Hdc, int width, int height)
{
    // What these are made for: back buffers, composed whole and copied to the screen.
    auto s = Surface::create(width, height, PixelFormat::Xrgb8888, RowOrder::TopDown, Drawn::Whole);
    if (!s)
        return 0;
    Table& t = table();
    std::lock_guard lk(t.mu);
    return t.add(BitmapObj{std::move(s), 0});
}

Hbitmap create_dib_section(const DibHeader& h, void** bits)
{
    // Cleared first, so that each failure below leaves the caller with null.
    if (bits)
        *bits = nullptr;
    PixelFormat format;
    if (h.bit_count == 32 && (h.compression == BI_RGB || h.compression == BI_BITFIELDS)) {
        format = PixelFormat::Xrgb8888;
    } else if (h.bit_count == 16 && h.compression == BI_RGB) {
        format = PixelFormat::Rgb555;
    } else if (h.bit_count == 16 && h.compression == BI_BITFIELDS) {
        // Just the two layouts that a surface format exists for are accepted; other masks are
        // refused rather than drawn in wrong colours.
        if (h.masks[0] == 0xF800 && h.masks[1] == 0x07E0 && h.masks[2] == 0x001F)
            format = PixelFormat::Rgb565;
        else if (h.masks[0] == 0x7C00 && h.masks[1] == 0x03E0 && h.masks[2] == 0x001F)
            format = PixelFormat::Rgb555;
        else
            return 0;
    } else {
        return 0;
    }
    // INT32_MIN has no positive counterpart, so the negation below would overflow.
    if (h.height == 0 || h.height == INT32_MIN)
        return 0;
    // The sign of the height carries the row order: -240 means 240 rows stored from the top, 240
    // the same number stored from the bottom.
    RowOrder order = h.height < 0 ? RowOrder::TopDown : RowOrder::BottomUp;
    auto s = Surface::create(h.width, h.height < 0 ? -h.height : h.height, format, order);
    if (!s)
        return 0;
    // This bitmap is not marked as shared, so unshare_locked() leaves its surface in place and the
    // address given out stays that of the pixels DCs draw into.
    if (bits)
        *bits = s->bits();
    Table& t = table();
    std::lock_guard lk(t.mu);
    return t.add(BitmapObj{std::move(s), 0});
}

Hbitmap create_bitmap_from_surface(std::shared_ptr<Surface> surface, uint32_t resource_id)
{
    if (!surface)
        return 0;
    Table& t = table();
    std::lock_guard lk(t.mu);
    // Not marked as shared: drawing through a DC changes the caller's surface itself.
    // create_shared_bitmap() is the choice when others must not see the changes.
    return t.add(BitmapObj{std::move(surface), resource_id});
}

Hbitmap create_shared_bitmap(std::shared_ptr<Surface> surface, uint32_t resource_id)
{
    if (!surface)
        return 0;
    Table& t = table();
    std::lock_guard lk(t.mu);
    return t.add(BitmapObj{std::move(surface), resource_id, true});
}

LazyPicture::LazyPicture(int width, int height, Maker make) : m_width(width), m_height(height), m_make(std::move(make))
{}

std::shared_ptr<Surface> LazyPicture::pixels()
{
    // Held while the maker runs, so a second thread asking at the same time waits for the one
    // result instead of making it again.
    std::lock_guard lk(m_mu);
    if (!m_made) {
        // Set before the outcome is known: a maker that returns nothing is not tried again, and
        // later calls get null too.
        m_made = true;
        auto s = m_make ? m_make() : nullptr;
        // The size must match, because get_bitmap_size() may already have reported the declared
        // one.
        if (s && s->width == m_width && s->height == m_height)
            m_pixels = std::move(s);
        m_make = nullptr;  // what it held is no longer needed
    }
    return m_pixels;
}

bool LazyPicture::made() const
{
    std::lock_guard lk(m_mu);
    return m_made;
}

Hbitmap create_lazy_bitmap(std::shared_ptr<LazyPicture> picture, uint32_t resource_id)
{
    if (!picture)
        return 0;
    Table& t = table();
    std::lock_guard lk(t.mu);
    // Marked as shared because several bitmaps may show one picture; the first write through this
    // bitmap gives it a copy.
    return t.add(BitmapObj{nullptr, resource_id, true, std::move(picture)});
}

bool get_bitmap_size(Hbitmap h, Size* out)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    BitmapObj* b = t.get<BitmapObj>(h);
    if (!b || !out)
        return false;
    // A lazy bitmap answers with its declared size and its pixels are not made, unlike in
    // get_bitmap_info().
    if (b->surface)
        *out = Size{b->surface->width, b->surface->height};
    else if (b->lazy)
        *out = Size{b->lazy->width(), b->lazy->height()};
    else
        return false;
    return true;
}

Hbrush create_solid_brush(ColorRef colour)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    return t.add(BrushObj{rgb_from_colorref(colour), false});
}

Hgdiobj get_stock_object(int which)
{
    if (which >= WHITE_BRUSH && which <= NULL_BRUSH)
        return Handle(which + 1);
    return 0;
}

Hgdiobj select_object(Hdc h, Hgdiobj obj)
{
    // Done before the table is locked, since making pixels may be slow. If they cannot be made the
    // DC keeps what it had.
    if (!realise(obj))
        return 0;
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj* dc = t.get<DcObj>(h);
    if (!dc)
        return 0;
    auto it = t.objects.find(obj);
    if (it == t.objects.end())
        return 0;
    if (auto* b = std::get_if<BitmapObj>(&it->second)) {
        // Tested again under the lock: the object may have changed since realise() returned.
        if (!dc->memory || !b->surface)
            return 0;
        // A bitmap can be selected into one memory DC at a time.
        for (auto& [other_h, o] : t.objects)
            if (auto* other = std::get_if<DcObj>(&o))
                if (other_h != h && other->memory && other->bitmap == obj && obj != t.stock_bitmap)
                    return 0;
        // The caller needs this handle to select the old bitmap back, because delete_object()
        // refuses a bitmap that is still selected.
        Hgdiobj old = dc->bitmap;
        dc->bitmap = obj;
        dc->surface = b->surface;
        // A clip set for the previous bitmap does not carry over to one that may have another
        // size.
        dc->clip.reset();
        return old;
    }
    if (std::get_if<BrushObj>(&it->second)) {
        Hgdiobj old = dc->brush;
        dc->brush = obj;
        return old;
    }
    if (std::get_if<FontObj>(&it->second)) {
        Hgdiobj old = dc->font;
        dc->font = obj;
        return old;
    }
    if (auto* r = std::get_if<RegionObj>(&it->second)) {
        // Selecting a region sets the clip, as select_clip_rgn does.
        dc->clip = r->rgn;
        // The result is the kind of region, not an earlier handle to select back. As the DC holds
        // a copy, the region object may be changed or deleted straight away.
        return Hgdiobj(r->rgn.kind());
    }
    return 0;
}

bool delete_object(Hgdiobj obj)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    if (t.is_stock(obj) || obj == t.stock_font || obj == t.stock_bitmap)
        return true;  // stock objects are never freed
    auto it = t.objects.find(obj);
    // DCs are refused here and go through delete_dc().
    if (it == t.objects.end() || std::holds_alternative<DcObj>(it->second))
        return false;
    // A DC refers to these three by handle and looks them up later: without its font object, for
    // example, its text calls would fail. Regions need no such test, since DCs hold copies of
    // them.
    for (auto& [dh, o] : t.objects)
        if (auto* dc = std::get_if<DcObj>(&o))
            if (dc->bitmap == obj || dc->font == obj || dc->brush == obj)
                return false;
    t.objects.erase(it);
    return true;
}

bool get_bitmap_info(Hbitmap h, BitmapInfo* out)
{
    if (!out || !realise(h))
        return false;
    Table& t = table();
    std::lock_guard lk(t.mu);
    BitmapObj* b = t.get<BitmapObj>(h);
    if (!b || !b->surface)
        return false;
    out->width = b->surface->width;
    out->height = b->surface->height;
    out->width_bytes = b->surface->pitch;
    out->bits_pixel = uint16_t(b->surface->bytes_per_pixel() * 8);
    // For a shared bitmap these are the shared pixels, and a later write may move the bitmap to
    // another surface. The address is therefore for reading now, not for keeping.
    out->bits = b->surface->bits();
    out->resource_id = b->resource_id;
    return true;
}

std::shared_ptr<Surface> bitmap_surface(Hbitmap h)
{
    if (!realise(h))
        return nullptr;
    Table& t = table();
    std::lock_guard lk(t.mu);
    BitmapObj* b = t.get<BitmapObj>(h);
    if (!b || !b->surface)
        return nullptr;
    // The caller may write to the surface it receives, so a shared one is separated first; memory
    // DCs showing the bitmap move to the copy along with it.
    unshare_locked(t, h, *b);
    return b->surface;
}

std::shared_ptr<Surface> dc_surface(Hdc h)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj* dc = t.get<DcObj>(h);
    if (!dc)
        return nullptr;
    unshare_dc_locked(t, *dc);
    return dc->surface;
}

size_t live_objects()
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    size_t n = 0;
    // DCs count as objects here. Stock objects do not, so the count returns to its earlier value
    // once a caller has freed all it made.
    for (auto& [h, o] : t.objects)
        if (!t.is_stock(h) && h != t.stock_font && h != t.stock_bitmap)
            ++n;
    return n;
}

// ---- DC state ----

ColorRef set_text_color(Hdc h, ColorRef colour)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj* dc = t.get<DcObj>(h);
    if (!dc)
        return 0xFFFFFFFF;
    // A ColorRef has red in its low byte while the DC keeps red in the high one, hence the
    // conversion both ways: red, 0x0000FF, is stored as 0xFF0000. The failure value 0xFFFFFFFF
    // cannot be mistaken for a colour, whose top byte is 0.
    ColorRef old = colorref_from_rgb(dc->text_rgb);
    dc->text_rgb = rgb_from_colorref(colour);
    return old;
}

ColorRef set_bk_color(Hdc h, ColorRef colour)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj* dc = t.get<DcObj>(h);
    if (!dc)
        return 0xFFFFFFFF;
    ColorRef old = colorref_from_rgb(dc->bk_rgb);
    dc->bk_rgb = rgb_from_colorref(colour);
    return old;
}

int set_bk_mode(Hdc h, int mode)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj* dc = t.get<DcObj>(h);
    // An unknown mode leaves the DC unchanged; 0 is neither of the two modes, so it is free to
    // report failure.
    if (!dc || (mode != TRANSPARENT && mode != OPAQUE))
        return 0;
    int old = dc->bk_mode;
    dc->bk_mode = mode;
    return old;
}

int select_clip_rgn(Hdc h, Hrgn rgn)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj* dc = t.get<DcObj>(h);
    if (!dc)
        return REGION_ERROR;
    // Handle 0 removes the DC's own clip only; the window's region goes on applying.
    if (rgn == 0) {
        dc->clip.reset();
    } else {
        RegionObj* r = t.get<RegionObj>(rgn);
        if (!r)
            return REGION_ERROR;
        dc->clip = r->rgn;
    }
    // Describes what can really be drawn on after all limits, so a region lying wholly outside the
    // surface is reported as empty although it was set.
    return effective_clip(*dc).kind();
}

int intersect_clip_rect(Hdc h, const Rect& r)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj* dc = t.get<DcObj>(h);
    if (!dc)
        return REGION_ERROR;
    // Starts from the DC's own clip rather than the effective one, so the window's region is not
    // mixed into it. Repeated calls can only narrow the clip; select_clip_rgn() with 0 widens it
    // again.
    Region base = dc->clip ? *dc->clip : Region(Rect{0, 0, dc->surface->width, dc->surface->height});
    dc->clip = base.intersected(r);
    return effective_clip(*dc).kind();
}

ColorRef get_pixel(Hdc h, int x, int y)
{
    Target tg;
    // A point outside the clip gives the same result as a bad DC. The test also keeps the read
    // below inside the surface.
    if (!target_of(h, &tg) || !tg.clip.contains(x, y))
        return 0xFFFFFFFF;
    return colorref_from_rgb(tg.surface->rgb(x, y));
}

// ---- drawing ----

bool fill_rect(Hdc h, const Rect& r, Hbrush brush)
{
    uint32_t rgb;
    {
        Table& t = table();
        std::lock_guard lk(t.mu);
        BrushObj* b = t.get<BrushObj>(brush);
        if (!b)
            return false;
        // Succeeds before the DC is looked at, so even an invalid DC handle gives true here.
        if (b->hollow)
            return true;
        rgb = b->rgb;
    }
    Target tg;
    if (!target_of(h, &tg))
        return false;
    Surface& s = *tg.surface;
    const uint32_t raw = s.to_raw(rgb);
    const uint16_t raw16 = uint16_t(raw);
    const size_t bpp = size_t(s.bytes_per_pixel());
    // The clip lies within the surface and its intersection with r does too, so r may reach past
    // the edges.
    for (const Rect& cr : tg.clip.rects()) {
        Rect a = intersect(cr, r);
        if (a.empty())
            continue;
        // The first row pixel by pixel, the others copied from it.
        uint8_t* first = s.row(a.top) + size_t(a.left) * bpp;
        const size_t n = size_t(a.width());
        for (size_t i = 0; i < n; ++i) {
            if (bpp == 4)
                std::memcpy(first + i * 4, &raw, 4);
            else
                std::memcpy(first + i * 2, &raw16, 2);
        }
        // A rectangle one row high skips this loop.
        for (int y = a.top + 1; y < a.bottom; ++y)
            std::memcpy(s.row(y) + size_t(a.left) * bpp, first, n * bpp);
    }
    return true;
}

bool bitblt(Hdc dst, int x, int y, int w, int h, Hdc src, int sx, int sy, uint32_t rop)
{
    // A width or height of 0 is accepted and copies nothing, while stretch_blt() refuses it.
    if (rop != SRCCOPY || w < 0 || h < 0)
        return false;
    Target tg;
    // Taken before target_of(): if source and target are one DC on a shared bitmap, this stays the
    // old surface while the target becomes a copy, and the two are then distinct.
    auto from = source_of(src);
    if (!target_of(dst, &tg) || !from)
        return false;
    // A copy within one surface needs the snapshot in copy_pixels(). Moving rows down by one
    // without it would copy row 0 to row 1, then the new row 1 to row 2, and so spread the first
    // row over the rest.
    if (from != tg.surface && from->format == tg.surface->format) {
        // The offsets lead from destination to source: with x = 10 and sx = 30 the offset is 20,
        // and destination column 12 reads column 32.
        copy_spans(*tg.surface, tg.clip, Rect{x, y, x + w, y + h}, *from, sx - x, sy - y);
        return true;
    }
    copy_pixels(
        *tg.surface, tg.clip, Rect{x, y, x + w, y + h}, *from, [&](int dx) { return sx + (dx - x); },
        [&](int dy) { return sy + (dy - y); }, std::nullopt);
    return true;
}

namespace {

// Nearest neighbour: the source pixel under the centre of each destination pixel.
int nearest(int d, int d0, int dn, int s0, int sn)
{
    // Shrinking 6 source pixels to 2 gives 1 * 6 / 4 = 1 and 3 * 6 / 4 = 4, the middles of the two
    // halves. copy_pixels() passes only d inside the destination rectangle, so nothing is negative
    // and the division rounds down. dn must not be 0.
    return s0 + int((int64_t(2 * (d - d0) + 1) * sn) / (2 * int64_t(dn)));
}

}  // namespace

bool stretch_blt(Hdc dst, int x, int y, int w, int h, Hdc src, int sx, int sy, int sw, int sh, uint32_t rop)
{
    // w and h become divisors in nearest(), so 0 has to be refused; negative sizes, which could
    // ask for a mirrored picture, are refused as well.
    if (rop != SRCCOPY || w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
        return false;
    Target tg;
    auto from = source_of(src);
    if (!target_of(dst, &tg) || !from)
        return false;
    copy_pixels(
        *tg.surface, tg.clip, Rect{x, y, x + w, y + h}, *from, [&](int dx) { return nearest(dx, x, w, sx, sw); },
        [&](int dy) { return nearest(dy, y, h, sy, sh); }, std::nullopt);
    return true;
}

bool transparent_image(Hdc dst, int x, int y, int w, int h, Handle src, int sx, int sy, int sw, int sh, ColorRef key)
{
    if (w <= 0 || h <= 0 || sw <= 0 || sh <= 0)
        return false;
    Target tg;
    auto from = source_of(src);
    if (!target_of(dst, &tg) || !from)
        return false;
    // Converted to the source's format so that it can be compared with stored pixels. In a 16-bit
    // source, colours that convert to the same stored value as the key are left out too.
    const uint32_t key_raw = from->to_raw(rgb_from_colorref(key));
    copy_pixels(
        *tg.surface, tg.clip, Rect{x, y, x + w, y + h}, *from, [&](int dx) { return nearest(dx, x, w, sx, sw); },
        [&](int dy) { return nearest(dy, y, h, sy, sh); }, key_raw);
    return true;
}

// ---- regions ----

Hrgn create_rect_rgn(int left, int top, int right, int bottom)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    // The corners may come in either order: (30, 5, 10, 20) gives columns 10 to 30 and rows 5 to
    // 20.
    Rect r{std::min(left, right), std::min(top, bottom), std::max(left, right), std::max(top, bottom)};
    return t.add(RegionObj{Region(r)});
}

int combine_rgn(Hrgn dst, Hrgn a, Hrgn b, int op)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    RegionObj* d = t.get<RegionObj>(dst);
    RegionObj* ra = t.get<RegionObj>(a);
    // A copy has one source, so b is not looked up and may be 0.
    RegionObj* rb = op == RGN_COPY ? ra : t.get<RegionObj>(b);
    if (!d || !ra || !rb || op < RGN_AND || op > RGN_COPY)
        return REGION_ERROR;
    // dst must exist already and may be a or b itself, as the combined region is complete before
    // it is stored.
    d->rgn = Region::combine(ra->rgn, rb->rgn, RegionOp(op));
    return d->rgn.kind();
}

bool pt_in_region(Hrgn h, int x, int y)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    RegionObj* r = t.get<RegionObj>(h);
    // An unknown handle contains no point.
    return r && r->rgn.contains(x, y);
}

int get_rgn_box(Hrgn h, Rect* out)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    RegionObj* r = t.get<RegionObj>(h);
    if (!r)
        return REGION_ERROR;
    if (out)
        *out = r->rgn.bounds();
    return r->rgn.kind();
}

bool region_of(Hrgn h, Region* out)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    RegionObj* r = t.get<RegionObj>(h);
    if (!r)
        return false;
    *out = r->rgn;
    // The caller has a copy and can use it without the table lock, whatever becomes of the handle.
    return true;
}

// ---- fonts and text ----

Hfont create_font_indirect(const LogFont& lf)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    LogFont copy = lf;
    // LF_FACESIZE counts the terminating NUL, so a name keeps one character fewer.
    if (copy.face.size() > LF_FACESIZE - 1)
        copy.face.resize(LF_FACESIZE - 1);
    return t.add(FontObj{copy});
}

namespace {

// Copies the selected font's description, and the DC's state when asked, so that measuring and
// drawing text can go on without the table lock.
bool font_of(Hdc h, LogFont* lf, DcObj* state)
{
    Table& t = table();
    std::lock_guard lk(t.mu);
    DcObj* dc = t.get<DcObj>(h);
    if (!dc)
        return false;
    FontObj* f = t.get<FontObj>(dc->font);
    if (!f)
        return false;
    *lf = f->lf;
    if (state)
        *state = *dc;
    return true;
}

}  // namespace

bool ext_text_out(Hdc h, int x, int y, uint32_t options, const Rect* rect, std::u16string_view text)
{
    LogFont lf;
    DcObj state;
    if (!font_of(h, &lf, &state))
        return false;
    // The surface has to come from here and not from state, which was copied before a shared
    // bitmap was given pixels of its own.
    Target tg;
    if (!target_of(h, &tg))
        return false;
    Region clip = tg.clip;
    // Filled before the text so that the glyphs land on top. This depends on the option alone; the
    // background mode acts separately, through opaque_cell below.
    if (rect && (options & ETO_OPAQUE)) {
        Surface& s = *tg.surface;
        const uint32_t raw = s.to_raw(state.bk_rgb);
        for (const Rect& cr : clip.rects()) {
            Rect a = intersect(cr, *rect);
            for (int yy = a.top; yy < a.bottom; ++yy)
                for (int xx = a.left; xx < a.right; ++xx)
                    s.set_raw(xx, yy, raw);
        }
    }
    // Limits the text only, as the fill above already keeps inside the rectangle.
    if (rect && (options & ETO_CLIPPED))
        clip = clip.intersected(*rect);

    text::DrawRequest req;
    req.font = &lf;
    req.x = x;
    req.y = y;
    req.text = text;
    req.text_rgb = state.text_rgb;
    req.opaque_cell = state.bk_mode == OPAQUE;
    req.bk_rgb = state.bk_rgb;
    if (!text::draw(*tg.surface, clip, req))
        return false;

    TextLog& log = text_log();
    std::lock_guard lk(log.mu);
    // Reached only when the text was drawn, so failed calls leave no entry. The position is the
    // one passed in, and text falling outside the clip is logged as well.
    if (log.on)
        log.entries.push_back(TextDraw{tg.surface->owner_window, x, y, lf.escapement, lf.height,
                                       colorref_from_rgb(state.text_rgb), utf8_of(text)});
    return true;
}

bool get_text_extent_ex_point(Hdc h, std::u16string_view text, int max_extent, int* fit, std::vector<int>* partial,
                              Size* size)
{
    LogFont lf;
    if (!font_of(h, &lf, nullptr))
        return false;
    text::Layout lay;
    if (!text::layout(lf, text, &lay))
        return false;
    if (fit) {
        // Counts the leading entries whose running width still fits: widths 8, 16, 24 with a limit
        // of 20 give 2. The widths and size returned below describe the whole text, not just the
        // part that fits.
        int n = 0;
        while (n < int(lay.partial.size()) && lay.partial[n] <= max_extent)
            ++n;
        *fit = n;
    }
    if (partial)
        *partial = lay.partial;
    if (size)
        *size = Size{lay.extent(), lay.ascent + lay.descent};
    return true;
}

bool get_text_metrics(Hdc h, TextMetrics* out)
{
    LogFont lf;
    if (!font_of(h, &lf, nullptr) || !out)
        return false;
    return text::metrics(lf, out);
}

void set_text_log(bool on)
{
    TextLog& log = text_log();
    std::lock_guard lk(log.mu);
    log.on = on;
    // Switching off discards what was gathered, so take_text_log() has to be called first.
    if (!on)
        log.entries.clear();
}

std::vector<TextDraw> take_text_log()
{
    TextLog& log = text_log();
    std::lock_guard lk(log.mu);
    // Leaves an empty log behind and the switch as it was, so each call returns the texts drawn
    // since the one before.
    return std::exchange(log.entries, {});
}

}  // namespace plat::gdi
