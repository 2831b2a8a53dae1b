/*
 * Drives picture components, decoders and encoders alike, behind one context. Opening finds a
 * component for the picture type, starts it and reads its format, size, passes and palette;
 * properties then adjust the context or go through to the component. A JPEG is decoded whole, at a
 * reduced scale where possible, and then converted to the requested size, while other pictures are
 * read in bands of rows and converted at their own size. Encoding runs the other way, with strips
 * of the caller's rows converted into the component's format. Format, clip, output size and frame
 * properties must be set or read before the first decoding call, as that call works from the
 * values stored in the context.
 */
#include "media/image/img/imgdec.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstddef>
#include <cstring>
#include <new>
#include <vector>

#include "media/image/cvt/imgcvt.h"
#include "media/image/cvt/pixconv.h"
#include "media/image/img_component.h"
#include "media/image/jpeg/jpgdec.h"
#include "media/image/jpeg/jpgenc.h"
#include "media/runtime/imgprobe.h"
#include "media/runtime/pixfmt.h"

// State of one open picture. The context owns the component, which imgdec_close releases; the
// manager is borrowed.
struct ImgDecCtx {
    CompManager* mgr = nullptr;
    CompObject* comp = nullptr;
    uint32_t class_id = 0;
    bool decoding = true;
    // When encoding, this is the format of the rows the caller passes in, and 0 counts as the
    // component's own.
    uint32_t out_format = 0;   // what the caller asked for (number)
    uint32_t comp_format = 0;  // the component's (number)
    int32_t width = 0, height = 0;
    uint32_t type = 0;
    uint8_t fill = 255;
    int32_t region_mode = 0;
    // Set by a clip on a JPEG; allows the decoder to reduce by 2, 4 or 8.
    bool scaling = false;
    int32_t clip[4] = {};
    // Requested output size, used for JPEG alone; it starts as the picture's size.
    int32_t req_w = 0, req_h = 0;
    bool done = false;  // the picture was delivered (decode) or completed (encode)
    // Passes over the picture (interlaced PNG and GIF) and those done.
    uint32_t passes = 1, passes_done = 0;
    // Palettes (entries blue, green, red, 0): the global one and a frame's own.
    uint32_t palette[256] = {};
    // Replaces the global palette while has_local is set.
    uint32_t local[256] = {};
    bool has_palette = false, has_local = false;
    bool transparent = false;
    uint32_t transparent_index = 0;
    int32_t frame_w = 0, frame_h = 0;  // the rows the component delivers (GIF: its frame)
};

namespace {

// Turns the type bit from the probe into the number that is combined with the decoder or encoder
// class in the component search; 0 marks a type without a component.
uint32_t sub_type_of(uint32_t type)
{
    switch (type) {
    case 1: return 1;
    case 2: return 2;
    case 4: return 3;
    case 8: return 4;
    case 32: return 5;
    default: return 0;
    }
}

int32_t get_param(ImgDecCtx* c, uint32_t id, void* buf, uint32_t size)
{
    return img_ops(c->comp)->get_param(c->comp, id, buf, size);
}
int32_t set_param(ImgDecCtx* c, uint32_t id, void* buf, uint32_t size)
{
    return img_ops(c->comp)->set_param(c->comp, id, buf, size);
}

struct Layout {
    int32_t hdiv, vdiv, bytes;
    int planes;
};
Layout layout_of(uint32_t number)
{
    // These defaults describe one plane of 8 bits. Depths below 8 are raised to one byte, so the
    // bytes field cannot size rows of packed indices; bits_of serves for that.
    uint32_t h = 1, v = 1, bits = 8, planes = 1;
    pixfmt_layout(number, &h, &v, &bits, &planes);
    return {static_cast<int32_t>(h), static_cast<int32_t>(v), static_cast<int32_t>(std::max<uint32_t>(bits, 8) / 8),
            static_cast<int>(planes)};
}

// One conversion (with scaling when the sizes differ) through the conversion
// wrapper: a line converter for the simple pairs, else the engine.
int32_t convert(uint32_t dst_number, int32_t dw, int32_t dh, uint8_t* const dp[3], const int32_t dpt[3],
                uint32_t src_number, int32_t sw, int32_t sh, uint8_t* const sp[3], const int32_t spt[3],
                const uint32_t* palette = nullptr, bool alpha = false)
{
    // Scaling is filtered; a conversion at one size takes every pixel's own colour.
    ImgCvtOptions o{};
    // The converter is opened for this single call and closed again on each path, so nothing
    // carries over between bands.
    o.granularity = 1;
    if (dw != sw || dh != sh) {
        o.sampling = 2;
        o.granularity = 256;
    }
    ImgConv* conv = nullptr;
    int32_t r = imgconv_open_ex(src_number, sw, sh, dst_number, dw, dh, palette, &o, &conv);
    if (r)
        return r < 0 ? 3 : r;
    // The engine was chosen for palette indices. The work is split in two: indices to 24-bit RGB
    // at the source size, then RGB to the wanted format and size. The second call has source
    // format 1, outside 22 to 25, and cannot enter this branch again.
    if (imgconv_kind(conv) == 0 && src_number >= 22 && src_number <= 25 && palette) {
        // Palette indices go through their colours (24-bit RGB) first.
        imgconv_close(conv);
        // Rows of the intermediate picture are padded to 4 bytes: 5 pixels take 15 bytes, so the
        // pitch is 16.
        const int32_t pitch = (sw * 3 + 3) / 4 * 4;
        std::vector<uint8_t> rgb;
        try {
            rgb.resize(static_cast<size_t>(pitch) * sh);
        } catch (const std::bad_alloc&) {
            return 4;
        }
        uint8_t* mp[3] = {rgb.data(), nullptr, nullptr};
        const int32_t mpt[3] = {pitch, 0, 0};
        r = convert(1, sw, sh, mp, mpt, src_number, sw, sh, sp, spt, palette, false);
        return r ? r : convert(dst_number, dw, dh, dp, dpt, 1, sw, sh, mp, mpt, nullptr, false);
    }
    if (alpha)
        imgconv_set_alpha_mode(conv, 255);  // the fourth byte is an opacity
    const uint8_t* csp[3] = {sp[0], sp[1], sp[2]};
    const int32_t rect[4] = {0, 0, dw, dh};
    r = imgconv_run(conv, dp, dpt, csp, spt, rect);
    imgconv_close(conv);
    return r;
}

bool is_jpeg(const ImgDecCtx* c) { return c->type == 2; }

// The palette handed to conversions: the frame's own or the global one, with
// the transparent entry white (the picture is laid over a white background).
void conversion_palette(const ImgDecCtx* c, uint32_t out[256])
{
    // Works on a copy, so a caller who reads the palette property still gets the original colour
    // of the transparent entry.
    std::memcpy(out, c->has_local ? c->local : c->palette, 1024);
    if (c->transparent && c->transparent_index < 256)
        out[c->transparent_index] = 0x00FFFFFF;
}

int32_t bits_of(uint32_t number)
{
    uint32_t b = pixfmt_bits_per_pixel(number);
    return b ? static_cast<int32_t>(b) : 8;
}

}  // namespace

// Opens a decoder at the stream's current position. A nonzero class_id names the component;
// otherwise the candidates for the probed type are tried in turn. On failure the output is null
// and there is nothing to close.
int32_t imgdec_open(CompManager* mgr, MediaStream* stream, uint32_t class_id, ImgDecCtx** out)
{
    if (!out)
        return 2;
    *out = nullptr;
    if (!mgr || !stream)
        return 2;
    ImgDecCtx* c = new (std::nothrow) ImgDecCtx();
    if (!c)
        return 4;
    c->mgr = mgr;
    uint32_t type = 0;
    int32_t here = stream_tell(stream);
    if (img_probe_stream(stream, &type, nullptr, nullptr) != 0 || !sub_type_of(type)) {
        delete c;
        return 3;
    }
    // The probe reads from the stream, and the component must start at the same position.
    stream_seek(stream, 0, here);
    c->type = type;
    // Six entries for at most five results, so the list ends with a zero.
    uint32_t ids[6] = {};
    if (class_id) {
        ids[0] = class_id;
    } else if (compmgr_find_by_type(mgr, COMP_MAIN_DECODER | sub_type_of(type), ids, 5) != 0 || !ids[0]) {
        delete c;
        return 3;
    }
    // Remains 3 when no candidate could be created; otherwise the error of the last failed start
    // is returned.
    int32_t r = 3;
    for (int i = 0; i < 5 && ids[i]; ++i) {
        CompObject* o = nullptr;
        if (compmgr_create_instance(mgr, ids[i], &o) != 0 || !o)
            continue;
        r = comp_ops(o)->init(o, stream);
        if (r == 0) {
            c->comp = o;
            break;
        }
        // A component that refuses the stream is released at once, before the next one is tried.
        comp_ops(o)->release(o);
    }
    if (!c->comp) {
        delete c;
        return r;
    }
    comp_ops(c->comp)->get_class_id(c->comp, &c->class_id);
    uint32_t f = 0;
    r = get_param(c, JPGDEC_P_FORMAT, &f, 4);
    int32_t size[2] = {};
    if (r == 0)
        r = get_param(c, JPG_PARAM_IMAGE_SIZE, size, 8);
    if (r) {
        imgdec_close(c);
        return r;
    }
    // Until a caller sets another format, output and component format agree and the rows need no
    // conversion.
    c->comp_format = c->out_format = f;
    c->width = c->frame_w = size[0];
    c->height = c->frame_h = size[1];
    c->req_w = size[0];
    c->req_h = size[1];
    c->clip[2] = size[0];
    c->clip[3] = size[1];
    uint32_t passes = 1;
    // Optional: a component that does not know the parameter, or answers outside 1 to 16, counts
    // as having one pass.
    if (get_param(c, IMG_P_PASSES, &passes, 4) == 0 && passes >= 1 && passes <= 16)
        c->passes = passes;
    uint32_t count = 0;
    if (!is_jpeg(c) && get_param(c, IMG_P_PALETTE_COUNT, &count, 4) == 0 && count > 0) {
        // The arrays hold 256 entries; a larger count would write past them.
        count = std::min<uint32_t>(count, 256);
        r = get_param(c, IMG_P_PALETTE, c->palette, count * 4);
        if (r) {
            imgdec_close(c);
            return r;
        }
        c->has_palette = true;
    }
    if (c->type == 4) {  // a GIF delivers its frame's rows
        ImgGifFrame fr{};
        if (get_param(c, IMG_P_FRAME, &fr, sizeof fr) == 0) {
            c->frame_w = fr.width;
            c->frame_h = fr.height;
        }
    }
    *out = c;
    return 0;
}

// Opens an encoder for the size and format in the record. Status 5 means that no component was
// found or created. img_encode_stream keeps the record alive until the context is closed.
int32_t imgdec_open_ex(CompManager* mgr, ImgEncRecord* rec, uint32_t type, uint32_t class_id, ImgDecCtx** out)
{
    if (!out)
        return 2;
    *out = nullptr;
    if (!mgr || !rec || rec->width < 1 || rec->height < 1)
        return 2;
    ImgDecCtx* c = new (std::nothrow) ImgDecCtx();
    if (!c)
        return 4;
    c->mgr = mgr;
    c->decoding = false;
    c->type = type;
    uint32_t ids[6] = {};
    uint32_t sub = sub_type_of(type);
    if (class_id)
        ids[0] = class_id;
    else if (!sub || compmgr_find_by_type(mgr, COMP_MAIN_ENCODER | sub, ids, 5) != 0)
        ids[0] = 0;
    if (!ids[0] || compmgr_create_instance(mgr, ids[0], &c->comp) != 0 || !c->comp) {
        c->comp = nullptr;
        delete c;
        return 5;
    }
    comp_ops(c->comp)->get_class_id(c->comp, &c->class_id);
    uint32_t f = rec->format;
    // Comes before init, because the format the component settles on is written back into the
    // record that init receives.
    set_param(c, JPGENC_P_FORMAT, &f, 4);  // the component may choose another
    rec->format = f;
    c->comp_format = c->out_format = f;
    c->width = rec->width;
    c->height = rec->height;
    int32_t r = comp_ops(c->comp)->init(c->comp, rec);
    if (r) {
        imgdec_close(c);
        return r;
    }
    *out = c;
    return 0;
}

// Releases the component without completing an unfinished picture; the end of a JPEG stream is
// written by imgdec_encode_picture.
int32_t imgdec_close(ImgDecCtx* c)
{
    if (!c)
        return 2;
    if (c->comp)
        comp_ops(c->comp)->release(c->comp);
    delete c;
    return 0;
}

// Answers from the context where it holds the value and asks the component otherwise. Reading the
// screen or the frame also changes the context, so these two are steps of a decode and not mere
// queries.
int32_t imgdec_get_prop(ImgDecCtx* c, uint32_t id, void* buf, uint32_t size)
{
    if (!c || !buf)
        return 2;
    switch (id) {
    case IMGDEC_PROP_FORMAT:
        if (size < 4)
            return 2;
        *static_cast<uint32_t*>(buf) = c->out_format;
        return 0;
    case IMGDEC_PROP_IMAGE_SIZE:
        if (size < 8)
            return 2;
        static_cast<int32_t*>(buf)[0] = c->width;
        static_cast<int32_t*>(buf)[1] = c->height;
        return 0;
    case IMGDEC_PROP_OUTPUT_SIZE:
        // Only the JPEG decoder scales; other pictures come at their own size.
        if (size < 8)
            return 2;
        static_cast<int32_t*>(buf)[0] = is_jpeg(c) ? c->req_w : c->width;
        static_cast<int32_t*>(buf)[1] = is_jpeg(c) ? c->req_h : c->height;
        return 0;
    case IMG_P_PALETTE:
        if (size < 1024)
            return 2;
        // Copies all 256 entries, zeros included, even when the picture has no palette.
        std::memcpy(buf, c->has_local ? c->local : c->palette, 1024);
        return 0;
    case IMG_P_PASSES:
        if (size < 4)
            return 2;
        *static_cast<uint32_t*>(buf) = c->passes;
        return 0;
    case IMG_P_SCREEN: {
        if (size < sizeof(ImgGifScreen))
            return 2;
        int32_t r = get_param(c, id, buf, size);
        if (r)
            return r;
        if (static_cast<const ImgGifScreen*>(buf)->has_palette) {
            uint32_t count = 0;
            if (get_param(c, IMG_P_PALETTE_COUNT, &count, 4) == 0 && count > 0) {
                // Cleared first, so that entries beyond the count do not keep colours read
                // earlier.
                std::memset(c->palette, 0, sizeof c->palette);
                r = get_param(c, IMG_P_PALETTE, c->palette, std::min<uint32_t>(count, 256) * 4);
                c->has_palette = r == 0;
            }
        }
        return r;
    }
    case IMG_P_FRAME: {
        if (size < sizeof(ImgGifFrame))
            return 2;
        int32_t r = get_param(c, id, buf, size);
        if (r)
            return r;
        ImgGifFrame fr;
        std::memcpy(&fr, buf, sizeof fr);
        // The frame's size, not the screen's, decides how many rows decode_rows asks for and how
        // wide they are.
        c->frame_w = fr.width;
        c->frame_h = fr.height;
        c->transparent = fr.transparent != 0;
        c->transparent_index = fr.transparent_index;
        // If the frame's own palette cannot be read, the global one is used and no error is
        // reported.
        c->has_local = fr.has_local_palette && get_param(c, IMG_P_LOCAL_PALETTE, c->local, sizeof c->local) == 0;
        return 0;
    }
    default: return get_param(c, id, buf, size);
    }
}

// Values that concern the output stay in the context; unknown ids go to the component. Buffers are
// checked for their size before multi-byte values are read in the format, size and clip cases.
int32_t imgdec_set_prop(ImgDecCtx* c, uint32_t id, void* buf, uint32_t size)
{
    if (!c || !buf)
        return 2;
    const int32_t* v = static_cast<const int32_t*>(buf);
    switch (id) {
    case IMGDEC_PROP_FORMAT:
        if (size < 4 || !c->decoding)
            return 2;
        if (static_cast<uint32_t>(v[0]) == c->out_format)
            return 0;
        c->out_format = static_cast<uint32_t>(v[0]);
        if (c->out_format != c->comp_format) {
            // The conversion between the two formats must exist.
            ImgConv* conv = nullptr;
            // Tests the pair by opening a converter and closing it again. A frame without width or
            // height is tested as one pixel.
            int32_t w = std::max(c->frame_w, 1), h = std::max(c->frame_h, 1);
            int32_t r = imgconv_open_ex(c->comp_format, w, h, c->out_format, w, h, c->palette, nullptr, &conv);
            imgconv_close(conv);
            if (r)
                return 3;
        }
        return 0;
    case IMGDEC_PROP_FILL: c->fill = *static_cast<const uint8_t*>(buf); return 0;
    case IMGDEC_PROP_SCALE_OFF: c->scaling = false; return 0;
    case IMGDEC_PROP_OUTPUT_SIZE:
        if (size < 8 || v[0] < 1 || v[1] < 1)
            return 2;
        // Accepted and ignored, so a caller must read the size back to learn what will be
        // delivered.
        if (!is_jpeg(c))
            return 0;  // the other components do not scale
        c->req_w = v[0];
        c->req_h = v[1];
        return 0;
    case IMGDEC_PROP_CLIP:
        if (size < 16)
            return 2;
        // The clip is in pixels of the full picture, with exclusive right and bottom edges, and
        // must lie inside it.
        if (v[2] <= v[0] || v[3] <= v[1] || v[0] < 0 || v[1] < 0 || v[2] > c->width || v[3] > c->height)
            return 2;
        std::memcpy(c->clip, v, 16);
        // Switching scaling off therefore has to come after the clip, which would turn it on again
        // for a JPEG.
        c->scaling = c->type == 2;
        return 0;
    case IMGDEC_PROP_REGION_MODE: c->region_mode = v[0]; return 0;
    case IMG_P_ORDER:
        if (is_jpeg(c))
            return 0;
        return set_param(c, id, buf, size);
    case IMGDEC_PROP_ENC_FORMAT:
        if (size < 4)
            return 2;
        // The same id has two meanings: a decoder component receives it as a parameter, while an
        // encoding context notes it as the format of the caller's rows.
        if (c->decoding)
            return set_param(c, id, buf, size);
        c->out_format = static_cast<uint32_t>(v[0]);  // the caller's rows come in this format
        return 0;
    default: return set_param(c, id, buf, size);
    }
}

namespace {

// One pass of a component that delivers rows (BMP, GIF, PNG, WBMP): band by
// band, converted into the caller's planes at each band's row when the output
// format is not the component's.
int32_t decode_rows(ImgDecCtx* c, uint8_t* const planes[3], const int32_t pitches[3], int32_t* lines, int32_t* count)
{
    *count = 0;
    // Once the passes are used up, zero lines and a count of 0 tell the caller to stop.
    if (c->passes_done >= c->passes) {
        *lines = 0;
        return 0;
    }
    const int32_t w = c->frame_w, h = c->frame_h;
    // A line count of 0 or less skips this check and leaves the size of the planes to the caller.
    if (*lines > 0 && *lines < h)
        return 2;  // the caller's planes must hold the frame
    const bool direct = c->out_format == c->comp_format;
    Layout out = layout_of(c->out_format);
    // Rows a band: one into packed outputs, the whole frame into planar ones
    // (their chroma rows cover several picture rows).
    const int32_t band_rows = direct || (out.planes == 1 && out.vdiv == 1) ? 1 : h;
    // Computed from bits, since indices may be smaller than a byte: 10 pixels of 1 bit take 4
    // bytes, 5 pixels of 8 bits take 8.
    const int32_t pitch = (w * bits_of(c->comp_format) + 31) / 32 * 4;
    std::vector<uint8_t> band;
    if (!direct) {
        try {
            band.assign(static_cast<size_t>(pitch) * band_rows, 0);
        } catch (const std::bad_alloc&) {
            return 4;
        }
    }
    uint32_t pal[256];
    conversion_palette(c, pal);
    const bool alpha = pixfmt_bits_per_pixel(c->comp_format) == 32;
    int32_t row = 0;
    while (row < h) {
        uint32_t first = 0;
        int32_t rows = std::min(band_rows, h - row);
        int32_t r;
        if (direct) {
            // Without conversion the component writes straight into the caller's picture, row
            // after row, and no band is needed.
            uint8_t* at[3] = {planes[0] + static_cast<ptrdiff_t>(row) * pitches[0], nullptr, nullptr};
            r = img_process(c->comp, at, pitches, &first, &rows);
        } else {
            // Bytes the component does not write would otherwise repeat the previous band.
            std::fill(band.begin(), band.end(), 0);
            uint8_t* b[3] = {band.data(), nullptr, nullptr};
            const int32_t bp[3] = {pitch, 0, 0};
            r = img_process(c->comp, b, bp, &first, &rows);
            if (r == 0 && rows > 0) {
                // The band is placed by the row counter, so rows that start elsewhere would land
                // in the wrong position.
                if (static_cast<int32_t>(first) != row)
                    return 2;
                uint8_t* dp[3] = {planes[0] + static_cast<ptrdiff_t>(row) * pitches[0], nullptr, nullptr};
                for (int i = 1; i < 3 && out.planes == 3; ++i)
                    dp[i] = planes[i] ? planes[i] + static_cast<ptrdiff_t>(row / out.vdiv) * pitches[i] : nullptr;
                // Source and destination have the same size here, so pixels are converted without
                // filtering.
                r = convert(c->out_format, w, rows, dp, pitches, c->comp_format, w, rows, b, bp, pal, alpha);
            }
        }
        if (r)
            return r;
        // Without this exit a component that reports success but no rows would keep the loop
        // running for ever.
        if (rows < 1)
            return FWERR_READ;  // the component ran out of rows
        row += rows;
    }
    // Counted only after a complete pass. The next call starts again at row 0 of the planes it is
    // given.
    ++c->passes_done;
    *lines = h;
    *count = 1;
    return 0;
}

}  // namespace

// Delivers one pass of a row-based picture, or a whole JPEG in a single call. For a JPEG the
// planes must hold the requested output size, whatever the clip is.
int32_t imgdec_decode_band(ImgDecCtx* c, uint8_t* const planes[3], const int32_t pitches[3], int32_t* lines,
                           int32_t* count)
{
    if (!c || !planes || !pitches || !lines || !count || !c->decoding)
        return 2;
    if (!is_jpeg(c))
        return decode_rows(c, planes, pitches, lines, count);
    *count = 0;
    if (c->done) {
        *lines = 0;
        return 0;
    }
    // Scale of the decoder: the largest reduction that keeps at least the requested size.
    int32_t s = 1;
    int32_t cw = c->clip[2] - c->clip[0], chh = c->clip[3] - c->clip[1];
    if (c->scaling && c->width >= 16 && c->height >= 16) {
        // Only widths are compared, in 64 bits. For 320 from 2048, 8 x 320 is 2560 and too wide, 4
        // x 320 is 1280 and fits, so the scale is 4: the decoder yields 512 columns and convert
        // reduces them to 320.
        int64_t rw = c->req_w, iw = cw;
        if (rw * 8 <= iw)
            s = 8;
        else if (rw * 4 <= iw)
            s = 4;
        else if (rw * 2 <= iw)
            s = 2;
    }
    int32_t region[4] = {c->clip[0], c->clip[1], c->clip[2], c->clip[3]};
    int32_t r = set_param(c, JPGDEC_P_REGION, region, 16);
    if (r)
        return r;
    // The left and top edges round down and the others up, so that partly covered pixels are
    // included: a clip from 10 to 50 at scale 4 runs from 2 to 13, 11 pixels.
    int32_t want[2] = {(c->clip[2] + s - 1) / s - c->clip[0] / s, (c->clip[3] + s - 1) / s - c->clip[1] / s};
    r = set_param(c, JPGDEC_P_OUTPUT_SIZE, want, 8);
    if (r)
        return r;
    int32_t rect[4] = {};
    // Read back because the component may decode more than the clip; the buffers and offsets below
    // follow this rectangle.
    get_param(c, JPGDEC_P_REGION, rect, 16);
    int32_t ow = rect[2] - rect[0], oh = rect[3] - rect[1];
    uint32_t sizes[3] = {}, pu[3] = {};
    int32_t bp[3] = {};
    if (c->comp_format == PIXFMT_BGR24) {
        // Sized in 64 bits: a band that does not fit in 32 is refused.
        const int64_t pitch = int64_t(ow + 7) / 8 * 8 * 3, size = pitch * ((int64_t(oh) + 7) / 8 * 8);
        if (size > int64_t{UINT32_MAX} || pitch > INT32_MAX)
            return 4;
        bp[0] = static_cast<int32_t>(pitch);
        sizes[0] = static_cast<uint32_t>(size);
    } else {
        if (get_param(c, JPGDEC_P_PLANE_SIZES, sizes, 4) != 0)
            return 4;
        get_param(c, JPGDEC_P_PLANE_PITCHES, pu, 4);
        for (int i = 0; i < 3; ++i)
            bp[i] = static_cast<int32_t>(pu[i]);
    }
    std::vector<uint8_t> band;
    try {
        band.assign(static_cast<size_t>(sizes[0]) + sizes[1] + sizes[2] + 16, 0xFF);
    } catch (const std::bad_alloc&) {
        return 4;
    }
    // The planes lie one after another in a single buffer; for 24-bit output the last two sizes
    // are 0.
    uint8_t* b[3] = {band.data(), band.data() + sizes[0], band.data() + sizes[0] + sizes[1]};
    uint32_t first = 0;
    int32_t rows = oh;
    r = img_process(c->comp, b, bp, &first, &rows);
    if (r)
        return r;
    // The clip in output pixels, inside the (MCU-widened) decoded rectangle.
    int32_t sx = c->clip[0] / s - rect[0], sy = c->clip[1] / s - rect[1];
    // Limited to what was decoded, so that the conversion does not read beyond the rectangle.
    int32_t sw = std::min(want[0], ow - sx), sh = std::min(want[1], oh - sy);
    (void)cw;
    (void)chh;
    Layout L = layout_of(c->comp_format);
    uint8_t* sp[3] = {b[0] + static_cast<ptrdiff_t>(sy) * bp[0] + static_cast<ptrdiff_t>(sx) * L.bytes, nullptr,
                      nullptr};
    for (int i = 1; i < 3 && L.planes == 3; ++i)
        sp[i] = b[i] + static_cast<ptrdiff_t>(sy / L.vdiv) * bp[i] + sx / L.hdiv;
    // Brings the clip to the requested size and format; the scaling left over from the decoder's
    // coarse steps happens here.
    r = convert(c->out_format, c->req_w, c->req_h, planes, pitches, c->comp_format, sw, sh, sp, bp);
    if (r)
        return r;
    // Set after success alone. The next call then reports a count of 0, which ends the caller's
    // loop.
    c->done = true;
    *lines = c->req_h;
    *count = 1;
    return 0;
}

// Passes rows on without conversion, so they must already be in the component's format.
int32_t imgdec_encode_strip(ImgDecCtx* c, uint8_t* const planes[3], const int32_t pitches[3], int32_t lines)
{
    if (!c || c->decoding)
        return 2;
    int32_t rows = lines;
    return img_process(c->comp, planes, pitches, nullptr, &rows);
}

// Encodes the picture from its first row to its last and completes the stream. Rows in the
// component's own format go through in one piece, others through a strip buffer.
int32_t imgdec_encode_picture(ImgDecCtx* c, uint8_t* const planes[3], const int32_t pitches[3], int32_t lines)
{
    if (!c || c->decoding || !planes || !pitches || lines < 1)
        return 2;
    int32_t r = 0;
    if (c->out_format == c->comp_format || c->out_format == 0) {
        r = imgdec_encode_strip(c, planes, pitches, lines);
    } else {
        // Strips of 32 lines converted into the component's format.
        Layout L = layout_of(c->comp_format);
        // Padded to 16 bytes: 100 pixels of 3 bytes are 300, which gives 304. With three planes,
        // 321 columns give 336, and a horizontal divisor of 2 gives a chroma pitch of 168.
        int32_t pitch = (L.bytes * c->width + 15) / 16 * 16;
        int32_t cpitch = L.planes == 3 ? (pitch + L.hdiv - 1) / L.hdiv : 0;
        // Each chroma plane has room for 32 rows, enough whether or not the format halves them
        // vertically.
        std::vector<uint8_t> strip(static_cast<size_t>(pitch) * 32 + 2 * static_cast<size_t>(cpitch) * 32, 0);
        uint8_t* sp[3] = {strip.data(), strip.data() + static_cast<size_t>(pitch) * 32,
                          strip.data() + static_cast<size_t>(pitch) * 32 + static_cast<size_t>(cpitch) * 32};
        int32_t spt[3] = {pitch, cpitch, cpitch};
        Layout S = layout_of(c->out_format);
        for (int32_t y = 0; y < lines && r == 0; y += 32) {
            // The last strip may be shorter: 240 lines make seven strips of 32 and one of 16.
            int32_t n = std::min(32, lines - y);
            uint8_t* src[3] = {planes[0] + static_cast<ptrdiff_t>(y) * pitches[0], nullptr, nullptr};
            // Strips start at multiples of 32, so dividing by a vertical divisor of 2 leaves no
            // remainder and chroma stays aligned with plane 0.
            for (int i = 1; i < 3 && S.planes == 3; ++i)
                src[i] = planes[i] + static_cast<ptrdiff_t>(y / S.vdiv) * pitches[i];
            r = convert(c->comp_format, c->width, n, sp, spt, c->out_format, c->width, n, src, pitches);
            if (r == 0)
                r = imgdec_encode_strip(c, sp, spt, n);
        }
    }
    // The picture is complete only once the end of the stream is written.
    if (r == 0 && c->class_id == CLSID_JPEG_ENCODER)
        r = jpgenc_finish(c->comp);
    // Marked complete only if the strips and the closing step of a JPEG succeeded; after an error
    // the stream may hold part of a picture.
    if (r == 0)
        c->done = true;
    return r;
}
