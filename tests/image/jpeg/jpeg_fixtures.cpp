/*
 * Makes repeatable test pictures, carries them to and from binary PNM, and decodes JPEG bytes into
 * planes that can be compared. A picture goes out through a PNM file to a command run in a scratch
 * directory, and the resulting JPEG comes back as bytes for the decoder component. Decoded planes
 * are stored without row padding, so they can be compared byte by byte with PNM samples or with
 * each other. The helpers share no state; a decode failure is reported in the returned struct
 * rather than by failing the test.
 */
#include "jpeg_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>

#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"
#include "media/image/jpeg/jpgdec.h"

namespace jpegtest {

Pnm pattern(int w, int h, int channels, int seed)
{
    Pnm p{w, h, channels, std::vector<uint8_t>(static_cast<size_t>(w) * h * channels)};
    uint32_t rng = 12345u + static_cast<uint32_t>(seed);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The generator steps once per pixel in row order, so the same size and seed give the
            // same picture. Bits 16 to 19 give noise from -8 to 7.
            rng = rng * 1103515245u + 12345u;
            int noise = static_cast<int>((rng >> 16) & 15) - 8;
            double cx = x - w * 0.4, cy = y - h * 0.6;
            // The radius is 0.2 * sqrt(w * h): at 100x100 the disc has radius 20 around (40, 60).
            bool disc = cx * cx + cy * cy < (w * h) * 0.04;
            int r = x * 255 / std::max(1, w - 1);
            int g = y * 255 / std::max(1, h - 1);
            int b = ((x / 6 + y / 6) & 1) ? 200 : 40;
            if (disc)
                r = 255 - r, g = 30, b = 250;
            // One-pixel vertical lines, 37 columns apart; seed 5 puts them at x = 32, 69 and so
            // on.
            if ((x + seed) % 37 == 0)
                g = 255;
            int v[3] = {r + noise, g - noise, b + noise / 2};
            uint8_t* o = p.pix.data() + (static_cast<size_t>(y) * w + x) * channels;
            if (channels == 1) {
                // The weights 3, 5 and 2 add up to 10, so the grey value stays on the 0 to 255
                // scale apart from noise, which the clamp cuts off.
                o[0] = static_cast<uint8_t>(std::clamp((v[0] * 3 + v[1] * 5 + v[2] * 2) / 10, 0, 255));
            } else {
                for (int c = 0; c < 3; ++c)
                    o[c] = static_cast<uint8_t>(std::clamp(v[c], 0, 255));
            }
        }
    return p;
}

void write_pnm(const qvtest::fs::path& path, const Pnm& img)
{
    std::string head =
        (img.channels == 1 ? "P5\n" : "P6\n") + std::to_string(img.w) + " " + std::to_string(img.h) + "\n255\n";
    std::vector<uint8_t> bytes(head.begin(), head.end());
    bytes.insert(bytes.end(), img.pix.begin(), img.pix.end());
    qvtest::write_file(path, bytes);
}

Pnm read_pnm_bytes(const std::string& d)
{
    Pnm p;
    std::istringstream in(d);
    std::string magic;
    int maxv = 0;
    in >> magic >> p.w >> p.h >> maxv;
    // Takes exactly the one whitespace byte that ends the header. Skipping whitespace with >>
    // would also swallow leading samples whose values happen to be whitespace codes.
    in.get();
    p.channels = magic == "P5" ? 1 : 3;
    size_t n = static_cast<size_t>(p.w) * p.h * p.channels;
    size_t off = static_cast<size_t>(in.tellg());
    // When fewer samples follow than the header promises, pix stays empty while the header's size
    // is kept.
    if (off + n <= d.size())
        p.pix.assign(d.begin() + static_cast<ptrdiff_t>(off), d.begin() + static_cast<ptrdiff_t>(off + n));
    return p;
}

Pnm read_pnm(const qvtest::fs::path& path)
{
    auto b = qvtest::read_file(path);
    return read_pnm_bytes(std::string(b.begin(), b.end()));
}

Decoded decode_bytes(const std::vector<uint8_t>& jpeg, const DecodeOptions& opt)
{
    Decoded d;
    std::vector<uint8_t> copy = jpeg;
    copy.push_back(0);  // a memory stream needs a buffer even for empty input
    // The length is that of the original data, so the padding byte is not counted as stream
    // content.
    MediaStream* stream = stream_open_memory(copy.data(), static_cast<uint32_t>(jpeg.size()));
    CompManager* mgr = nullptr;
    compmgr_create(0, &mgr);
    // Closes the stream and destroys the manager on every return. The decoder is not covered: each
    // path that created it releases it first, while both still exist.
    struct Cleanup {
        MediaStream* s;
        CompManager* m;
        ~Cleanup()
        {
            stream_close(s);
            compmgr_destroy(m);
        }
    } cleanup{stream, mgr};
    CompObject* dec = nullptr;
    if (jpgdec_create(mgr, &dec) != 0)
        return d;
    d.result = jpgdec_init(dec, stream);
    if (d.result) {
        jpgdec_release(dec);
        return d;
    }
    int32_t size[2] = {};
    jpgdec_get_param(dec, JPG_PARAM_IMAGE_SIZE, size, 8);
    jpgdec_get_param(dec, JPGDEC_P_FORMAT, &d.format, 4);
    if (opt.region) {
        d.result = jpgdec_set_param(dec, JPGDEC_P_REGION, const_cast<int32_t*>(opt.rect), 16);
        if (d.result) {
            jpgdec_release(dec);
            return d;
        }
    }
    if (opt.scale != 1) {
        int32_t rect[4];
        jpgdec_get_param(dec, JPGDEC_P_REGION, rect, 16);
        // Rounds up, so a width of 333 at scale 2 asks for 167.
        int32_t want[2] = {(size[0] + opt.scale - 1) / opt.scale, (size[1] + opt.scale - 1) / opt.scale};
        d.result = jpgdec_set_param(dec, JPGDEC_P_OUTPUT_SIZE, want, 8);
        if (d.result) {
            jpgdec_release(dec);
            return d;
        }
    }
    if (opt.accurate) {
        int32_t one = 1;
        jpgdec_set_param(dec, JPGDEC_P_ACCURATE_IDCT, &one, 4);
    }
    // Read back only after region and scale are set, so the planes below are sized from what the
    // decoder reports.
    int32_t out[2] = {};
    jpgdec_get_param(dec, JPGDEC_P_OUTPUT_SIZE, out, 8);
    d.w = out[0];
    d.h = out[1];
    switch (d.format) {
    case PIXFMT_YUV420: d.hf = d.vf = 2; break;
    case PIXFMT_YUV422: d.hf = 2; break;
    case PIXFMT_YUV440: d.vf = 2; break;
    default: break;
    }
    uint32_t sizes[3] = {}, pu[3] = {};
    jpgdec_get_param(dec, JPGDEC_P_PLANE_SIZES, sizes, 4);
    jpgdec_get_param(dec, JPGDEC_P_PLANE_PITCHES, pu, 4);
    std::vector<uint8_t> mem[3];
    uint8_t* planes[3] = {};
    int32_t pitches[3] = {};
    if (d.format == PIXFMT_BGR24) {
        pitches[0] = d.w * 3;
        mem[0].assign(static_cast<size_t>(pitches[0]) * d.h, 0);
        planes[0] = mem[0].data();
    } else {
        for (int i = 0; i < 3; ++i) {
            // At least one byte, so a plane of size zero still gets a non-null pointer.
            mem[i].assign(std::max<uint32_t>(sizes[i], 1), 0);
            planes[i] = mem[i].data();
            pitches[i] = static_cast<int32_t>(pu[i]);
        }
    }
    uint32_t first = 0;
    int32_t rows = 0;
    d.result = jpgdec_decode(dec, planes, pitches, &first, &rows);
    jpgdec_release(dec);
    if (d.result)
        return d;
    int np = d.format == PIXFMT_BGR24 || d.format == PIXFMT_GREY8 ? 1 : 3;
    for (int p = 0; p < np; ++p) {
        // Chroma sizes round up: a luma width of 333 with hf 2 gives 167 samples. Copying pw bytes
        // per row drops the pitch padding.
        int pw = p ? (d.w + d.hf - 1) / d.hf : (d.format == PIXFMT_BGR24 ? d.w * 3 : d.w);
        int ph = p ? (d.h + d.vf - 1) / d.vf : d.h;
        for (int y = 0; y < ph; ++y)
            d.plane[p].insert(d.plane[p].end(), planes[p] + static_cast<ptrdiff_t>(y) * pitches[p],
                              planes[p] + static_cast<ptrdiff_t>(y) * pitches[p] + pw);
    }
    return d;
}

std::vector<uint8_t> stream_bytes(MediaStream* s)
{
    int32_t n = stream_get_size(s);
    std::vector<uint8_t> v(static_cast<size_t>(std::max(n, 0)));
    // The position is saved before rewinding and restored after the read, so the caller can go on
    // using the stream.
    int32_t pos = stream_tell(s);
    stream_seek(s, 0, 0);
    if (n > 0)
        stream_read(s, v.data(), static_cast<uint32_t>(n));
    stream_seek(s, 0, pos);
    return v;
}

double psnr(const uint8_t* a, const uint8_t* b, size_t n, int* max_diff)
{
    double se = 0;
    int mx = 0;
    for (size_t i = 0; i < n; ++i) {
        int d = a[i] - b[i];
        se += d * d;
        mx = std::max(mx, std::abs(d));
    }
    if (max_diff)
        *max_diff = mx;
    // Identical data, or n of zero, would otherwise divide by zero below.
    if (se == 0)
        return 99.0;
    // If every sample is off by one, se equals n and the result is about 48.1 dB.
    return 10.0 * std::log10(255.0 * 255.0 * static_cast<double>(n) / se);
}

std::string sh(const qvtest::fs::path& dir, const std::string& cmd)
{
    // With &&, a failed cd skips the command and gives a nonzero status. The expectation does not
    // stop the test, so the output is returned even then.
    auto r = qvtest::run("cd '" + dir.string() + "' && " + cmd);
    EXPECT_EQ(r.status, 0) << cmd;
    return r.output;
}

}  // namespace jpegtest
