/*
 * Allocates, fills, converts, decodes and encodes pictures held in memory. A decode opens a codec
 * context, asks it for the picture's size, prepares the bitmap, sets clip, output size and format,
 * and then has the context write its passes into the planes. When the context delivers another
 * size than the bitmap's, the rows go into a temporary bitmap that is scaled into the final one.
 * Cropping, turning and scaling all meet in one call of the conversion engine. Bitmap memory
 * passes through a small store per thread, so a block given up by one picture can serve the next.
 */
#include "media/image/img/image.h"

#include <malloc.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>

#include "media/image/cvt/imgcvt.h"
#include "media/image/img/imgdec.h"
#include "media/image/img_component.h"
#include "media/runtime/imgprobe.h"
#include "media/runtime/memory.h"
#include "media/runtime/pixfmt.h"

namespace {

// Rounds up to a multiple of 16 for sizes of 1 and more: 320 stays 320, 241 becomes 256.
int32_t round16(int32_t v) { return (v + 15) / 16 * 16; }

// The blocks of the last bitmaps freed on a thread, kept for its next ones. A picture's
// decode makes and frees the same few bitmaps every time (the whole picture, each stage
// of its conversion), and the tuning slides come one after another: a kept block is
// memory the program already holds, where a new one of that size is fresh pages, each
// faulted in at its first write. Only blocks of a picture's size are kept, and no more
// than kKeptBytes of them, so a large photo does not stay behind.
class SpareBlocks {
public:
    static constexpr size_t kSmallest = size_t(16) << 10;
    // This limit holds for a single block as well as for the sum of the kept ones; keep() relies
    // on that to be sure its loop ends.
    static constexpr size_t kKeptBytes = size_t(1) << 20;

    // Runs when the thread ends, since the store is thread-local, and gives the remaining blocks
    // back to the allocator.
    ~SpareBlocks()
    {
        for (Block& b : m_kept)
            if (b.p)
                mem_free(0, b.p);
    }

    // A kept block that holds `size` bytes and is not much larger; null when none is.
    void* take(size_t size)
    {
        // The first fit wins, not the best one. A block may exceed the request by an eighth:
        // 230400 bytes (320 x 240 at 24 bits) accept a block of up to 259200. The bound keeps a
        // small bitmap from tying up a large block.
        for (Block& b : m_kept)
            if (b.p && b.size >= size && b.size - size <= size / 8) {
                void* p = b.p;
                m_bytes -= b.size;
                // The slot is emptied before the block is handed out, so the store no longer owns
                // it and the destructor cannot free it a second time.
                b = {};
                return p;
            }
        return nullptr;
    }

    // Keeps a freed block when it fits (the oldest kept ones make room); false when it
    // is the caller's to free.
    bool keep(void* p)
    {
        // The size is read from the heap itself, because a bitmap does not record it. The pointer
        // must therefore be the start of a heap block, not a plane inside one.
        const size_t size = malloc_usable_size(p);
        if (size < kSmallest || size > kKeptBytes)
            return false;
        // Each round either stores the block or evicts one kept block. It ends because the block
        // alone fits the limit: with all the slots empty and m_bytes at 0, the test below
        // succeeds.
        for (;;) {
            Block* free_slot = nullptr;
            Block* oldest = nullptr;
            for (Block& b : m_kept) {
                if (!b.p && !free_slot)
                    free_slot = &b;
                if (b.p && (!oldest || b.age < oldest->age))
                    oldest = &b;
            }
            // Both a slot and enough of the byte budget are needed. With 900 KB kept in two slots,
            // a block of 200 KB still pushes out the oldest one although two slots are free.
            if (free_slot && m_bytes + size <= kKeptBytes) {
                *free_slot = {p, size, ++m_age};
                m_bytes += size;
                return true;
            }
            // oldest is set here: either no slot was free, so all of them hold blocks, or the byte
            // limit was exceeded, which takes at least one kept block.
            mem_free(0, oldest->p);
            m_bytes -= oldest->size;
            *oldest = {};
        }
    }

private:
    struct Block {
        void* p = nullptr;
        size_t size = 0;  // what the block holds (at least what was asked of it)
        // Value of a counter that rises with each block stored; the smallest one among the kept
        // blocks is the oldest.
        uint64_t age = 0;
    };
    std::array<Block, 4> m_kept{};
    // Sum of the sizes of the kept blocks. It has to change together with the slots, or the limit
    // would be checked against a wrong total.
    size_t m_bytes = 0;
    uint64_t m_age = 0;
};

// One store per thread, so it needs no lock. A bitmap freed on another thread than the one that
// made it ends up in the store of the freeing thread.
thread_local SpareBlocks t_spare;

// A bitmap's block: a kept one when there is one of the size, else a new one.
void* bitmap_block(size_t size)
{
    // A kept block still holds the bytes of its former picture; img_bitmap_alloc clears it before
    // use.
    if (void* p = t_spare.take(size))
        return p;
    // The size is narrowed to 32 bits here; img_bitmap_alloc has already refused sizes above
    // 0x7FFFFFFF.
    return mem_alloc(0, static_cast<uint32_t>(size));
}

// Bits per pixel of the formats that img_bitmap_alloc lays out as a single plane. 0 means that the
// code is not one of them, which the allocation turns into status 3.
int32_t packed_bits(uint32_t code)
{
    switch (code) {
    case 0x15000454:
    case 0x15001454: return 16;
    case 0x16000555:
    case 0x16000777:
    case 0x16001555:
    case 0x16001777: return 24;
    case 0x17000777:
    case 0x17001777:
    case 0x37000777:
    case 0x37001777: return 32;
    case 0x44000000: return 8;
    default: return 0;
    }
}

// Context results as the interface reports them.
int32_t map_result(int32_t r)
{
    // Codes outside this list collapse to 2. A missing encoder, for example, which imgdec_open_ex
    // reports as 5, reaches the caller as 2.
    switch (r) {
    case 0:
    case 2:
    case 3:
    case 4:
    case IMG_ERR_DECODE_A:
    case IMG_ERR_DECODE_B:
    case IMG_ERR_DECODE_C:
    case IMG_ERR_ENCODE_A:
    case IMG_ERR_ENCODE_B: return r;
    default: return 2;
    }
}

// The right and bottom edges are exclusive: {0, 0, 320, 240} is the whole of a 320 x 240 picture.
// Empty and reversed rectangles are refused.
bool rect_valid(const int32_t r[4], int32_t w, int32_t h)
{
    return r[2] - r[0] >= 1 && r[3] - r[1] >= 1 && r[0] >= 0 && r[1] >= 0 && r[2] <= w && r[3] <= h;
}

}  // namespace

// Decodes a format code into chroma divisors, bits per pixel of plane 0 and number of planes. Each
// output pointer may be null. On status 3 no output is written, so defaults a caller has set
// beforehand stay in place.
int32_t img_format_info(uint32_t code, int32_t* hdiv, int32_t* vdiv, int32_t* bits, int32_t* planes)
{
    int32_t h = 1, v = 1, b = 8, p = 1;
    uint32_t top = code >> 28;
    if (top == 1) {
        switch ((code >> 24) & 15) {
        case 4: b = 8; break;
        case 5: b = 16; break;
        case 6: b = 24; break;
        case 7: b = 32; break;
        default: return 3;
        }
    } else if (top == 5) {
        // Bits 12 and 13 do not affect the layout and are masked out: 0x50001811 is looked up as
        // 0x50000811.
        uint32_t c = code & ~0x3000u;
        switch (c) {
        case 0x50000000:
        case 0x50000200:
        case 0x50000400:
        case 0x50000600: b = 24; break;
        case 0x50000010:
        case 0x50000110:
        case 0x50000210:
        case 0x50000310:
        case 0x50000410:
        case 0x50000510:
        case 0x50000610:
        case 0x50000710: b = 16; break;
        case 0x50000800:
        case 0x50000A00: p = 3; break;
        case 0x50000801:
        case 0x50000A01:
            p = 3;
            v = 2;
            break;
        case 0x50000810:
        case 0x50000A10:
            p = 3;
            h = 2;
            break;
        case 0x50000811:
        case 0x50000A11:
            p = 3;
            h = 2;
            v = 2;
            break;
        default: return 3;
        }
    } else if (top == 6) {
        b = 8;
    } else if (code == 0x70000002) {
        // Reported as three planes, though its two chroma planes share their rows, byte by byte;
        // code that steps through chroma columns must move by 2 for this format.
        h = v = 2;
        p = 3;
    } else {
        return 3;
    }
    if (hdiv)
        *hdiv = h;
    if (vdiv)
        *vdiv = v;
    if (bits)
        *bits = b;
    if (planes)
        *planes = p;
    return 0;
}

uint32_t img_format_number(uint32_t code) { return pixfmt_table_code_to_number(code); }

// Computes the layout from format, width and height, then makes one cleared block for all the
// planes. The pitches must be zero or deliberate, since a nonzero first pitch counts as the
// caller's choice. A block already in plane 0 is not freed here but overwritten, so it has to be
// released first.
int32_t img_bitmap_alloc(ImageBitmap* bmp)
{
    if (!bmp)
        return 2;
    if (bmp->width < 1 || bmp->height < 1)
        return 3;
    // Planar pictures get whole 16 x 16 blocks. At 320 x 240 in 0x50000811 this gives 76800 bytes
    // of plane 0 and twice 160 x 120 of chroma, 115200 in all.
    int32_t W = round16(bmp->width), H = round16(bmp->height);
    int32_t pitch[3] = {};
    int32_t chroma_h = 0;
    bool nv = false;
    switch (bmp->format) {
    case 0x50000800:
    case 0x50001800:
        pitch[0] = pitch[1] = pitch[2] = W;
        chroma_h = H;
        break;
    case 0x50000801:
    case 0x50001801:
        pitch[0] = pitch[1] = pitch[2] = W;
        chroma_h = H / 2;
        break;
    case 0x50000810:
    case 0x50001810:
        pitch[0] = W;
        pitch[1] = pitch[2] = W / 2;
        chroma_h = H;
        break;
    case 0x50000811:
    case 0x50001811:
    case 0x64000000:
    case 0x64001000:
        pitch[0] = W;
        pitch[1] = pitch[2] = W / 2;
        chroma_h = H / 2;
        break;
    case 0x70000002:
        pitch[0] = pitch[1] = pitch[2] = W;
        chroma_h = H / 2;
        nv = true;
        break;
    default: {
        int32_t b = packed_bits(bmp->format);
        if (!b)
            return 3;
        // Packed rows are padded to 4 bytes: 5 pixels at 24 bits are 120 bits, which gives 16
        // bytes. The height goes back to the real one, without the rounding to 16.
        pitch[0] = (bmp->width * b + 31) / 32 * 4;
        H = bmp->height;
        break;
    }
    }
    // Pitches a caller set are kept; they may not be smaller than those
    // computed, and the allocation is sized from the ones kept.
    if (bmp->pitch[0] != 0) {
        for (int i = 0; i < 3; ++i)
            if (bmp->pitch[i] != 0 && bmp->pitch[i] < pitch[i])
                return 2;
    } else {
        std::memcpy(bmp->pitch, pitch, sizeof pitch);
    }
    // Summed in 64 bits so that large pitches cannot wrap the total before it is compared with the
    // limit.
    uint64_t size = static_cast<uint64_t>(bmp->pitch[0]) * static_cast<uint64_t>(H);
    if (nv)
        size += static_cast<uint64_t>(std::max(bmp->pitch[2], bmp->pitch[1])) * static_cast<uint64_t>(chroma_h);
    else
        size += (static_cast<uint64_t>(bmp->pitch[1]) + static_cast<uint64_t>(bmp->pitch[2])) *
                static_cast<uint64_t>(chroma_h);
    if (size > 0x7FFFFFFF)
        return 4;
    uint8_t* mem = static_cast<uint8_t*>(bitmap_block(static_cast<size_t>(size)));
    if (!mem)
        return 4;
    // Needed for reused blocks, which would otherwise show parts of an earlier picture wherever
    // the decoder writes nothing.
    std::memset(mem, 0, static_cast<size_t>(size));
    bmp->plane[0] = mem;
    bmp->plane[1] = bmp->plane[2] = nullptr;
    if (nv) {
        // The chroma bytes alternate in one shared area: plane 2 starts at its first byte and
        // plane 1 one byte later.
        if (bmp->pitch[2])
            bmp->plane[2] = mem + static_cast<size_t>(H) * bmp->pitch[0];
        if (bmp->pitch[1])
            bmp->plane[1] = (bmp->plane[2] ? bmp->plane[2] : mem + static_cast<size_t>(H) * bmp->pitch[0]) + 1;
    } else {
        // A chroma pitch of 0 leaves its plane null, which is how packed pictures end up with
        // plane 0 alone.
        if (bmp->pitch[1])
            bmp->plane[1] = mem + static_cast<size_t>(H) * bmp->pitch[0];
        if (bmp->pitch[2] && bmp->plane[1])
            bmp->plane[2] = bmp->plane[1] + static_cast<size_t>(bmp->pitch[1]) * chroma_h;
    }
    return 0;
}

int32_t img_bitmap_free(ImageBitmap* bmp)
{
    if (!bmp)
        return 2;
    // keep() takes over the block when it returns true, and freeing it here as well would be a
    // double free. Plane 0 must come from img_bitmap_alloc; planes a caller supplied do not belong
    // here.
    if (bmp->plane[0] && !t_spare.keep(bmp->plane[0]))
        mem_free(0, bmp->plane[0]);
    // Format and size are cleared too, so they must be set again before the next allocation. A
    // second call on the same bitmap finds plane 0 null and frees nothing.
    std::memset(bmp, 0, sizeof *bmp);
    return 0;
}

int32_t img_fill(uint8_t value, ImageBitmap* bmp)
{
    if (!bmp || !bmp->plane[0])
        return 2;
    int32_t h, v, b, p;
    if (img_format_info(bmp->format, &h, &v, &b, &p) != 0)
        return 3;
    // The same byte goes everywhere, padding included: 0xFF makes packed RGB white.
    std::memset(bmp->plane[0], value, static_cast<size_t>(bmp->pitch[0]) * bmp->height);
    for (int i = 1; i < 3 && p == 3; ++i)
        if (bmp->plane[i])
            std::memset(bmp->plane[i], value, static_cast<size_t>(bmp->pitch[i]) * (bmp->height / v));
    return 0;
}

int32_t img_probe_type(CompManager* mgr, MediaStream* stream, uint32_t* type)
{
    if (!mgr || !stream || !type)
        return 2;
    uint32_t t = 0;
    int32_t r = img_probe_stream(stream, &t, nullptr, nullptr);
    // Other probe results are reported as 2, and the caller's type is written on success alone.
    if (r)
        return r == 2 || r == 4 || r == 0x1005 || r == 0x1006 ? r : 2;
    *type = t;
    return 0;
}

// Converts one rectangle of the source into one of the destination, scaling when their sizes
// differ. The engine sees the rectangles as complete pictures: their sizes go into the image
// descriptions, their positions into the plane pointers.
int32_t img_transform(CompManager* mgr, const ImageBitmap* src, ImageBitmap* dst, const int32_t src_rect[4],
                      const int32_t dst_rect[4], int32_t rotation, uint32_t flags)
{
    if (!mgr || !src || !dst || !src_rect || !dst_rect)
        return 2;
    if (rotation != 0 && rotation != 90 && rotation != 180 && rotation != 270)
        return 2;
    if (src->width < 1 || src->height < 1 || dst->width < 1 || dst->height < 1)
        return 3;
    if (!rect_valid(src_rect, src->width, src->height) || !rect_valid(dst_rect, dst->width, dst->height))
        return 2;
    if (!src->plane[0] || !dst->plane[0])
        return 2;
    ImgCvtImage d{dst->format, dst_rect[2] - dst_rect[0], dst_rect[3] - dst_rect[1], nullptr};
    ImgCvtImage s{src->format, src_rect[2] - src_rect[0], src_rect[3] - src_rect[1], nullptr};
    ImgCvtOptions o{};
    o.sampling = 2;
    o.granularity = 256;
    int32_t orient = 0;
    if (flags & 1)
        orient |= IMGCVT_ORIENT_MIRROR;
    if (flags & 2)
        orient |= IMGCVT_ORIENT_FLIP;
    // Turns are folded into the mirror and flip bits by exclusive or, so a bit set by both cancels
    // out. The three masks fit together the same way: 3 ^ 6 is 5, as 90 and 180 degrees make 270.
    if (rotation == 90)
        orient ^= 3;
    if (rotation == 180)
        orient ^= 6;
    if (rotation == 270)
        orient ^= 5;
    o.orientation = orient;
    ImgCvtHandle* h = nullptr;
    int32_t r = imgcvt_create(&d, &s, &o, &h);
    if (r)
        return r == 3 || r == 4 ? r : 2;
    // Moves the plane pointers to the top left corner of a rectangle. At left 10 in a 24-bit
    // picture plane 0 moves by 30 bytes. Chroma positions are divided first: left 16, top 8 with
    // divisors of 2 is row 4, column 8, which is byte 16 where the chroma bytes alternate.
    auto offset = [](const ImageBitmap* b, const int32_t* rc, uint8_t* planes[3]) {
        int32_t hd = 1, vd = 1, bits = 8, np = 1;
        img_format_info(b->format, &hd, &vd, &bits, &np);
        planes[0] =
            b->plane[0] + static_cast<ptrdiff_t>(b->pitch[0]) * rc[1] + static_cast<ptrdiff_t>(rc[0]) * bits / 8;
        for (int i = 1; i < 3; ++i) {
            planes[i] = nullptr;
            if (np == 3 && b->plane[i]) {
                int step = b->format == 0x70000002 ? 2 : 1;
                planes[i] = b->plane[i] + static_cast<ptrdiff_t>(b->pitch[i]) * (rc[1] / vd) + (rc[0] / hd) * step;
            }
        }
    };
    uint8_t* sp[3];
    uint8_t* dp[3];
    offset(src, src_rect, sp);
    offset(dst, dst_rect, dp);
    const uint8_t* csp[3] = {sp[0], sp[1], sp[2]};
    r = imgcvt_process(h, dp, nullptr, dst->pitch, csp, src->pitch);
    imgcvt_destroy(h);
    return r == 0 || r == 2 || r == 3 || r == 4 ? r : 2;
}

int32_t img_scale_bitmap(CompManager* mgr, const ImageBitmap* src, ImageBitmap* dst)
{
    return img_rotate_bitmap(mgr, src, dst, 0);
}

int32_t img_rotate_bitmap(CompManager* mgr, const ImageBitmap* src, ImageBitmap* dst, int32_t degrees)
{
    // Checked here because the sizes are read before img_transform makes its own null checks.
    if (!src || !dst)
        return 2;
    int32_t sr[4] = {0, 0, src->width, src->height};
    int32_t dr[4] = {0, 0, dst->width, dst->height};
    return img_transform(mgr, src, dst, sr, dr, degrees, 0);
}

namespace {

// Every pass of the picture into the bitmap, the output placed at (x, y).
int32_t img_decode_bands(ImgDecCtx* ctx, uint32_t passes, ImageBitmap* bmp, int32_t x, int32_t y)
{
    int32_t hd = 1, vd = 1, bits = 8, np = 1;
    if (img_format_info(bmp->format, &hd, &vd, &bits, &np) != 0)
        return 3;
    uint8_t* planes[3] = {bmp->plane[0], bmp->plane[1], bmp->plane[2]};
    if (x || y) {
        if (np != 1)
            return 3;  // frames are placed only in packed pictures
        planes[0] += static_cast<ptrdiff_t>(y) * bmp->pitch[0] + static_cast<ptrdiff_t>(x) * bits / 8;
    }
    for (uint32_t p = 0; p < passes; ++p) {
        int32_t lines = bmp->height - y, count = 0;
        // Each pass starts again at the same planes, so a later pass overwrites the rows of the
        // one before. A count of 0 says that the context has nothing more to deliver.
        int32_t r = imgdec_decode_band(ctx, planes, bmp->pitch, &lines, &count);
        if (r)
            return r;
        if (count == 0)
            break;
    }
    return 0;
}

}  // namespace

// Decodes from the start of the stream and puts the stream back where it was. Type 0 means probe;
// the type steers the settings made here, while imgdec_open probes for itself. Without a plane 0
// the bitmap is allocated here and belongs to the caller on success.
int32_t img_decode_stream(CompManager* mgr, MediaStream* stream, uint32_t type, ImageBitmap* bmp)
{
    if (!mgr || !stream || !bmp || !bmp->format)
        return 2;
    if (type == 0) {
        int32_t r = img_probe_type(mgr, stream, &type);
        if (r)
            return r;
    }
    if (type != 1 && type != 2 && type != 4 && type != 8 && type != 32)
        return 2;
    if (type != 2 && (bmp->format >> 28) == 5)
        return 3;
    // Caller planes need the caller's size: only a bitmap made here adopts the picture's.
    bool allocate = bmp->plane[0] == nullptr;
    if (!allocate && (bmp->width < 1 || bmp->height < 1))
        return 2;
    int32_t here = stream_tell(stream);
    stream_seek(stream, 0, 0);
    ImgDecCtx* ctx = nullptr;
    ImageBitmap temp{};
    int32_t r = imgdec_open(mgr, stream, 0, &ctx);
    bool allocated = false;
    if (r == 0) {
        int32_t size[2] = {};
        r = imgdec_get_prop(ctx, IMGDEC_PROP_IMAGE_SIZE, size, 8);
        // Multiplied in 64 bits, as 65535 x 65535 does not fit in 32. The limit itself passes:
        // 2048 x 2048 is decoded, 2049 x 2048 gives 3. It is tested before memory is allocated for
        // the pixels.
        if (r == 0 && (size[0] < 1 || size[1] < 1 || int64_t{size[0]} * size[1] > kImgMaxPixels))
            r = 3;
        if (r == 0 && allocate) {
            // One missing dimension replaces both, so a width set without a height is not kept.
            if (bmp->width < 1 || bmp->height < 1) {
                bmp->width = size[0];
                bmp->height = size[1];
            }
            // Leftover pitches would be taken by img_bitmap_alloc as the caller's wish.
            std::memset(bmp->pitch, 0, sizeof bmp->pitch);
            r = img_bitmap_alloc(bmp);
            allocated = r == 0;
        }
        int32_t out[2] = {bmp->width, bmp->height};
        if (r == 0 && type == 2) {
            // The clip covers the whole picture, yet the call matters: setting it is what turns on
            // the reduced-size decoding of a JPEG in the context.
            int32_t rect[4] = {0, 0, size[0], size[1]};
            r = imgdec_set_prop(ctx, IMGDEC_PROP_CLIP, rect, 16);
        }
        if (r == 0)
            r = imgdec_set_prop(ctx, IMGDEC_PROP_OUTPUT_SIZE, out, 8);
        if (r == 0 && type == 4) {
            // A frame can be smaller than the picture, and what it does not cover stays white.
            // Reading the screen also makes the context reload its global palette.
            img_fill(0xFF, bmp);
            ImgGifScreen screen{};
            r = imgdec_get_prop(ctx, IMG_P_SCREEN, &screen, sizeof screen);
        } else if (r == 0 && type != 2) {
            ImgPictureInfo info{};
            r = imgdec_get_prop(ctx, IMG_P_INFO, &info, sizeof info);
        }
        if (r == 0) {
            int32_t mode = 2;
            imgdec_set_prop(ctx, IMGDEC_PROP_REGION_MODE, &mode, 4);
            uint32_t number = img_format_number(bmp->format);
            // Fails with 3 when no conversion into the bitmap's format exists, before any row is
            // decoded.
            r = imgdec_set_prop(ctx, IMGDEC_PROP_FORMAT, &number, 4);
        }
        uint32_t passes = 1;
        if (r == 0 && type == 8) {
            r = imgdec_get_prop(ctx, IMG_P_PASSES, &passes, 4);
            uint8_t fill = 0xFF;
            if (r == 0)
                r = imgdec_set_prop(ctx, IMGDEC_PROP_FILL, &fill, 1);
        } else if (r == 0 && type == 1) {
            uint8_t fill = 0;
            uint32_t order = 1;
            r = imgdec_set_prop(ctx, IMGDEC_PROP_FILL, &fill, 1);
            if (r == 0)
                r = imgdec_set_prop(ctx, IMG_P_ORDER, &order, 4);
        } else if (r == 0 && type == 4) {
            r = imgdec_get_prop(ctx, IMG_P_PASSES, &passes, 4);
        }
        // The size the context delivers: the requested one for a JPEG (its
        // decoder scales), the picture's own for the others.
        if (r == 0)
            r = imgdec_get_prop(ctx, IMGDEC_PROP_OUTPUT_SIZE, out, 8);
        ImgGifFrame frame{};
        // More than a query: the context takes the frame's size, transparent entry and own palette
        // from it, and the decoding below uses them. For other types the frame stays zero, which
        // places the output at (0, 0).
        if (r == 0 && type == 4)
            r = imgdec_get_prop(ctx, IMG_P_FRAME, &frame, sizeof frame);
        if (r == 0) {
            if (out[0] == bmp->width && out[1] == bmp->height) {
                r = img_decode_bands(ctx, passes, bmp, frame.left, frame.top);
            } else {
                // Decoded at the output size, then scaled into the caller's bitmap.
                temp.format = bmp->format;
                temp.width = out[0];
                temp.height = out[1];
                // A GIF of 640 x 480 wanted at 320 x 240 is decoded whole into this bitmap and
                // then reduced.
                r = img_bitmap_alloc(&temp);
                if (r == 0 && type == 4)
                    img_fill(0xFF, &temp);
                if (r == 0)
                    r = img_decode_bands(ctx, passes, &temp, frame.left, frame.top);
                if (r == 0)
                    r = img_scale_bitmap(mgr, &temp, bmp);
            }
        }
    }
    stream_seek(stream, 0, here);
    if (ctx)
        imgdec_close(ctx);
    // Harmless when the temporary was not used, since it was zeroed at the start.
    img_bitmap_free(&temp);
    // Planes supplied by the caller stay in place after an error, perhaps partly written. A bitmap
    // allocated here is freed and zeroed, format included.
    if (r && allocated)
        img_bitmap_free(bmp);
    return map_result(r);
}

// Writes the bitmap in the picture type given; encoded_format is the pixel format proposed to the
// encoder, while the bitmap's own format describes the rows passed in. Types 4 and 32 are refused
// with 3.
int32_t img_encode_stream(CompManager* mgr, MediaStream* stream, uint32_t type, const ImageBitmap* bmp, int32_t quality,
                          uint32_t encoded_format)
{
    if (!mgr || !stream || !bmp || type == 0)
        return 2;
    if (type == 4 || type == 32)
        return 3;
    if (type == 2 && quality > 100)
        return 2;
    ImgEncRecord rec{stream, bmp->width, bmp->height, img_format_number(encoded_format), {1000, 1000}};
    ImgDecCtx* ctx = nullptr;
    int32_t r = imgdec_open_ex(mgr, &rec, type, 0, &ctx);
    if (r == 0 && type == 2) {
        // Quality below 3, negative values included, is raised to 3; above 100 it was refused
        // earlier.
        int32_t q = std::max(quality, 3);
        r = imgdec_set_prop(ctx, IMGDEC_PROP_QUALITY, &q, 4);
    }
    if (r == 0) {
        uint32_t number = img_format_number(bmp->format);
        // Tells the context how the caller's rows are stored, so that it converts them when the
        // encoder wants another format.
        r = imgdec_set_prop(ctx, IMGDEC_PROP_ENC_FORMAT, &number, 4);
    }
    if (r == 0)
        r = imgdec_encode_picture(ctx, const_cast<uint8_t* const*>(bmp->plane), bmp->pitch, bmp->height);
    if (ctx)
        imgdec_close(ctx);
    return map_result(r);
}
