// qv-jpeg: decodes a JPEG into its planes or encodes I420 planes into a JPEG
// with the program's JPEG components, for tests and benchmarks.
//
//   qv-jpeg decode IN.jpg OUT.yuv [--scale 1|2|4|8] [--accurate]
//   qv-jpeg encode IN.yuv W H OUT.jpg [--quality Q]
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstddef>
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"
#include "media/image/jpeg/jpgdec.h"
#include "media/image/jpeg/jpgenc.h"

namespace {

// Returns 2 so that a caller can hand it straight back as the exit status: 2 means a wrong command
// line, 1 a run that failed, 0 success.
int usage()
{
    std::fprintf(stderr, "usage: qv-jpeg decode IN.jpg OUT.yuv [--scale 1|2|4|8] [--accurate]\n"
                         "       qv-jpeg encode IN.yuv W H OUT.jpg [--quality Q]\n");
    return 2;
}

const char* sampling_name(uint32_t fmt)
{
    switch (fmt) {
    case PIXFMT_GREY8: return "grey";
    case PIXFMT_YUV420: return "4:2:0";
    case PIXFMT_YUV422: return "4:2:2";
    case PIXFMT_YUV440: return "4:4:0";
    case PIXFMT_YUV444: return "4:4:4";
    case PIXFMT_BGR24: return "rgb";
    default: return "?";
    }
}

// What a decoder code means to the person running the tool.
const char* jpeg_failure(int r)
{
    switch (r) {
    case 2: return "the picture's description is not valid";
    case 3: return "not a JPEG this decoder reads: damaged, cut short, or of a kind it does not decode";
    case 4: return "too large: no memory for its planes";
    default: return "the decoder failed";
    }
}

// A buffer of fresh memory. Blocks of megabytes are asked for in huge pages:
// touched page by page, a 3-Mpixel picture's planes cost over a thousand page
// faults, more time than the decoding itself.
struct LargeBuffer {
    static constexpr size_t kHuge = size_t{2} << 20;
    uint8_t* data = nullptr;
    // Does not throw when memory runs out: data stays null, and the caller has to test it before
    // use. The bytes are left uninitialised.
    explicit LargeBuffer(size_t n)
    {
        if (n >= kHuge / 2) {
            // aligned_alloc wants a size that is a multiple of the alignment, so the size is
            // rounded up to whole 2 MiB blocks: 3 MiB becomes 4 MiB. Requests start to be rounded
            // at 1 MiB, where at least half of the block is used.
            size_t rounded = (n + kHuge - 1) / kHuge * kHuge;
            data = static_cast<uint8_t*>(std::aligned_alloc(kHuge, rounded));
            // Only advice to the kernel: if it is refused, the block still works with ordinary
            // pages, so the result is not looked at.
            if (data)
                madvise(data, rounded, MADV_HUGEPAGE);
        } else {
            data = static_cast<uint8_t*>(std::malloc(n));
        }
    }
    // free takes blocks from both malloc and aligned_alloc, and a null pointer too, so the
    // destructor need not know which branch ran.
    ~LargeBuffer() { std::free(data); }
    // The buffer owns its block; a copy would free the same memory twice.
    LargeBuffer(const LargeBuffer&) = delete;
    LargeBuffer& operator=(const LargeBuffer&) = delete;
};

// Encodes the I420 planes of a regular file a strip of 16 rows at a time, each
// strip read into the same small buffers: a whole picture's buffer would be
// fresh memory, and touching fresh pages costs more than the encoding.
int encode_strips(CompObject* enc, const char* path, int w, int h)
{
    // Failure to open or read the file is returned as 4, next to the encoder's own nonzero codes;
    // the caller prints whichever number it gets.
    const int fd = ::open(path, O_RDONLY);
    if (fd < 0)
        return 4;
    struct Fd {
        int fd;
        ~Fd() { ::close(fd); }
    } closer{fd};
    // Chroma sizes round up so an odd last column or row keeps its sample: a 5x21 picture has 3x11
    // chroma planes.
    const size_t cw = static_cast<size_t>(w + 1) / 2, ch = static_cast<size_t>(h + 1) / 2;
    const size_t luma = static_cast<size_t>(w) * static_cast<size_t>(h);
    constexpr int kRows = 16;  // one MCU row
    // Room for one strip of all three planes, one behind the other: for a width of 5 that is 5*16
    // luma bytes and twice 3*8 chroma bytes, 128 in all.
    std::string buf(static_cast<size_t>(w) * kRows + 2 * cw * (kRows / 2), '\0');
    uint8_t* planes[3] = {reinterpret_cast<uint8_t*>(buf.data()), nullptr, nullptr};
    planes[1] = planes[0] + static_cast<size_t>(w) * kRows;
    planes[2] = planes[1] + cw * (kRows / 2);
    const int32_t pitches[3] = {w, static_cast<int32_t>(cw), static_cast<int32_t>(cw)};
    // Reads exactly n bytes or fails. pread may return fewer than asked, hence the loop, and it
    // takes its own offset, so the three planes can be read from distant places in the file
    // without seeking. End of file before n bytes counts as failure.
    auto read_at = [&](uint8_t* dst, size_t n, size_t at) {
        while (n > 0) {
            const ssize_t k = pread(fd, dst, n, static_cast<off_t>(at));
            if (k <= 0)
                return false;
            dst += k;
            at += static_cast<size_t>(k);
            n -= static_cast<size_t>(k);
        }
        return true;
    };
    for (int y = 0; y < h; y += kRows) {
        const int rows = std::min(kRows, h - y);
        // y is a multiple of 16, so y / 2 is exact. With h = 21 the second strip has y = 16, 5
        // luma rows, and 3 chroma rows starting at row 8, which ends exactly at the 11 rows of the
        // plane.
        const size_t crow = static_cast<size_t>(y / 2), crows = static_cast<size_t>(rows + 1) / 2;
        // The file holds all luma, then the whole second plane, then the third, so each strip
        // gathers its rows from three offsets. The third plane starts a full cw * ch after the
        // second.
        if (!read_at(planes[0], static_cast<size_t>(w) * static_cast<size_t>(rows), static_cast<size_t>(w) * y) ||
            !read_at(planes[1], cw * crows, luma + cw * crow) ||
            !read_at(planes[2], cw * crows, luma + cw * ch + cw * crow))
            return 4;
        // A fresh copy for each call, since the encoder gets its address. Strips go in from top to
        // bottom, and only the last may have fewer than 16 rows.
        int32_t n = rows;
        const int r = jpgenc_encode(enc, planes, pitches, &n);
        if (r)
            return r;
    }
    return 0;
}

int decode(int argc, char** argv)
{
    if (argc < 4)
        return usage();
    int scale = 1;
    bool accurate = false;
    for (int i = 4; i < argc; ++i) {
        // A --scale with no value after it fails this test and ends in the usage message. A value
        // that is not a number becomes 0, which the check after the loop refuses.
        if (!std::strcmp(argv[i], "--scale") && i + 1 < argc)
            scale = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--accurate"))
            accurate = true;
        else
            return usage();
    }
    if (scale != 1 && scale != 2 && scale != 4 && scale != 8)
        return usage();
    MediaStream* in = stream_open_host_file(argv[2], 1);
    if (!in) {
        std::fprintf(stderr, "qv-jpeg: cannot open %s\n", argv[2]);
        return 1;
    }
    CompManager* mgr = nullptr;
    CompObject* dec = nullptr;
    if (compmgr_create(0, &mgr) != 0 || jpgdec_create(mgr, &dec) != 0)
        return 1;
    // Closes the stream and then destroys the manager on each return from here on. It does not
    // hold the decoder, so every later return has to release that first, while both still exist.
    struct Cleanup {
        MediaStream* s;
        CompManager* m;
        ~Cleanup()
        {
            stream_close(s);
            compmgr_destroy(m);
        }
    } cleanup{in, mgr};
    int r = jpgdec_init(dec, in);
    if (r) {
        std::fprintf(stderr, "qv-jpeg: %s: %s\n", argv[2], jpeg_failure(r));
        jpgdec_release(dec);
        return 1;
    }
    int32_t size[2] = {};
    uint32_t fmt = 0;
    jpgdec_get_param(dec, JPG_PARAM_IMAGE_SIZE, size, 8);
    jpgdec_get_param(dec, JPGDEC_P_FORMAT, &fmt, 4);
    if (scale != 1) {
        // Rounds up so that a partial last block still gives a pixel: a width of 101 at scale 4
        // asks for (101 + 3) / 4 = 26.
        int32_t want[2] = {(size[0] + scale - 1) / scale, (size[1] + scale - 1) / scale};
        if ((r = jpgdec_set_param(dec, JPGDEC_P_OUTPUT_SIZE, want, 8)) != 0) {
            std::fprintf(stderr, "qv-jpeg: scale refused (%d)\n", r);
            jpgdec_release(dec);
            return 1;
        }
    }
    if (accurate) {
        int32_t one = 1;
        jpgdec_set_param(dec, JPGDEC_P_ACCURATE_IDCT, &one, 4);
    }
    int32_t out[2] = {};
    // Asked for after the scale is set, as are the plane sizes and pitches below: the buffers and
    // the written size follow the decoder's answers, not the request.
    jpgdec_get_param(dec, JPGDEC_P_OUTPUT_SIZE, out, 8);
    uint32_t sizes[3] = {}, pitches_u[3] = {};
    if (fmt != PIXFMT_BGR24 && ((r = jpgdec_get_param(dec, JPGDEC_P_PLANE_SIZES, sizes, 4)) != 0 ||
                                (r = jpgdec_get_param(dec, JPGDEC_P_PLANE_PITCHES, pitches_u, 4)) != 0)) {
        std::fprintf(stderr, "qv-jpeg: %s: %s\n", argv[2], jpeg_failure(r));
        jpgdec_release(dec);
        return 1;
    }
    // How many luma samples share one chroma sample across (hf) and down (vf); used below to find
    // the visible part of the chroma planes.
    int hf = 1, vf = 1;
    if (fmt == PIXFMT_YUV420)
        hf = vf = 2;
    if (fmt == PIXFMT_YUV422)
        hf = 2;
    if (fmt == PIXFMT_YUV440)
        vf = 2;
    // The planes are written whole by the decoder, so they are not cleared
    // first (clearing a 3-Mpixel picture's planes costs more than decoding it).
    size_t plane_bytes[3] = {};
    int32_t pitches[3] = {};
    if (fmt == PIXFMT_BGR24) {
        // Packed pixels have one plane with no padding between rows, so its pitch is worked out
        // here and the decoder is not asked for a layout.
        pitches[0] = out[0] * 3;
        plane_bytes[0] = static_cast<size_t>(pitches[0]) * static_cast<size_t>(out[1]) + 1;
    } else {
        for (int i = 0; i < 3; ++i) {
            // Each plane's share is a multiple of 64 bytes, so the next plane starts at a multiple
            // of 64 from the block's start. A size of 100 takes 128, and a size of 0 still takes
            // 64.
            plane_bytes[i] = (static_cast<size_t>(sizes[i] ? sizes[i] : 1) + 63) / 64 * 64;
            pitches[i] = static_cast<int32_t>(pitches_u[i]);
        }
    }
    LargeBuffer mem(plane_bytes[0] + plane_bytes[1] + plane_bytes[2]);
    if (!mem.data) {
        std::fprintf(stderr, "qv-jpeg: no memory for the planes\n");
        jpgdec_release(dec);
        return 1;
    }
    uint8_t* planes[3] = {mem.data, mem.data + plane_bytes[0], mem.data + plane_bytes[0] + plane_bytes[1]};
    if (fmt == PIXFMT_BGR24)
        planes[1] = planes[2] = nullptr;
    uint32_t first = 0;
    int32_t rows = 0;
    r = jpgdec_decode(dec, planes, pitches, &first, &rows);
    int32_t cut = 0;
    // Has to be read before the decoder is released. Decoding can succeed on an input that ends
    // early, so a result of 0 does not settle it.
    if (r == 0)
        jpgdec_get_param(dec, JPGDEC_P_INPUT_CUT, &cut, 4);
    jpgdec_release(dec);
    if (r) {
        std::fprintf(stderr, "qv-jpeg: %s: %s\n", argv[2], jpeg_failure(r));
        return 1;
    }
    // Checked before the output is opened, so a picture cut short leaves no new file and does not
    // overwrite an old one.
    if (cut) {
        std::fprintf(stderr, "qv-jpeg: %s: cut short: the file ends before the picture's data does\n", argv[2]);
        return 1;
    }
    // The visible part of each plane goes straight from the planes to the file.
    int w = out[0], h = out[1];
    std::FILE* f = std::fopen(argv[3], "wb");
    bool ok = f != nullptr;
    // Writes only the visible bytes of each row. When the pitch equals the row width the plane is
    // one run of bytes and goes out in a single write; otherwise the padding is skipped row by
    // row. Once ok is false nothing more is written, which also keeps a null f away from fwrite.
    auto put_plane = [&](const uint8_t* base, int32_t pitch, size_t row_bytes, int nrows) {
        if (static_cast<size_t>(pitch) == row_bytes) {
            ok = ok && std::fwrite(base, 1, row_bytes * static_cast<size_t>(nrows), f) ==
                           row_bytes * static_cast<size_t>(nrows);
            return;
        }
        for (int y = 0; y < nrows && ok; ++y)
            ok = std::fwrite(base + static_cast<ptrdiff_t>(y) * pitch, 1, row_bytes, f) == row_bytes;
    };
    if (fmt == PIXFMT_BGR24) {
        put_plane(planes[0], pitches[0], static_cast<size_t>(w) * 3, h);
    } else {
        int nplanes = fmt == PIXFMT_GREY8 ? 1 : 3;
        for (int p = 0; p < nplanes; ++p) {
            // Chroma sizes round up: a 5-pixel row in 4:2:0 writes (5 + 1) / 2 = 3 chroma samples.
            int pw = p ? (w + hf - 1) / hf : w;
            int ph = p ? (h + vf - 1) / vf : h;
            put_plane(planes[p], pitches[p], static_cast<size_t>(pw), ph);
        }
    }
    // Buffered data may reach the disk only at the close, so a failure here counts as a failed
    // write. The file is closed even when an earlier write failed.
    if (f && std::fclose(f) != 0)
        ok = false;
    if (!ok) {
        std::fprintf(stderr, "qv-jpeg: cannot write %s\n", argv[3]);
        return 1;
    }
    std::printf("%dx%d %s\n", w, h, sampling_name(fmt));
    return 0;
}

int encode(int argc, char** argv)
{
    if (argc < 6)
        return usage();
    int w = std::atoi(argv[3]), h = std::atoi(argv[4]);
    int quality = 85;
    for (int i = 6; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--quality") && i + 1 < argc)
            quality = std::atoi(argv[++i]);
        else
            return usage();
    }
    // Also catches sizes that are not numbers, which atoi turns into 0.
    if (w < 1 || h < 1)
        return usage();
    int cw = (w + 1) / 2, ch = (h + 1) / 2;
    // Bytes of one I420 picture: 5x3 needs 15 for luma and twice 3*2 for chroma, 27 in all.
    size_t need = static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch;
    // A regular file holding the planes is read a strip at a time; anything
    // else (a pipe, a file too short to say so) is read whole first.
    struct stat st {};
    // Bytes beyond the first picture are allowed and ignored.
    const bool strips = stat(argv[2], &st) == 0 && S_ISREG(st.st_mode) && static_cast<size_t>(st.st_size) >= need;
    std::unique_ptr<LargeBuffer> yuv;
    if (!strips) {
        std::FILE* f = std::fopen(argv[2], "rb");
        if (!f) {
            std::fprintf(stderr, "qv-jpeg: cannot open %s\n", argv[2]);
            return 1;
        }
        yuv = std::make_unique<LargeBuffer>(need);
        // A failed allocation counts as nothing read, so it ends in the same refusal as a short
        // input.
        size_t got = yuv->data ? std::fread(yuv->data, 1, need, f) : 0;
        std::fclose(f);
        if (got != need) {
            std::fprintf(stderr, "qv-jpeg: %s holds %zu bytes, %zu needed\n", argv[2], got, need);
            return 1;
        }
    }
    // Created only once the input is known to hold enough bytes, so a short input does not touch
    // an existing output file.
    MediaStream* out = stream_open_host_file(argv[5], 2);
    if (!out) {
        std::fprintf(stderr, "qv-jpeg: cannot create %s\n", argv[5]);
        return 1;
    }
    CompManager* mgr = nullptr;
    CompObject* enc = nullptr;
    if (compmgr_create(0, &mgr) != 0 || jpgenc_create(mgr, &enc) != 0)
        return 1;
    struct Cleanup {
        MediaStream* s;
        CompManager* m;
        ~Cleanup()
        {
            stream_close(s);
            compmgr_destroy(m);
        }
    } cleanup{out, mgr};
    JpgEncRecord rec{out, w, h, PIXFMT_YUV420};
    int r = jpgenc_init(enc, &rec);
    // From here each step runs only while r is 0, so the first failure's code is the one reported
    // at the end.
    if (!r)
        r = jpgenc_set_param(enc, JPGENC_P_QUALITY, &quality, 4);
    if (!r && strips) {
        r = encode_strips(enc, argv[2], w, h);
    } else if (!r) {
        // The same plane order as in the strip path, but given to the encoder in one call with the
        // full height.
        uint8_t* planes[3] = {yuv->data, yuv->data + static_cast<size_t>(w) * h,
                              yuv->data + static_cast<size_t>(w) * h + static_cast<size_t>(cw) * ch};
        int32_t pitches[3] = {w, cw, cw};
        int32_t rows = h;
        r = jpgenc_encode(enc, planes, pitches, &rows);
    }
    // Comes after the last rows have been handed over, and is skipped when any step failed.
    if (!r)
        r = jpgenc_finish(enc);
    // Released on success and failure alike, before cleanup closes the output stream the encoder
    // was given.
    jpgenc_release(enc);
    if (r) {
        std::fprintf(stderr, "qv-jpeg: encoding failed (%d)\n", r);
        return 1;
    }
    std::printf("%dx%d 4:2:0\n", w, h);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return usage();
    if (!std::strcmp(argv[1], "decode"))
        return decode(argc, argv);
    if (!std::strcmp(argv[1], "encode"))
        return encode(argc, argv);
    return usage();
}
