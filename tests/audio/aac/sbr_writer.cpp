#include "sbr_writer.h"

#include <fstream>
#include <sstream>

#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_sbr.h"
#include "media/audio/aac/aac_tables.h"
#include "testsupport.h"

namespace aactest {

namespace {

struct Bits {
    std::vector<int> v;
    void put(uint32_t x, int n) {
        for (int i = n - 1; i >= 0; --i) v.push_back((x >> i) & 1);
    }
    void put(const aac::HuffCode& c) { put(c.code, c.length); }
    void append(const Bits& o) { v.insert(v.end(), o.v.begin(), o.v.end()); }
};

// The codeword of `value` in a PS book file (columns: index value length codeword).
aac::HuffCode ps_code(const std::string& file, int value) {
    std::ifstream f(qvtest::tables("ps/" + file));
    std::string line;
    while (std::getline(f, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream is(line);
        int idx, val, len;
        std::string cw;
        is >> idx >> val >> len >> cw;
        if (val == value) return {static_cast<uint32_t>(std::stoul(cw, nullptr, 2)), static_cast<uint8_t>(len)};
    }
    return {0, 0};
}

void channel_data(Bits& b, const aac::SbrFreqTables& t) {
    // FIXFIX, one envelope, high resolution; frequency-direction deltas of 0
    b.put(0, 2);
    b.put(0, 2);
    b.put(1, 1);
    (void)t;
}

void envelope_and_noise(Bits& b, const aac::SbrFreqTables& t, const SbrWriterOptions& o) {
    // one FIXFIX envelope: 1.5 dB books, a 7-bit start value
    b.put(static_cast<uint32_t>(o.env_value), 7);
    for (int k = 1; k < t.n_high; ++k) b.put(aac::kSbrBooks[1][60]);   // f_env_1_5dB, delta 0
    b.put(static_cast<uint32_t>(o.noise_value), 5);
    for (int k = 1; k < t.n_q; ++k) b.put(aac::kSbrBooks[5][31]);      // f_env_3_0dB, delta 0
}

void ps_bits(Bits& b, bool header, const SbrWriterOptions& o) {
    const bool fine = o.ps_iid_mode >= 3;
    const int iid_bands = (o.ps_iid_mode % 3) == 0 ? 10 : 20;
    const int icc_bands = o.ps_icc_mode == 0 ? 10 : 20;
    b.put(header ? 1 : 0, 1);
    if (header) {
        b.put(1, 1);   // enable_iid
        b.put(static_cast<uint32_t>(o.ps_iid_mode), 3);
        b.put(1, 1);   // enable_icc
        b.put(static_cast<uint32_t>(o.ps_icc_mode), 3);
        b.put(0, 1);   // enable_ext
    }
    b.put(0, 1);       // frame_class FIX
    b.put(1, 2);       // one envelope
    auto value = [](const std::vector<int>& v, int k) { return v.empty() ? 0 : v[k % v.size()]; };
    b.put(0, 1);       // iid in frequency direction
    for (int k = 0, prev = 0; k < iid_bands; ++k) {
        const int v = value(o.ps_iid, k);
        b.put(ps_code(fine ? "ps_huffman_iid_fine_df.txt" : "ps_huffman_iid_df.txt", v - prev));
        prev = v;
    }
    b.put(0, 1);       // icc in frequency direction
    for (int k = 0, prev = 0; k < icc_bands; ++k) {
        const int v = value(o.ps_icc, k);
        b.put(ps_code("ps_huffman_icc_df.txt", v - prev));
        prev = v;
    }
}

Bits sbr_payload(bool header, bool cpe, const aac::SbrFreqTables& t, const SbrWriterOptions& o) {
    Bits b;
    b.put(header ? 1 : 0, 1);
    if (header) {
        b.put(0, 1);   // amp_res (FIXFIX single envelopes use 1.5 dB anyway)
        b.put(static_cast<uint32_t>(o.start_freq), 4);
        b.put(static_cast<uint32_t>(o.stop_freq), 4);
        b.put(static_cast<uint32_t>(o.xover_band), 3);
        b.put(0, 2);
        b.put(0, 1);   // no extra 1: freq_scale 2, alter 1, noise_bands 2
        b.put(0, 1);   // no extra 2
    }
    if (!cpe) {
        b.put(0, 1);   // bs_data_extra
        channel_data(b, t);
        b.put(0, 1);   // dtdf envelope: frequency
        b.put(0, 1);   // dtdf noise: frequency
        for (int k = 0; k < t.n_q; ++k) b.put(0, 2);
        envelope_and_noise(b, t, o);
        b.put(0, 1);   // no sinusoids
        if (o.ps) {
            Bits ps;
            ps.put(2, 2);   // extension id: parametric stereo
            ps_bits(ps, header, o);
            const int size = static_cast<int>((ps.v.size() + 7) / 8);
            b.put(1, 1);
            if (size >= 15) {
                b.put(15, 4);
                b.put(static_cast<uint32_t>(size - 15), 8);
            } else {
                b.put(static_cast<uint32_t>(size), 4);
            }
            b.append(ps);
            while (ps.v.size() < static_cast<size_t>(size) * 8) {
                ps.v.push_back(0);
                b.put(0, 1);
            }
        } else {
            b.put(0, 1);
        }
    } else {
        b.put(0, 1);   // bs_data_extra
        b.put(0, 1);   // no coupling
        channel_data(b, t);
        channel_data(b, t);
        b.put(0, 2);   // dtdf of both channels
        b.put(0, 2);
        for (int k = 0; k < 2 * t.n_q; ++k) b.put(0, 2);
        // not coupled: envelope 0, envelope 1, noise 0, noise 1
        Bits e0, e1;
        envelope_and_noise(e0, t, o);
        envelope_and_noise(e1, t, o);
        const size_t env_len = 7 + static_cast<size_t>(t.n_high - 1) * aac::kSbrBooks[1][60].length;
        b.v.insert(b.v.end(), e0.v.begin(), e0.v.begin() + static_cast<long>(env_len));
        b.v.insert(b.v.end(), e1.v.begin(), e1.v.begin() + static_cast<long>(env_len));
        b.v.insert(b.v.end(), e0.v.begin() + static_cast<long>(env_len), e0.v.end());
        b.v.insert(b.v.end(), e1.v.begin() + static_cast<long>(env_len), e1.v.end());
        b.put(0, 2);   // no sinusoids
        b.put(0, 1);   // no extended data
    }
    return b;
}

}  // namespace

uint32_t crc10_reference(const std::vector<int>& bits) {
    // remainder of M(x) * x^10 divided by the generator, with a zero start
    const uint32_t gen = (1u << 10) | (1u << 9) | (1u << 5) | (1u << 4) | (1u << 1) | 1u;
    uint32_t rem = 0;
    for (int bit : bits) {
        rem = (rem << 1) | static_cast<uint32_t>(bit);
        if (rem & (1u << 10)) rem ^= gen;
    }
    for (int i = 0; i < 10; ++i) {
        rem <<= 1;
        if (rem & (1u << 10)) rem ^= gen;
    }
    return rem & 0x3FF;
}

std::vector<uint8_t> sbr_graft(const std::vector<uint8_t>& lc, const SbrWriterOptions& o, std::string* error) {
    std::vector<uint8_t> out;
    size_t pos = 0;
    int frame = 0;
    aac::AacCore* core = aac::aac_core_new();
    core->probe_mode = 1;
    core->header_type = 0;
    while (pos + 7 <= lc.size()) {
        const uint8_t* h = lc.data() + pos;
        const size_t len = static_cast<size_t>(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5));
        const size_t hdr = (h[1] & 1) ? 7 : 9;
        if (len < hdr || pos + len > lc.size()) break;
        const int index = (h[2] >> 2) & 0xF;
        const int32_t core_rate = aac::kSampleRates[index];
        aac::SbrHeader sh;
        aac::sbr_header_init(&sh, 2 * core_rate);
        sh.start_freq = o.start_freq;
        sh.stop_freq = o.stop_freq;
        sh.xover_band = o.xover_band;
        aac::SbrFreqTables t;
        if (aac::sbr_calc_tables(&sh, &t) != 0) {
            *error = "the SBR header values give no tables";
            aac::aac_core_free(core);
            return {};
        }
        core->sampling_index = index;
        core->bits.init(h + hdr, len - hdr);
        if (aac::aac_decode_raw_data_block(core) != 0 || core->first_element_end < 0) {
            *error = "frame " + std::to_string(frame) + " does not parse";
            aac::aac_core_free(core);
            return {};
        }
        const bool cpe = (((h[2] & 1) << 2) | (h[3] >> 6)) == 2;   // the channel configuration
        Bits raw;
        for (size_t i = hdr; i < len; ++i) raw.put(h[i], 8);
        Bits sbr = sbr_payload(frame % o.header_every == 0, cpe, t, o);
        while ((sbr.v.size() + 4 + (o.crc ? 10 : 0)) % 8) sbr.v.push_back(0);
        Bits fil;
        const int count = static_cast<int>((sbr.v.size() + 4 + (o.crc ? 10 : 0)) / 8);
        fil.put(6, 3);
        if (count >= 15) {
            fil.put(15, 4);
            fil.put(static_cast<uint32_t>(count - 14), 8);
        } else {
            fil.put(static_cast<uint32_t>(count), 4);
        }
        fil.put(o.crc ? 14 : 13, 4);
        if (o.crc) fil.put(crc10_reference(sbr.v), 10);
        fil.append(sbr);
        Bits nb;
        nb.v.assign(raw.v.begin(), raw.v.begin() + core->first_element_end);
        nb.append(fil);
        nb.v.insert(nb.v.end(), raw.v.begin() + core->first_element_end, raw.v.begin() + core->end_position);
        while (nb.v.size() % 8) nb.v.push_back(0);
        const size_t new_len = 7 + nb.v.size() / 8;
        std::vector<uint8_t> f(h, h + 7);
        f[1] |= 1;   // written without CRC
        f[3] = static_cast<uint8_t>((f[3] & 0xFC) | ((new_len >> 11) & 3));
        f[4] = static_cast<uint8_t>((new_len >> 3) & 0xFF);
        f[5] = static_cast<uint8_t>((f[5] & 0x1F) | ((new_len & 7) << 5));
        for (size_t i = 0; i < nb.v.size(); i += 8) {
            int byte = 0;
            for (int k = 0; k < 8; ++k) byte = (byte << 1) | nb.v[i + k];
            f.push_back(static_cast<uint8_t>(byte));
        }
        out.insert(out.end(), f.begin(), f.end());
        pos += len;
        ++frame;
    }
    aac::aac_core_free(core);
    if (out.empty()) *error = "no frames";
    return out;
}

}  // namespace aactest
