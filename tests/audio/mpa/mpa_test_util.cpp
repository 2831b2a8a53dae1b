/*
 * Runs an MPEG audio buffer through probe and decoder and measures how far 16-bit output lies from
 * a reference. The probe fills the stream info that the decoder is then created from, so a failed
 * probe ends the decoding with no samples. Both comparisons pair samples by index over the common
 * length; callers have to check for equal lengths themselves.
 */
#include "mpa_test_util.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mpatest {

int probe_bytes(const std::vector<uint8_t>& bytes, MpaStreamInfo* info, uint32_t limit, int32_t start_pos,
                int32_t* end_pos)
{
    MediaStream* s = stream_open_memory(const_cast<uint8_t*>(bytes.data()), static_cast<uint32_t>(bytes.size()));
    if (!s)
        return -2;
    stream_seek(s, kSeekStart, start_pos);
    int r = mpa_probe(s, info, limit);
    if (end_pos)
        *end_pos = stream_tell(s);
    stream_close(s);
    return r;
}

Decoded decode_all(const std::vector<uint8_t>& bytes, const MpaOutputParams* params, uint32_t chunk, uint32_t out_size)
{
    Decoded d;
    d.probe = probe_bytes(bytes, &d.info, 0);
    if (d.probe != 0)
        return d;
    MpaDecoder* dec = mpa_create(&d.info, params);
    if (!dec)
        return d;
    std::vector<uint8_t> out(out_size);
    size_t pos = 0;
    int idle = 0;
    // After the data ends, empty inputs go on until four calls in a row ask for input and write
    // nothing, so output still held back is collected. `guard` bounds the loop should that never
    // happen.
    for (int guard = 0; idle < 4 && guard < 1000000; ++guard) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, bytes.size() - pos));
        MpaIoBuffer in{n ? const_cast<uint8_t*>(bytes.data()) + pos : nullptr, n, 0};
        MpaIoBuffer o{out.data(), out_size, 0};
        int r = mpa_decode_frame(dec, &in, &o);
        d.last_result = r;
        pos += in.used;
        for (uint32_t i = 0; i + 1 < o.used; i += 2)
            d.pcm.push_back(static_cast<int16_t>(out[i] | (out[i + 1] << 8)));
        if (r == MPA_NO_MEMORY) {
            d.refused = true;
            break;
        }
        if (n == 0 && o.used == 0 && r == MPA_NEED_INPUT)
            ++idle;
        else
            idle = 0;
    }
    mpa_destroy(dec);
    return d;
}

Diff compare16(const std::vector<int16_t>& a, const std::vector<int16_t>& b)
{
    Diff d;
    d.n = std::min(a.size(), b.size());
    double s = 0;
    for (size_t i = 0; i < d.n; ++i) {
        int e = a[i] - b[i];
        s += double(e) * e;
        d.max = std::max(d.max, std::abs(e));
    }
    d.rms = d.n ? std::sqrt(s / double(d.n)) : 0;
    return d;
}

Diff compare_float(const std::vector<int16_t>& ours, const std::vector<float>& ref)
{
    Diff d;
    const size_t n = std::min(ours.size(), ref.size());
    double s = 0;
    for (size_t i = 0; i < n; ++i) {
        const double r = double(ref[i]) * 32768.0;
        // A 16-bit sample cannot follow a float beyond full scale, so such pairs would count
        // clipping as error.
        if (r >= 32767.0 || r <= -32768.0)
            continue;
        const double e = ours[i] - r;
        s += e * e;
        // Rounds up, so 0.4 counts as 1 and 1.2 as 2; the 1e-9 keeps an error of exactly 1 from
        // becoming 2.
        d.max = std::max(d.max, int(std::ceil(std::fabs(e) - 1e-9)));
        ++d.n;
    }
    d.rms = d.n ? std::sqrt(s / double(d.n)) : 0;
    return d;
}

std::vector<int16_t> as_s16(const std::vector<uint8_t>& bytes)
{
    std::vector<int16_t> v(bytes.size() / 2);
    for (size_t i = 0; i < v.size(); ++i)
        v[i] = static_cast<int16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    return v;
}

// Copies in host byte order, so f32le data needs a little-endian host; a tail below 4 bytes is
// dropped.
std::vector<float> as_f32(const std::vector<uint8_t>& bytes)
{
    std::vector<float> v(bytes.size() / 4);
    memcpy(v.data(), bytes.data(), v.size() * 4);
    return v;
}

}  // namespace mpatest
