#include "aac_harness.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>

#include "media/runtime/stream.h"
#include "testsupport.h"

namespace aactest {

void Scratch::sh(const std::string& cmd) const
{
    auto r = qvtest::run(cmd + " 2>&1");
    ASSERT_EQ(r.status, 0) << cmd << "\n" << r.output;
}

std::string ffmpeg_command(const std::vector<FfmpegJob>& jobs)
{
    std::string cmd = "ffmpeg -v error -y";
    for (const FfmpegJob& j : jobs)
        cmd += " " + j.in_options + " -i " + j.input;
    for (size_t k = 0; k < jobs.size(); ++k)
        cmd += " -map " + std::to_string(k) + ":a " + jobs[k].out_options + " " + jobs[k].output;
    return cmd;
}

void make_lc_cores(const Scratch& s, const std::vector<CoreSignal>& signals)
{
    std::vector<FfmpegJob> jobs;
    for (const CoreSignal& c : signals) {
        const std::string wav = s.p(c.name + ".wav"), aac = s.p(c.name + ".core.aac");
        if (qvtest::fs::exists(aac))
            continue;
        s.sh("sox -R -n -r 24000 -c " + std::to_string(c.channels) + " " + wav + " " + c.synth);
        jobs.push_back({"", wav, "-c:a aac -b:a 48k -aac_pns 0 -f adts", aac});
    }
    if (!jobs.empty())
        s.sh(ffmpeg_command(jobs));
}

std::vector<uint8_t> lc_core(const Scratch& s, const std::string& name, int channels, const std::string& synth)
{
    make_lc_cores(s, {{name, channels, synth}});
    return qvtest::read_file(s.p(name + ".core.aac"));
}

Decoded decode_bytes(const std::vector<uint8_t>& data, int detection, size_t chunk, const aac::AacOutputConfig* oc)
{
    Decoded d;
    MediaStream* s = stream_open_memory(const_cast<uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
    d.probe_result = aac::aacdec_open(1, s, &d.info, 0, detection);
    stream_close(s);
    if (d.probe_result != 0)
        return d;
    aac::AacDecoder* dec = aac::aacdec_create(&d.info, oc);
    if (!dec) {
        d.probe_result = -100;
        return d;
    }
    size_t pos = d.info.header_offset;
    uint8_t out[8192];
    int guard = 0;
    for (;;) {
        size_t avail = data.size() - pos;
        if (chunk && avail > chunk)
            avail = chunk;
        aac::AacIo in{avail ? const_cast<uint8_t*>(data.data() + pos) : nullptr, avail, 0};
        aac::AacIo o{out, sizeof(out), 0};
        uint32_t frames = 0;
        int r = aac::aacdec_decode_frame(dec, &in, &o, &frames);
        const int16_t* p = reinterpret_cast<const int16_t*>(out);
        d.pcm.insert(d.pcm.end(), p, p + o.used / 2);
        pos += in.used;
        if (r >= 2)
            ++d.errors;
        if (avail == 0 && r != 1)
            break;
        if (in.used == 0 && o.used == 0 && r != 1) {
            if (r == 5 || ++guard > 4)
                break;
            ++pos;
        }
    }
    d.channels = aac::aacdec_output_channels(dec);
    aac::aacdec_destroy(dec);
    return d;
}

Decoded decode_file(const std::string& path, int detection) { return decode_bytes(qvtest::read_file(path), detection); }

std::vector<float> read_f32(const std::string& path)
{
    std::vector<uint8_t> b = qvtest::read_file(path);
    std::vector<float> f(b.size() / 4);
    if (!f.empty())
        std::memcpy(f.data(), b.data(), f.size() * 4);
    return f;
}

namespace {

// The lag search of compare(): the mean squared error of ours against the reference at
// a lag, over a window of every third sample frame (at most 8192 frames from the first
// frame both have).
struct LagSearch {
    const int16_t* ours;
    const float* ref;
    int channels;
    long n_ours, n_ref;
    int skip;

    // The error at `lag`; a negative value once the running sum shows that it is above
    // `above` or at least `from` (the sums only grow, so such a lag cannot be chosen).
    // -1 when the window is empty.
    double mse(int lag, double above, double from) const
    {
        const long start = std::max(0L, static_cast<long>(-lag));
        const long end = std::min(n_ours, n_ref - lag);
        const long stop = std::min(end, start + 8192);
        if (stop <= start)
            return -1;
        const double cnt = double(size_t((stop - start + 2) / 3) * size_t(channels));
        double se = 0;
        for (long i = start; i < stop; i += 3) {
            const int16_t* o = ours + i * channels;
            const float* r = ref + (i + lag + skip) * channels;
            for (int c = 0; c < channels; ++c) {
                const double e = o[c] - r[c] * 32768.0;
                se += e * e;
            }
            if (se / cnt > above || se / cnt >= from)
                return -2;
        }
        return se / cnt;
    }
};

}  // namespace

Comparison compare(const std::vector<int16_t>& ours, const std::vector<float>& ref, int channels, int lag_range,
                   int skip_ref_frames)
{
    Comparison best;
    best.rms = 1e30;
    const long n_ours = static_cast<long>(ours.size()) / channels;
    const long n_ref = static_cast<long>(ref.size()) / channels - skip_ref_frames;
    // The lag of least error on the window (the first of equals), then the full
    // comparison there. Most lags are far off: the errors at a few likely lags, measured
    // first, bound the search, and a lag is left as soon as its running sum passes that
    // bound or the best so far. The lag found is the one a search of every lag in full finds.
    const LagSearch search{ours.data(), ref.data(), channels, n_ours, n_ref, skip_ref_frames};
    double bound = 1e300;
    for (int lag : {0, 1024, -1024, 2048, -2048})
        if (std::abs(lag) <= lag_range) {
            const double e = search.mse(lag, 1e300, 1e300);
            if (e >= 0)
                bound = std::min(bound, e);
        }
    for (int lag = -lag_range; lag <= lag_range; ++lag) {
        const double e = search.mse(lag, bound, best.rms);
        if (e >= 0 && e < best.rms) {
            best.rms = e;
            best.lag = lag;
        }
    }
    double se = 0, sig = 0, mx = 0;
    size_t cnt = 0;
    const int lag = best.lag;
    long start = std::max(0L, static_cast<long>(-lag));
    long end = std::min(n_ours, n_ref - lag);
    for (long i = start; i < end; ++i)
        for (int c = 0; c < channels; ++c) {
            double r = ref[(i + lag + skip_ref_frames) * channels + c] * 32768.0;
            if (r >= 32767.0 || r <= -32768.0)
                continue;
            double e = ours[i * channels + c] - r;
            se += e * e;
            sig += r * r;
            mx = std::max(mx, std::fabs(e));
            ++cnt;
        }
    best.compared = cnt;
    best.ours_frames = n_ours;
    best.ref_frames = n_ref;
    best.rms = cnt ? std::sqrt(se / cnt) : 1e30;
    best.max = mx;
    best.snr_db = se > 0 ? 10 * std::log10(sig / se) : 200;
    return best;
}

std::vector<double> band_energies(const std::vector<double>& x, int channels, int bands)
{
    const int n = 1024;
    std::vector<double> e(bands, 0.0);
    const long frames = static_cast<long>(x.size()) / channels;
    std::vector<std::complex<double>> buf(n);
    for (int c = 0; c < channels; ++c)
        for (long b = 0; b + n <= frames; b += n) {
            // plain DFT magnitudes by bands through a radix-2 FFT
            for (int i = 0; i < n; ++i) {
                double w = 0.5 - 0.5 * std::cos(2 * M_PI * i / n);
                buf[i] = x[(b + i) * channels + c] * w;
            }
            for (int i = 1, j = 0; i < n; ++i) {
                int bit = n >> 1;
                for (; j & bit; bit >>= 1)
                    j ^= bit;
                j ^= bit;
                if (i < j)
                    std::swap(buf[i], buf[j]);
            }
            for (int len = 2; len <= n; len <<= 1) {
                std::complex<double> wl = std::polar(1.0, -2 * M_PI / len);
                for (int i = 0; i < n; i += len) {
                    std::complex<double> w = 1;
                    for (int j = 0; j < len / 2; ++j) {
                        auto u = buf[i + j], v = buf[i + j + len / 2] * w;
                        buf[i + j] = u + v;
                        buf[i + j + len / 2] = u - v;
                        w *= wl;
                    }
                }
            }
            for (int k = 0; k < n / 2; ++k)
                e[k * bands / (n / 2)] += std::norm(buf[k]);
        }
    for (double& v : e)
        v = 10 * std::log10(v + 1e-9);
    return e;
}

}  // namespace aactest
