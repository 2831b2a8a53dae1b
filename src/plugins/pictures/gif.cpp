// GIF pictures through the distribution's giflib: the logical screen, the
// global palette and the first frame (its place, its own palette, the
// transparent index of its graphic control block). Rows are 8-bit palette
// indices of the frame; an interlaced frame comes in its four passes, each
// giving every row as the frame stands so far (a missing row repeats the
// nearest one above it).
#include <gif_lib.h>

#include <algorithm>
#include <cstring>

#include "plugins/pictures/picture_reader.h"

namespace pictures {
namespace {

constexpr uint32_t kPassStart[4] = {0, 4, 2, 1};
constexpr uint32_t kPassStep[4] = {8, 8, 4, 2};

void to_palette(const ColorMapObject* map, std::vector<uint32_t>& out)
{
    out.assign(256, 0);
    if (!map || !map->Colors)
        return;
    for (int i = 0; i < map->ColorCount && i < 256; ++i) {
        const GifColorType& c = map->Colors[i];
        out[static_cast<size_t>(i)] = c.Blue | c.Green << 8 | c.Red << 16;
    }
}

class GifReader final : public PictureReader {
public:
    ~GifReader() override
    {
        if (gif_) {
            int err = 0;
            DGifCloseFile(gif_, &err);
        }
    }

    int32_t open(MediaStream* s) override
    {
        s_ = s;
        int err = 0;
        gif_ = DGifOpen(this, on_read, &err);
        if (!gif_)
            return short_ ? FWERR_READ : FWERR_UNSUPPORTED;
        if (gif_->SColorMap) {
            to_palette(gif_->SColorMap, palette);
        }
        // Records up to the first frame; a graphic control block sets its transparency.
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(gif_, &type) == GIF_ERROR)
                return failed();
            if (type == TERMINATE_RECORD_TYPE)
                return FWERR_UNSUPPORTED;  // no frame at all
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* ext = nullptr;
                if (DGifGetExtension(gif_, &code, &ext) == GIF_ERROR)
                    return failed();
                if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                    frame_.transparent = ext[1] & 1;
                    frame_.disposal = (ext[1] >> 2) & 7;
                    frame_.delay = static_cast<uint32_t>(ext[2] | ext[3] << 8);
                    frame_.transparent_index = ext[4];
                }
                while (ext) {
                    if (DGifGetExtensionNext(gif_, &ext) == GIF_ERROR)
                        return failed();
                }
                continue;
            }
            if (type == IMAGE_DESC_RECORD_TYPE)
                break;
        }
        if (DGifGetImageDesc(gif_) == GIF_ERROR)
            return failed();
        const GifImageDesc& d = gif_->Image;
        if (d.Width < 1 || d.Height < 1 || d.Left < 0 || d.Top < 0 || static_cast<uint32_t>(d.Width) > kMaxSide ||
            static_cast<uint32_t>(d.Height) > kMaxSide)
            return FWERR_UNSUPPORTED;
        // A frame reaching past the screen widens the screen rather than losing pixels.
        width = std::max<uint32_t>(static_cast<uint32_t>(gif_->SWidth), static_cast<uint32_t>(d.Left + d.Width));
        height = std::max<uint32_t>(static_cast<uint32_t>(gif_->SHeight), static_cast<uint32_t>(d.Top + d.Height));
        if (width > 0xFFFF || height > 0xFFFF)
            return FWERR_UNSUPPORTED;
        frame_.left = static_cast<uint16_t>(d.Left);
        frame_.top = static_cast<uint16_t>(d.Top);
        frame_.width = static_cast<uint16_t>(d.Width);
        frame_.height = static_cast<uint16_t>(d.Height);
        if (d.ColorMap) {
            frame_.has_local_palette = 1;
            frame_.local_count = static_cast<uint32_t>(d.ColorMap->ColorCount);
            to_palette(d.ColorMap, local_);
        }
        line_width = frame_.width;
        lines = frame_.height;
        bits = static_cast<uint32_t>(gif_->SColorResolution);
        format = 25;
        interlaced = d.Interlace;
        passes = interlaced ? 4 : 1;
        return 0;
    }

    int32_t read_row(uint32_t pass, uint32_t row, uint8_t* out) override
    {
        if (!interlaced)
            return DGifGetLine(gif_, out, frame_.width) == GIF_ERROR ? failed() : 0;
        const size_t n = frame_.width;
        if (image_.empty()) {
            if (!sized(image_, uint64_t{n} * lines))
                return FWERR_NO_MEMORY;
            have_.assign(lines, false);
        }
        if (row == 0) {  // the rows of this pass, in the order they are stored
            for (uint32_t y = kPassStart[pass]; y < lines; y += kPassStep[pass]) {
                if (DGifGetLine(gif_, image_.data() + y * n, frame_.width) == GIF_ERROR)
                    return failed();
                have_[y] = true;
            }
        }
        uint32_t from = row;
        while (from > 0 && !have_[from])
            --from;
        std::memcpy(out, image_.data() + from * n, n);
        return 0;
    }

    int32_t get_record(uint32_t id, void* buf, uint32_t size) override
    {
        switch (id) {
        case IMG_P_SCREEN: {
            ImgGifScreen sc{width, height, bits, gif_->SColorMap ? 1u : 0u,
                            static_cast<uint32_t>(gif_->SBackGroundColor)};
            if (size < sizeof sc)
                return FWERR_BAD_ARG;
            std::memcpy(buf, &sc, sizeof sc);
            return 0;
        }
        case IMG_P_FRAME:
            if (size < sizeof frame_)
                return FWERR_BAD_ARG;
            std::memcpy(buf, &frame_, sizeof frame_);
            return 0;
        case IMG_P_LOCAL_PALETTE:
            if (!frame_.has_local_palette)
                return FWERR_UNSUPPORTED;
            if (size < 1024)
                return FWERR_BAD_ARG;
            std::memcpy(buf, local_.data(), 1024);
            return 0;
        default: return FWERR_BAD_ARG;
        }
    }

private:
    // A cut stream and broken picture data alike.
    static int32_t failed() { return FWERR_READ; }

    static int on_read(GifFileType* gif, GifByteType* buf, int n)
    {
        auto* self = static_cast<GifReader*>(gif->UserData);
        if (n <= 0)
            return 0;
        int32_t got = stream_read(self->s_, buf, static_cast<uint32_t>(n));
        if (got < n)
            self->short_ = true;
        return got > 0 ? got : 0;
    }

    MediaStream* s_ = nullptr;
    GifFileType* gif_ = nullptr;
    bool short_ = false;
    ImgGifFrame frame_{};
    std::vector<uint32_t> local_;
    std::vector<uint8_t> image_;
    std::vector<bool> have_;
};

}  // namespace

std::unique_ptr<PictureReader> make_gif_reader() { return std::make_unique<GifReader>(); }

}  // namespace pictures
