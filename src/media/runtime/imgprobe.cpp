/*
 * Tells which of five picture formats a stream holds and reads size and colour depth from its
 * header, without decoding the picture. img_probe notes the stream's position, lets probe match
 * the first bytes and pass the stream to the reader for that format, then puts the position back.
 * The readers fill a shared Header, whose values reach the caller only with status 0. Status 3
 * stands for content that is not accepted, as opposed to a seek or read that failed.
 */
#include "media/runtime/imgprobe.h"

#include <climits>

#include "media/runtime/stream.h"

namespace {

struct Header {
    // Only probe_jpeg sets kind, so the other formats report 0 for it.
    uint32_t width = 0, height = 0, kind = 0, bits = 0;
};

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
// The top byte is widened before its shift, since as a plain int a value from 0x80 up would run
// into the sign bit. The bytes 80 02 00 00 give 640.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]; }

// A short read counts as a failure just as an error does, so after true all n bytes may be used.
bool read_exact(MediaStream* s, uint8_t* buf, uint32_t n) { return stream_read(s, buf, n) == static_cast<int32_t>(n); }

int32_t probe_bmp(MediaStream* s, Header& h)
{
    uint8_t b[40];
    if (stream_seek(s, kSeekStart, 14) != 0)
        return kProbeSeekFailed;
    if (!read_exact(s, b, 4))
        return 2;
    // Back to the start of the info header, so that the offsets below count from its size field.
    if (stream_seek(s, kSeekStart, 14) != 0)
        return kProbeSeekFailed;
    const uint32_t header = le32(b);
    // Headers of these four sizes begin with the same 40 bytes, so one read serves them all. Any
    // other size is read as the 12-byte form with 16-bit fields.
    if (header == 40 || header == 56 || header == 108 || header == 124) {
        if (!read_exact(s, b, 40))
            return kProbeReadFailed;
        const int32_t height = static_cast<int32_t>(le32(b + 8));
        if (height == INT_MIN)  // no picture is 2^31 lines high, and it has no positive form
            return 3;
        h.width = le32(b + 4);
        h.height = static_cast<uint32_t>(height < 0 ? -height : height);  // top-down pictures are negative
        h.bits = le16(b + 14);
    } else {
        if (!read_exact(s, b, 12))
            return kProbeReadFailed;
        h.width = le16(b + 4);
        h.height = le16(b + 6);
        h.bits = le16(b + 10);
    }
    return 0;
}

int32_t probe_gif(MediaStream* s, Header& h)
{
    // The 13 bytes are the 6-byte signature and the 7-byte logical screen descriptor. The size
    // reported is that of the screen, not of a frame within it.
    if (stream_get_size(s) < 13)
        return 3;
    uint8_t b[13];
    if (!read_exact(s, b, 13))
        return kProbeReadFailed;
    h.width = le16(b + 6);
    h.height = le16(b + 8);
    // The low three bits hold the depth less one: 0xF7 gives 7 + 1 = 8.
    h.bits = (b[10] & 7u) + 1;
    return 0;
}

int32_t probe_png(MediaStream* s, Header& h)
{
    uint8_t b[10];
    // The last field used ends at 26: 8 bytes of signature, 8 of chunk length and type, then 10 of
    // width, height, depth and colour type.
    if (stream_get_size(s) < 26)
        return 3;
    if (!read_exact(s, b, 4))
        return kProbeReadFailed;
    if (b[0] != 0x89 || b[1] != 'P' || b[2] != 'N' || b[3] != 'G')
        return 3;
    if (stream_seek(s, kSeekStart, 16) != 0)
        return kProbeSeekFailed;
    if (!read_exact(s, b, 10))
        return kProbeReadFailed;
    h.width = be32(b);
    h.height = be32(b + 4);
    const uint32_t depth = b[8], colour = b[9];
    // Samples per pixel: 1 for grey or palette, 2 for grey with alpha, 4 for RGBA, and 3 for RGB
    // and anything else. RGBA at depth 8 gives 32 bits; a palette picture at depth 4 gives 4, the
    // width of its index.
    const uint32_t channels = colour == 0 || colour == 3 ? 1 : colour == 4 ? 2 : colour == 6 ? 4 : 3;
    h.bits = channels * depth;
    return 0;
}

// C4, C8 and CC lie in the same range but are not frame headers (Huffman tables, a reserved code,
// arithmetic conditioning); probe_jpeg skips them by their length.
bool is_frame_header(uint8_t m)
{
    return (m >= 0xC0 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) || (m >= 0xCD && m <= 0xCF);
}

int32_t probe_jpeg(MediaStream* s, Header& h)
{
    uint8_t b[8];
    if (!read_exact(s, b, 2))
        return kProbeReadFailed;
    if (b[0] != 0xFF || b[1] != 0xD8)
        return 3;
    // The frame header has no fixed offset in a JPEG, so the segments before it are walked one at
    // a time.
    for (;;) {
        // Up to the next 0xFF, past fill bytes, to the marker. The end of the
        // stream ends the scan.
        do {
            if (!read_exact(s, b, 1))
                return kProbeReadFailed;
        } while (b[0] != 0xFF);
        do {
            if (!read_exact(s, b, 1))
                return kProbeReadFailed;
        } while (b[0] == 0xFF);
        const uint8_t m = b[0];
        if (is_frame_header(m)) {
            if (!read_exact(s, b, 8))  // length, precision, height, width, components
                return kProbeReadFailed;
            h.kind = m == 0xC0 ? kJpegBaseline : (m == 0xC2 || m == 0xC6 || m == 0xCA) ? kJpegProgressive : kJpegOther;
            // Height comes before width here: 00 11 08 01 E0 02 80 03 gives height 480, width 640
            // and 3 components.
            h.height = be16(b + 3);
            h.width = be16(b + 5);
            const uint32_t n = b[7];
            // Four components are reported as 24 bits, the same as three; a single one gives 8.
            h.bits = 8 * (n == 4 ? 3 : n);
            return 0;
        }
        if (m == 0xD9 || m == 0xDA)  // end of image, or a scan, before any frame header
            return 3;
        if (!read_exact(s, b, 2))
            return kProbeReadFailed;
        const uint16_t length = be16(b);
        if (length < 2)  // the length counts itself: smaller is malformed, and would not advance
            return 3;
        // The two length bytes are already read: a length of 16 leaves 14 to skip.
        if (stream_seek(s, kSeekCurrent, length - 2) != 0)
            return kProbeSeekFailed;
    }
}

// A WBMP multi-byte integer: 7 bits a byte, high bit = more follow; at most 3 bytes,
// kept to 16 bits.
int32_t wbmp_int(MediaStream* s, uint32_t& out)
{
    uint32_t v = 0;
    uint8_t c;
    for (int i = 0; i < 3; ++i) {
        if (!read_exact(s, &c, 1))
            return kProbeReadFailed;
        // The most significant group comes first: 0x83 0x20 gives 3, then 3 * 128 + 32 = 416.
        v = v << 7 | (c & 0x7Fu);
        if (!(c & 0x80))
            break;
    }
    out = v & 0xFFFFu;
    return 0;
}

int32_t probe_wbmp(MediaStream* s, Header& h)
{
    uint8_t b[2];
    if (!read_exact(s, b, 2))
        return kProbeReadFailed;
    if (b[0] != 0 || b[1] != 0)
        return 3;
    if (int32_t st = wbmp_int(s, h.width))
        return st;
    if (int32_t st = wbmp_int(s, h.height))
        return st;
    // Two zero bytes are a weak signature that other data can easily share, so an empty picture is
    // turned away here.
    if (h.width == 0 || h.height == 0)
        return 3;
    h.bits = 1;
    return 0;
}

int32_t probe(MediaStream* s, uint32_t& type, Header& h, bool header)
{
    if (stream_seek(s, kSeekStart, 0) != 0)
        return kProbeSeekFailed;
    uint8_t b[4];
    if (!read_exact(s, b, 4))
        return kProbeReadFailed;
    if (b[0] == 0xFF && b[1] == 0xD8)
        type = kImageJpeg;
    else if (b[0] == 'G' && b[1] == 'I' && b[2] == 'F')
        type = kImageGif;
    else if (b[0] == 'B' && b[1] == 'M')
        type = kImageBmp;
    else if (b[0] == 0x89 && b[1] == 'P' && b[2] == 'N' && b[3] == 'G')
        type = kImagePng;
    else if (b[0] == 0 && b[1] == 0)
        type = kImageWbmp;
    else
        return 3;
    // The type needs only these four bytes, so a caller that asks for nothing else never meets an
    // error from the rest of the header.
    if (!header)
        return 0;
    // The readers count on starting at offset 0, and the signature check has moved the stream by
    // four bytes.
    if (stream_seek(s, kSeekStart, 0) != 0)
        return kProbeSeekFailed;
    switch (type) {
    case kImageBmp: return probe_bmp(s, h);
    case kImageGif: return probe_gif(s, h);
    case kImagePng: return probe_png(s, h);
    case kImageJpeg: return probe_jpeg(s, h);
    default: return probe_wbmp(s, h);
    }
}

}  // namespace

int32_t img_probe(MediaStream* stream, uint32_t* type, ImgSize* size, uint32_t* jpeg_kind, uint32_t* bits)
{
    if (!stream)
        return 2;
    const int32_t saved = stream_tell(stream);
    uint32_t t = kImageNone;
    Header h;
    const int32_t status = probe(stream, t, h, size || jpeg_kind || bits);
    // Done after a failure too, and without changing the status. If the position could not be
    // told, the stream is left at its start.
    stream_seek(stream, kSeekStart, saved < 0 ? 0 : saved);
    // Written whatever the status: a stream that begins like a GIF but has only 10 bytes gives
    // kImageGif with status 3. The other outputs keep their old values unless the status is 0.
    if (type)
        *type = status == 3 && t == kImageNone ? kImageNone : t;
    if (status == 0) {
        if (size)
            *size = {h.width, h.height};
        if (jpeg_kind)
            *jpeg_kind = h.kind;
        if (bits)
            *bits = h.bits;
    }
    return status;
}

int32_t img_probe_stream(MediaStream* stream, uint32_t* type, ImgSize* size, uint32_t* bits)
{
    return img_probe(stream, type, size, nullptr, bits);
}
