// PNG pictures through the distribution's libpng: every colour type and depth,
// delivered as 8-bit palette indices (25), 8-bit grey (29), RGB (1) or blue,
// green, red and an opacity byte (37) when the picture has transparency. Interlaced
// pictures come in their seven passes, each pass giving every row as the
// picture stands so far (earlier pixels widened over the ones still missing).
#include <png.h>

#include <csetjmp>
#include <cstring>

#include "plugins/pictures/picture_reader.h"

namespace pictures {
namespace {

class PngReader final : public PictureReader {
public:
    ~PngReader() override
    {
        if (m_png)
            png_destroy_read_struct(&m_png, &m_info, nullptr);
    }

    int32_t open(MediaStream* s) override
    {
        m_s = s;
        uint8_t sig[8];
        if (int32_t r = read_exact(s, sig, 8))
            return r;
        if (png_sig_cmp(sig, 0, 8) != 0)
            return FWERR_UNSUPPORTED;
        m_png = png_create_read_struct(PNG_LIBPNG_VER_STRING, this, on_error, on_warning);
        if (!m_png)
            return FWERR_NO_MEMORY;
        m_info = png_create_info_struct(m_png);
        if (!m_info)
            return FWERR_NO_MEMORY;
        m_status = FWERR_UNSUPPORTED;  // what a failure inside the headers means
        if (setjmp(png_jmpbuf(m_png)))
            return m_status;
        png_set_read_fn(m_png, this, on_read);
        png_set_sig_bytes(m_png, 8);
        png_set_user_limits(m_png, kMaxSide, kMaxSide);
        png_read_info(m_png, m_info);
        width = png_get_image_width(m_png, m_info);
        height = png_get_image_height(m_png, m_info);
        const int depth = png_get_bit_depth(m_png, m_info);
        const int type = png_get_color_type(m_png, m_info);
        const bool trns = png_get_valid(m_png, m_info, PNG_INFO_tRNS) != 0;
        bits = static_cast<uint32_t>(depth * png_get_channels(m_png, m_info));
        if (depth == 16)
            png_set_scale_16(m_png);
        if (type == PNG_COLOR_TYPE_PALETTE && !trns) {
            if (depth < 8)
                png_set_packing(m_png);
            png_colorp pal = nullptr;
            int n = 0;
            png_get_PLTE(m_png, m_info, &pal, &n);
            palette.assign(256, 0);
            for (int i = 0; i < n && i < 256; ++i)
                palette[static_cast<size_t>(i)] = pal[i].blue | pal[i].green << 8 | pal[i].red << 16;
            format = 25;
        } else if ((type == PNG_COLOR_TYPE_GRAY) && !trns) {
            if (depth < 8)
                png_set_expand_gray_1_2_4_to_8(m_png);
            format = 29;
        } else if (type == PNG_COLOR_TYPE_RGB && !trns) {
            format = 1;
        } else {
            // Transparency of any kind: RGB and an opacity byte.
            png_set_expand(m_png);
            if (trns)
                png_set_tRNS_to_alpha(m_png);
            if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
                png_set_gray_to_rgb(m_png);
            if (!(type & PNG_COLOR_MASK_ALPHA) && !trns)
                png_set_filler(m_png, 0xFF, PNG_FILLER_AFTER);
            png_set_bgr(m_png);  // format 37 holds blue, green, red, opacity
            format = 37;
            alpha = true;
        }
        interlaced = png_get_interlace_type(m_png, m_info) != PNG_INTERLACE_NONE;
        passes = static_cast<uint32_t>(png_set_interlace_handling(m_png));
        png_read_update_info(m_png, m_info);
        if (png_get_rowbytes(m_png, m_info) != row_bytes())
            return FWERR_UNSUPPORTED;
        return 0;
    }

    int32_t read_row(uint32_t pass, uint32_t row, uint8_t* out) override
    {
        const size_t n = row_bytes();
        if (interlaced && m_image.empty() && !sized(m_image, uint64_t{n} * height))
            return FWERR_NO_MEMORY;
        return interlaced ? read_interlaced(pass, row, out, n) : read_plain(out);
    }

private:
    int32_t read_plain(uint8_t* out)
    {
        m_status = FWERR_READ;
        if (setjmp(png_jmpbuf(m_png)))
            return m_status;
        png_read_row(m_png, out, nullptr);
        return 0;
    }

    // The whole picture is kept: each pass refines the rows the earlier ones gave.
    int32_t read_interlaced(uint32_t, uint32_t row, uint8_t* out, size_t n)
    {
        uint8_t* at = m_image.data() + row * n;
        m_status = FWERR_READ;
        if (setjmp(png_jmpbuf(m_png)))
            return m_status;
        png_read_row(m_png, nullptr, at);
        std::memcpy(out, at, n);
        return 0;
    }

    static void on_read(png_structp png, png_bytep data, size_t n)
    {
        auto* self = static_cast<PngReader*>(png_get_io_ptr(png));
        if (n > 0x7FFFFFFF || stream_read(self->m_s, data, static_cast<uint32_t>(n)) != static_cast<int32_t>(n)) {
            self->m_status = FWERR_READ;
            png_error(png, "short read");
        }
    }
    static void on_error(png_structp png, png_const_charp) { png_longjmp(png, 1); }
    static void on_warning(png_structp, png_const_charp) {}

    MediaStream* m_s = nullptr;
    png_structp m_png = nullptr;
    png_infop m_info = nullptr;
    int32_t m_status = 0;
    std::vector<uint8_t> m_image;
};

}  // namespace

std::unique_ptr<PictureReader> make_png_reader() { return std::make_unique<PngReader>(); }

}  // namespace pictures
