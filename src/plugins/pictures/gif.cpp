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

// Pass p stores the rows kPassStart[p], then every kPassStep[p] rows further on. In a frame of 10
// rows pass 0 brings rows 0 and 8, pass 1 row 4, pass 2 rows 2 and 6, and pass 3 the five odd
// rows, so each row is stored exactly once.
constexpr uint32_t kPassStart[4] = {0, 4, 2, 1};
constexpr uint32_t kPassStep[4] = {8, 8, 4, 2};

// The result has 256 entries whatever the file's count, the unused ones 0, so that looking up an
// 8-bit index stays in range and get_record can copy 1024 bytes. Red 0x12, green 0x34, blue 0x56
// become 0x00123456.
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
    // m_gif is null when open never ran or DGifOpen failed. Closing frees giflib's state; the
    // MediaStream stays open.
    ~GifReader() override
    {
        if (m_gif) {
            int err = 0;
            DGifCloseFile(m_gif, &err);
        }
    }

    // On success giflib stands right before the first frame's pixel data, which is where read_row
    // goes on.
    int32_t open(MediaStream* s) override
    {
        m_s = s;
        int err = 0;
        // DGifOpen already reads the header and the logical screen through on_read, so m_s has to
        // be set first. `this` becomes the UserData that on_read casts back.
        m_gif = DGifOpen(this, on_read, &err);
        // m_short tells a stream that ran out from one that holds something other than a GIF.
        if (!m_gif)
            return m_short ? FWERR_READ : FWERR_UNSUPPORTED;
        // Without a global map the palette stays empty, and dec_get_param then reports a count of
        // 0.
        if (m_gif->SColorMap) {
            to_palette(m_gif->SColorMap, palette);
        }
        // Records up to the first frame; a graphic control block sets its transparency.
        for (;;) {
            GifRecordType type;
            if (DGifGetRecordType(m_gif, &type) == GIF_ERROR)
                return failed();
            if (type == TERMINATE_RECORD_TYPE)
                return FWERR_UNSUPPORTED;  // no frame at all
            if (type == EXTENSION_RECORD_TYPE) {
                int code = 0;
                GifByteType* ext = nullptr;
                if (DGifGetExtension(m_gif, &code, &ext) == GIF_ERROR)
                    return failed();
                // ext[0] is the length of the block and its data starts at ext[1]. A packed byte
                // of 0x09 gives transparent 1 and disposal 2 (0x09 >> 2); delay bytes 0x0A, 0x00
                // give 10. A later control block overwrites an earlier one.
                if (code == GRAPHICS_EXT_FUNC_CODE && ext && ext[0] >= 4) {
                    m_frame.transparent = ext[1] & 1;
                    m_frame.disposal = (ext[1] >> 2) & 7;
                    m_frame.delay = static_cast<uint32_t>(ext[2] | ext[3] << 8);
                    m_frame.transparent_index = ext[4];
                }
                // The remaining sub-blocks have to be read up to the terminator, where ext becomes
                // null, before the next record type can be asked for.
                while (ext) {
                    if (DGifGetExtensionNext(m_gif, &ext) == GIF_ERROR)
                        return failed();
                }
                continue;
            }
            if (type == IMAGE_DESC_RECORD_TYPE)
                break;
        }
        if (DGifGetImageDesc(m_gif) == GIF_ERROR)
            return failed();
        const GifImageDesc& d = m_gif->Image;
        // Tested before the sums and the 16-bit casts below, which count on positive sides and
        // offsets that are not negative.
        if (d.Width < 1 || d.Height < 1 || d.Left < 0 || d.Top < 0 || static_cast<uint32_t>(d.Width) > kMaxSide ||
            static_cast<uint32_t>(d.Height) > kMaxSide)
            return FWERR_UNSUPPORTED;
        // A frame reaching past the screen widens the screen rather than losing pixels.
        width = std::max<uint32_t>(static_cast<uint32_t>(m_gif->SWidth), static_cast<uint32_t>(d.Left + d.Width));
        height = std::max<uint32_t>(static_cast<uint32_t>(m_gif->SHeight), static_cast<uint32_t>(d.Top + d.Height));
        // Left plus width and top plus height are within these sides, so all four frame values fit
        // their 16-bit fields.
        if (width > 0xFFFF || height > 0xFFFF)
            return FWERR_UNSUPPORTED;
        m_frame.left = static_cast<uint16_t>(d.Left);
        m_frame.top = static_cast<uint16_t>(d.Top);
        m_frame.width = static_cast<uint16_t>(d.Width);
        m_frame.height = static_cast<uint16_t>(d.Height);
        if (d.ColorMap) {
            m_frame.has_local_palette = 1;
            m_frame.local_count = static_cast<uint32_t>(d.ColorMap->ColorCount);
            to_palette(d.ColorMap, m_local);
        }
        // The rows handed out are the frame's, not the screen's; the caller places them with the
        // left and top of the frame record.
        line_width = m_frame.width;
        lines = m_frame.height;
        bits = static_cast<uint32_t>(m_gif->SColorResolution);
        format = 25;
        interlaced = d.Interlace;
        passes = interlaced ? 4 : 1;
        return 0;
    }

    // A plain frame ignores `row` and decodes the next stored line, so the calls must come in
    // order. An interlaced frame decodes a whole pass at its row 0 and serves the other rows from
    // m_image.
    int32_t read_row(uint32_t pass, uint32_t row, uint8_t* out) override
    {
        if (!interlaced)
            return DGifGetLine(m_gif, out, m_frame.width) == GIF_ERROR ? failed() : 0;
        const size_t n = m_frame.width;
        // Only interlaced frames need the whole picture in memory. A frame of 16384 by 16384 would
        // take 256 MiB, above kMaxBytes, and is refused here.
        if (m_image.empty()) {
            if (!sized(m_image, uint64_t{n} * lines))
                return FWERR_NO_MEMORY;
            m_have.assign(lines, false);
        }
        if (row == 0) {  // the rows of this pass, in the order they are stored
            // A pass can be empty: with 4 rows, pass 1 starts at row 4 and reads nothing.
            for (uint32_t y = kPassStart[pass]; y < lines; y += kPassStep[pass]) {
                if (DGifGetLine(m_gif, m_image.data() + y * n, m_frame.width) == GIF_ERROR)
                    return failed();
                m_have[y] = true;
            }
        }
        // Row 0 is stored by pass 0, so the search ends there at the latest. In a frame of 10
        // rows, row 7 shows row 0 after pass 0 and row 4 after pass 1.
        uint32_t from = row;
        while (from > 0 && !m_have[from])
            --from;
        std::memcpy(out, m_image.data() + from * n, n);
        return 0;
    }

    int32_t get_record(uint32_t id, void* buf, uint32_t size) override
    {
        switch (id) {
        case IMG_P_SCREEN: {
            ImgGifScreen sc{width, height, bits, m_gif->SColorMap ? 1u : 0u,
                            static_cast<uint32_t>(m_gif->SBackGroundColor)};
            if (size < sizeof sc)
                return FWERR_BAD_ARG;
            std::memcpy(buf, &sc, sizeof sc);
            return 0;
        }
        case IMG_P_FRAME:
            if (size < sizeof m_frame)
                return FWERR_BAD_ARG;
            std::memcpy(buf, &m_frame, sizeof m_frame);
            return 0;
        case IMG_P_LOCAL_PALETTE:
            if (!m_frame.has_local_palette)
                return FWERR_UNSUPPORTED;
            // 256 entries of 4 bytes: the full table is copied even when local_count is smaller.
            if (size < 1024)
                return FWERR_BAD_ARG;
            std::memcpy(buf, m_local.data(), 1024);
            return 0;
        default: return FWERR_BAD_ARG;
        }
    }

private:
    // A cut stream and broken picture data alike.
    static int32_t failed() { return FWERR_READ; }

    // giflib takes a count below n as a failed read, so a negative stream result is turned into 0.
    static int on_read(GifFileType* gif, GifByteType* buf, int n)
    {
        auto* self = static_cast<GifReader*>(gif->UserData);
        if (n <= 0)
            return 0;
        int32_t got = stream_read(self->m_s, buf, static_cast<uint32_t>(n));
        if (got < n)
            self->m_short = true;
        return got > 0 ? got : 0;
    }

    MediaStream* m_s = nullptr;
    GifFileType* m_gif = nullptr;
    bool m_short = false;
    // Zeroed, so a file without a graphic control block reports no transparency and no delay.
    ImgGifFrame m_frame{};
    std::vector<uint32_t> m_local;
    std::vector<uint8_t> m_image;
    // Which rows of m_image hold decoded pixels; the others are still zero.
    std::vector<bool> m_have;
};

}  // namespace

std::unique_ptr<PictureReader> make_gif_reader() { return std::make_unique<GifReader>(); }

}  // namespace pictures
