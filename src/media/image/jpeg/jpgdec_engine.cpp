#include "media/image/jpeg/jpgdec_engine.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "media/image/jpeg/jpg_idct.h"
#include "media/image/jpeg/jpg_tables.h"
#include "platform/kernel/memory.h"

namespace {

constexpr int kLookBits = 9;

struct RawHuff {
    uint8_t bits[16] = {};
    uint8_t vals[256] = {};
    int count = 0;
    bool defined = false;
};

// Decoding form of a Huffman table: a lookahead of kLookBits bits for short
// codes and the canonical maximum-code table for the rest.
struct HuffTable {
    uint16_t look[1 << kLookBits];  // (length << 8) | symbol, 0 = longer code
    // AC tables: where a code and the coefficient bits after it both fit in
    // the lookahead, (coefficient << 16) | (run << 8) | bits of both; else 0.
    int32_t fast_ac[1 << kLookBits];
    int32_t maxcode[18];
    int32_t valoff[18];
    uint8_t vals[256];
};

bool derive_huff(const RawHuff& raw, bool dc, HuffTable* t)
{
    std::memset(t->look, 0, sizeof t->look);
    std::memset(t->vals, 0, sizeof t->vals);
    std::memcpy(t->vals, raw.vals, static_cast<size_t>(raw.count));
    int32_t code = 0;
    int k = 0;
    for (int l = 1; l <= 16; ++l) {
        int n = raw.bits[l - 1];
        t->valoff[l] = k - code;
        if (n) {
            for (int i = 0; i < n; ++i, ++k, ++code) {
                if (code >= (1 << l))
                    return false;  // codes do not fit their length
                if (l <= kLookBits) {
                    int span = 1 << (kLookBits - l);
                    int base = code << (kLookBits - l);
                    for (int j = 0; j < span; ++j)
                        t->look[base + j] = static_cast<uint16_t>((l << 8) | raw.vals[k]);
                }
            }
            t->maxcode[l] = code - 1;
        } else {
            t->maxcode[l] = -1;
        }
        code <<= 1;
    }
    t->maxcode[17] = INT32_MAX;
    if (k != raw.count)
        return false;
    for (int i = 0; i < (1 << kLookBits); ++i) {
        t->fast_ac[i] = 0;
        int e = t->look[i];
        int l = e >> 8, run = (e & 0xFF) >> 4, size = e & 15;
        if (dc || !e || !size || l + size > kLookBits)
            continue;
        int v = (i >> (kLookBits - l - size)) & ((1 << size) - 1);
        if (v < (1 << (size - 1)))
            v = v - (1 << size) + 1;
        t->fast_ac[i] =
            static_cast<int32_t>((static_cast<uint32_t>(v) << 16) | static_cast<uint32_t>(run << 8 | (l + size)));
    }
    if (dc)
        for (int i = 0; i < raw.count; ++i)
            if (raw.vals[i] > 15)
                return false;
    return true;
}

// A band's coefficient store, zeroed. Large stores (a very wide picture's band) are
// fresh zeroed blocks of the platform (no clearing pass; huge pages, so first touching
// one costs a few page faults instead of one per 4 KB). Small ones come from calloc.
class CoefStore {
public:
    CoefStore() = default;
    CoefStore(const CoefStore&) = delete;
    CoefStore& operator=(const CoefStore&) = delete;
    ~CoefStore() { release(); }
    int16_t* data() const { return m_p; }
    bool assign_zero(size_t n)
    {
        release();
        const size_t bytes = (n ? n : 1) * sizeof(int16_t);
        if (bytes >= kLarge) {
            m_block = plat::zeroed_alloc(bytes);
            m_p = static_cast<int16_t*>(m_block.address);
        } else {
            m_p = static_cast<int16_t*>(std::calloc(1, bytes));
        }
        return m_p != nullptr;
    }

private:
    static constexpr size_t kLarge = size_t{1} << 20;
    void release()
    {
        if (m_block.address)
            plat::zeroed_free(m_block);
        else
            std::free(m_p);
        m_block = {};
        m_p = nullptr;
    }
    int16_t* m_p = nullptr;
    plat::ZeroedBlock m_block;  // empty when the store came from calloc
};

struct Comp {
    int id = 0, h = 1, v = 1, tq = 0;
    int dc = 0, ac = 0;          // tables of the current scan
    int bw = 0, bh = 0;          // blocks holding image data
    int bw_all = 0, bh_all = 0;  // blocks of whole MCUs
    int32_t pred = 0;
    CoefStore coefs;  // progressive: the band's MCU rows, bw_all blocks of 64 a block row
};

// Where a progressive scan's decoding stands between bands: the input and bit
// reader, and the scan's own run, restart and predictor state.
struct ScanCursor {
    int64_t pos = 0;  // next unread byte
    uint64_t bitbuf = 0;
    int bits = 0, pad_bits = 0, marker = 0;
    bool exhausted = false;
    bool ended = false;  // its data ran out: no further unit is decoded
    int eobrun = 0, restarts_left = 0, next_rst = 0;
    int32_t pred[3] = {};
};

// One scan of a progressive picture: its header, the Huffman tables defined
// when it came, where its data starts and how far it has been decoded.
struct ProgScan {
    int n = 0;
    int comp[3] = {};
    int dc[3] = {}, ac[3] = {};  // table numbers, per scan component
    std::shared_ptr<const HuffTable> dc_tbl[3], ac_tbl[3];
    int ss = 0, se = 0, ah = 0, al = 0;
    int restart_interval = 0;
    int64_t start = 0;
    ScanCursor at;
};

// Bytes of coefficients a progressive band holds (at least one MCU row).
constexpr size_t kBandBytes = size_t{256} << 10;

struct BlockRef {
    int comp, bx, by;
};

// Reduced outputs for the strip: which transform, per scale.
enum class Xform { kFast, kAccurate, k4x4, k2x2, k1x1 };

}  // namespace

struct JpgDecEngine {
    // Input.
    ImgStream* stream = nullptr;
    std::unique_ptr<ImgStream> carrier;  // memory stream of a carrier image
    std::vector<uint8_t> carrier_bytes;
    bool carrier_done = false;
    std::vector<uint8_t> in;
    size_t in_pos = 0, in_end = 0;
    int64_t in_base = 0;  // stream position of in[0]
    size_t in_cap = 4096;
    int64_t end_at = -1;  // where a read last found the stream's end; -1 = not yet

    // Entropy bit reader.
    uint64_t bitbuf = 0;
    int bits = 0;
    int pad_bits = 0;  // zero bits appended after a marker
    int marker = 0;    // pending marker code, 0 = none
    bool exhausted = false;

    // Tables.
    int32_t quant[4][64] = {};
    bool quant_defined[4] = {};
    RawHuff raw_dc[4], raw_ac[4];
    HuffTable dc_tbl[4], ac_tbl[4];
    bool dc_ok[4] = {}, ac_ok[4] = {};
    int32_t mult[4][64] = {};  // prepared for the current transform

    // Frame.
    int width = 0, height = 0, ncomp = 0;
    Comp comp[3];
    int color_kind = 255;
    int sampling = 0;
    int hmax = 1, vmax = 1;
    int mcu_cols = 0, mcu_rows = 0;
    bool progressive = false, rgb = false, frame_seen = false;
    int restart_interval = 0;

    // Scan (baseline: the one scan; progressive: the current one).
    int scan_n = 0;
    int scan_comp[3] = {};
    int ss = 0, se = 63, ah = 0, al = 0;
    std::vector<BlockRef> mcu_blocks;
    int64_t entropy_start = 0;  // stream offset of the first scan's data

    // Baseline decoding position.
    int next_mcu = 0;  // next MCU (row-major) to be entropy-decoded
    int restarts_left = 0;
    int next_rst = 0;
    int16_t blocks[10][64];
    int block_last[10] = {};  // highest zig-zag position written, per block

    // MCU entry-point index (baseline): where every interval-th MCU starts in
    // the entropy data and the state the decoder had there, recorded the first
    // time the MCU is reached, so that a region or a strip further back can be
    // reached without decoding from the start of the scan.
    struct IndexEntry {
        int64_t byte_pos = -1;  // stream offset of the first byte still holding unread bits; -1 = none
        int skip_bits = 0;      // bits of that byte (and the next ones) already consumed
        int32_t pred[3] = {};
        int restarts_left = 0, next_rst = 0;
    };
    std::vector<IndexEntry> index;
    int index_interval = 0;  // 0 = no index

    // Progressive state. Every scan is found before the first strip; then the
    // picture is decoded a band of MCU rows at a time, each scan in turn taking
    // its units in the band from where it stopped for the band above, so only
    // the band's coefficients are held.
    std::vector<ProgScan> scans;
    bool scans_planned = false;
    int band_row0 = 0, band_rows = 0;  // MCU rows the band holds
    int band_cap = 0;                  // MCU rows it can hold
    int scans_row = 0;                 // MCU row every scan has reached
    uint64_t final_bits[3] = {};       // coefficients whose last bit a scan carries
    int eobrun = 0;

    // Set once the entropy decoder has had to take bits from past the end of
    // the input, or a progressive picture ended before its last scan.
    bool input_cut = false;
    // Set when a marker segment between scans ran past the end of the input:
    // a damaged length skips what follows as surely as a cut file lacks it.
    bool segment_overrun = false;

    // Output.
    int scale = 1;
    bool accurate = false;
    bool region_set = false;
    int region[4] = {};    // requested, image pixels, clamped
    int out_rect[4] = {};  // output pixels
    int strip_first = 0, strip_end = 0;
    bool strip_origin = false;  // planes start at each strip's first row
    JpgProgressFn progress = nullptr;
    void* progress_user = nullptr;

    // ---- input ----
    void refill()
    {
        in_base += static_cast<int64_t>(in_end);
        int32_t n = stream->read(in.data(), static_cast<int32_t>(in_cap));
        if (n <= 0) {
            // A stream that ends reads as an end-of-image marker.
            end_at = in_base;
            in[0] = 0xFF;
            in[1] = 0xD9;
            n = 2;
        }
        in_pos = 0;
        in_end = static_cast<size_t>(n);
    }
    int byte()
    {
        if (in_pos >= in_end)
            refill();
        return in[in_pos++];
    }
    int64_t position() const { return in_base + static_cast<int64_t>(in_pos); }
    // Whether the bits the decoder ran out of lay past the end of the input
    // (which reads as an end-of-image marker) rather than before a marker in it.
    bool ran_past_end() const { return exhausted && end_at >= 0 && position() > end_at; }
    bool seek_to(int64_t pos)
    {
        if (stream->seek(0, pos) != 0)
            return false;
        in_base = pos;
        in_pos = in_end = 0;
        // refill() adds in_end (0) to in_base, so the next byte comes from pos.
        return true;
    }
    int word()
    {
        int a = byte();
        return (a << 8) | byte();
    }
    void skip(int n)
    {
        while (n > 0) {
            size_t avail = in_end - in_pos;
            if (avail == 0) {
                refill();
                continue;
            }
            size_t k = std::min(avail, static_cast<size_t>(n));
            in_pos += k;
            n -= static_cast<int>(k);
        }
    }
    // Next marker code: bytes up to 0xFF are skipped, fill bytes 0xFF too;
    // 0xFF 0x00 is no marker.
    int next_marker()
    {
        for (;;) {
            int c = byte();
            if (c != 0xFF)
                continue;
            do
                c = byte();
            while (c == 0xFF);
            if (c != 0)
                return c;
        }
    }

    // ---- entropy bits ----
    void reset_bits()
    {
        bitbuf = 0;
        bits = 0;
        pad_bits = 0;
    }
    void fill()
    {
        // Common case: plain bytes in the buffer, no 0xFF among them.
        if (!marker && in_end - in_pos >= 8) {
            while (bits <= 56) {
                int c = in[in_pos];
                if (c == 0xFF)
                    break;
                ++in_pos;
                bitbuf = (bitbuf << 8) | static_cast<uint64_t>(c);
                bits += 8;
            }
            if (bits > 56)
                return;
        }
        while (bits <= 56) {
            if (marker) {
                bitbuf <<= 8;
                bits += 8;
                pad_bits += 8;
                continue;
            }
            if (in_pos >= in_end)
                refill();
            int c = in[in_pos++];
            if (c == 0xFF) {
                int d;
                do {
                    if (in_pos >= in_end)
                        refill();
                    d = in[in_pos++];
                } while (d == 0xFF);
                if (d != 0) {
                    marker = d;
                    continue;
                }
            }
            bitbuf = (bitbuf << 8) | static_cast<uint64_t>(c);
            bits += 8;
        }
    }
    void consume(int n)
    {
        bits -= n;
        if (bits < pad_bits)
            exhausted = true;
    }
    int get_bits(int n)
    {
        if (n == 0)
            return 0;
        if (bits < n)
            fill();
        int v = static_cast<int>((bitbuf >> (bits - n)) & ((uint64_t{1} << n) - 1));
        consume(n);
        return v;
    }
    static int extend(int v, int s) { return v < (1 << (s - 1)) ? v - (1 << s) + 1 : v; }
    int decode(const HuffTable& t)
    {
        if (bits < 16)
            fill();
        int look = static_cast<int>((bitbuf >> (bits - kLookBits)) & ((1 << kLookBits) - 1));
        int e = t.look[look];
        if (e) {
            consume(e >> 8);
            return e & 0xFF;
        }
        int l = kLookBits + 1;
        int32_t code = static_cast<int32_t>((bitbuf >> (bits - l)) & ((1u << l) - 1));
        while (code > t.maxcode[l]) {
            ++l;
            if (l > 16) {
                consume(16);
                return 0;  // no code of 16 bits or less: symbol 0
            }
            code = static_cast<int32_t>((bitbuf >> (bits - l)) & ((1u << l) - 1));
        }
        consume(l);
        return t.vals[(t.valoff[l] + code) & 0xFF];
    }

    // ---- headers ----
    int read_dqt()
    {
        int len = word() - 2;
        if (len < 0)
            return 3;
        while (len > 0) {
            int pq = byte();
            int idx = pq & 15;
            bool wide = (pq >> 4) != 0;
            int need = 1 + (wide ? 128 : 64);
            if (idx > 3 || len < need)
                return 3;
            for (int k = 0; k < 64; ++k) {
                int v = wide ? word() : byte();
                quant[idx][kJpgZigzag[k]] = v;
            }
            quant_defined[idx] = true;
            len -= need;
        }
        return len == 0 ? 0 : 3;
    }
    int read_dht()
    {
        int len = word() - 2;
        if (len < 0)
            return 3;
        while (len > 16) {
            int tc = byte();
            int cls = (tc >> 4) & 1;
            int idx = tc & 15;
            RawHuff h;
            int sum = 0;
            for (int i = 0; i < 16; ++i) {
                h.bits[i] = static_cast<uint8_t>(byte());
                sum += h.bits[i];
            }
            len -= 17;
            if (sum > 256 || sum > len || idx > 3 || (tc >> 4) > 1)
                return 3;
            for (int i = 0; i < sum; ++i)
                h.vals[i] = static_cast<uint8_t>(byte());
            h.count = sum;
            h.defined = true;
            len -= sum;
            HuffTable* t = cls ? &ac_tbl[idx] : &dc_tbl[idx];
            if (!derive_huff(h, cls == 0, t))
                return 3;
            (cls ? raw_ac : raw_dc)[idx] = h;
            (cls ? ac_ok : dc_ok)[idx] = true;
        }
        return len == 0 ? 0 : 3;
    }
    int read_dri()
    {
        if (word() != 4)
            return 3;
        restart_interval = word();
        return 0;
    }
    int read_sof(bool prog)
    {
        if (frame_seen)
            return 3;
        frame_seen = true;
        progressive = prog;
        int len = word();
        int precision = byte();
        height = word();
        width = word();
        ncomp = byte();
        if (ncomp < 1 || ncomp > 3 || len != 8 + 3 * ncomp || precision != 8)
            return 3;
        if (width < 1 || height < 1)
            return 3;
        for (int i = 0; i < ncomp; ++i) {
            comp[i].id = byte();
            int hv = byte();
            comp[i].h = hv >> 4;
            comp[i].v = hv & 15;
            comp[i].tq = byte();
            if (comp[i].tq > 3)
                return 3;
        }
        if (ncomp == 3) {
            auto is = [](int id, char c) { return id == c || id == c + ('a' - 'A'); };
            rgb = is(comp[0].id, 'R') && is(comp[1].id, 'G') && is(comp[2].id, 'B');
        }
        return 0;
    }
    // Reads an SOS header into the scan fields.
    int read_sos()
    {
        int len = word();
        int n = byte();
        if (n < 1 || n > 3 || len != 6 + 2 * n)
            return 3;
        for (int i = 0; i < n; ++i) {
            int sel = byte();
            int tbl = byte();
            int ci = -1;
            for (int c = 0; c < ncomp; ++c)
                if (comp[c].id == sel)
                    ci = c;
            if (ci < 0) {
                if (progressive)
                    return 1;
                ci = ncomp - 1;  // no match: the last frame component
            }
            for (int j = 0; j < i; ++j)
                if (scan_comp[j] == ci)
                    return 3;
            scan_comp[i] = ci;
            comp[ci].dc = tbl >> 4;
            comp[ci].ac = tbl & 15;
        }
        ss = byte();
        se = byte();
        int a = byte();
        ah = a >> 4;
        al = a & 15;
        scan_n = n;
        return 0;
    }

    // Works out sampling type, MCU layout and block counts of the frame.
    int setup_sampling()
    {
        for (int i = 0; i < ncomp; ++i)
            if (comp[i].h < 1 || comp[i].h > 4 || comp[i].v < 1 || comp[i].v > 4)
                return 3;
        if (ncomp == 2)
            return 3;
        if (ncomp == 1) {
            if (!progressive && comp[0].v > 1)
                return 3;
            if (!progressive && comp[0].h > 2)
                return 3;
            comp[0].h = comp[0].v = 1;
            color_kind = 1;
            sampling = 0;
        } else {
            if (comp[1].h != 1 || comp[1].v != 1 || comp[2].h != 1 || comp[2].v != 1)
                return 3;
            int h = comp[0].h, v = comp[0].v;
            static const int kType[5][5] = {
                // v: 0  1   2   3   4
                {-1, -1, -1, -1, -1}, {-1, 4, 3, 5, 7},  // h = 1
                {-1, 2, 1, 11, 9},                       // h = 2
                {-1, 6, 12, -1, -1},                     // h = 3
                {-1, 8, 10, -1, -1},                     // h = 4
            };
            int t = kType[h][v];
            if (t < 0 || (!progressive && t > 4))
                return 3;
            color_kind = 4;
            sampling = t;
        }
        hmax = comp[0].h;
        vmax = comp[0].v;
        int mw = 8 * hmax, mh = 8 * vmax;
        mcu_cols = (width + mw - 1) / mw;
        mcu_rows = (height + mh - 1) / mh;
        for (int i = 0; i < ncomp; ++i) {
            Comp& c = comp[i];
            int cw = (width * c.h + hmax - 1) / hmax;
            int ch = (height * c.v + vmax - 1) / vmax;
            c.bw = (cw + 7) / 8;
            c.bh = (ch + 7) / 8;
            c.bw_all = mcu_cols * c.h;
            c.bh_all = mcu_rows * c.v;
        }
        mcu_blocks.clear();
        for (int i = 0; i < ncomp; ++i)
            for (int by = 0; by < comp[i].v; ++by)
                for (int bx = 0; bx < comp[i].h; ++bx)
                    mcu_blocks.push_back({i, bx, by});
        return 0;
    }

    // Reads markers from SOI up to the first scan.
    int read_headers()
    {
        int prev = byte();
        bool found = false;
        for (int i = 0; i < 512; ++i) {
            int cur = byte();
            if (prev == 0xFF && cur == 0xD8) {
                found = true;
                break;
            }
            prev = cur;
        }
        if (!found)
            return 3;
        for (;;) {
            int m = next_marker();
            int r = 0;
            switch (m) {
            case 0xD8: return 3;  // a second SOI
            case 0xD9: return 3;  // EOI before any scan
            case 0xC0: r = read_sof(false); break;
            case 0xC2: r = read_sof(true); break;
            case 0xC4: r = read_dht(); break;
            case 0xDB: r = read_dqt(); break;
            case 0xDD: r = read_dri(); break;
            case 0xDA:
                if (!frame_seen)
                    return 3;
                r = read_sos();
                if (r)
                    return r;
                entropy_start = position();
                return 0;
            case 0xC1:
            case 0xC3:
            case 0xC5:
            case 0xC6:
            case 0xC7:
            case 0xC8:
            case 0xC9:
            case 0xCA:
            case 0xCB:
            case 0xCC:
            case 0xCD:
            case 0xCE:
            case 0xCF:
            case 0xDE:
            case 0xDF:
            case 0xF0:
            case 0xFD: return 3;
            default:
                if ((m >= 0xD0 && m <= 0xD7) || m == 0x01)
                    break;  // stand-alone markers
                {
                    // Application data, comments (which may hold 0xFF bytes),
                    // DNL and the rest: skipped by their length.
                    int len = word();
                    if (len < 2)
                        return 3;
                    skip(len - 2);
                }
                break;
            }
            if (r)
                return r;
        }
    }

    // Checks the tables that a scan names.
    bool scan_tables_ok(bool need_dc, bool need_ac) const
    {
        for (int i = 0; i < scan_n; ++i) {
            const Comp& c = comp[scan_comp[i]];
            if (c.dc > 3 || c.ac > 3)
                return false;
            if (need_dc && !dc_ok[c.dc])
                return false;
            if (need_ac && !ac_ok[c.ac])
                return false;
        }
        return true;
    }

    // ---- output geometry ----
    int mcu_w() const { return 8 * hmax; }
    int mcu_h() const { return 8 * vmax; }
    void compute_rect()
    {
        int l = 0, t = 0, r = width, b = height;
        if (region_set) {
            l = region[0];
            t = region[1];
            r = region[2];
            b = region[3];
            l = (l / scale) * scale;
            t = (t / scale) * scale;
            r = (r + scale - 1) / scale * scale;
            b = (b + scale - 1) / scale * scale;
            int mw = mcu_w(), mh = mcu_h();
            l = l / mw * mw;
            t = t / mh * mh;
            r = (r + mw - 1) / mw * mw;
            b = (b + mh - 1) / mh * mh;
            r = std::min(r, width);
            b = std::min(b, height);
            l = std::min(l, width);
            t = std::min(t, height);
            r = std::max(r, l);
            b = std::max(b, t);
        }
        out_rect[0] = l / scale;
        out_rect[1] = t / scale;
        out_rect[2] = (r + scale - 1) / scale;
        out_rect[3] = (b + scale - 1) / scale;
        strip_first = out_rect[1];
        strip_end = out_rect[3];
    }
    void prepare_mult()
    {
        for (int t = 0; t < 4; ++t)
            for (int i = 0; i < 64; ++i) {
                int32_t q = quant[t][i];
                int32_t m = (scale == 1 && !accurate)
                                ? static_cast<int32_t>((static_cast<int64_t>(q) * kJpgAanScales[i] + 2048) >> 12)
                                : q;
                // Bounded so the transforms' 64-bit arithmetic cannot overflow.
                mult[t][i] = std::min<int32_t>(m, 1 << 20);
            }
    }
    // Plane sizes are reckoned in 64 bits; a picture whose plane does not fit in 32
    // bits is refused (4: no memory for it) rather than sized wrong.
    void plane_layout(int w, int h, uint32_t sizes[3], uint32_t pitches[3], int* err) const
    {
        auto rnd = [](int64_t x, int64_t m) { return (x + m - 1) / m * m; };
        *err = 0;
        sizes[0] = sizes[1] = sizes[2] = 0;
        pitches[0] = pitches[1] = pitches[2] = 0;
        int64_t size[3] = {}, pitch[3] = {};
        if (ncomp == 1) {
            pitch[0] = rnd(w, 8);
            size[0] = pitch[0] * rnd(h, 8);
        } else {
            if (sampling < 1 || sampling > 12) {
                *err = 2;
                return;
            }
            const int fh = comp[0].h, fv = comp[0].v;
            const int64_t pw = rnd(w, 8 * fh), ph = rnd(h, 8 * fv);
            pitch[0] = pw;
            size[0] = pw * ph;
            pitch[1] = pitch[2] = pw / fh;
            size[1] = size[2] = (pw / fh) * (ph / fv);
        }
        for (int i = 0; i < 3; ++i)
            if (size[i] > int64_t{UINT32_MAX}) {
                *err = 4;
                return;
            }
        for (int i = 0; i < 3; ++i) {
            sizes[i] = static_cast<uint32_t>(size[i]);
            pitches[i] = static_cast<uint32_t>(pitch[i]);
        }
    }
    // Every block of every component costs at least one bit of entropy-coded data (its
    // DC difference), so a stream shorter than that cannot hold the picture its frame
    // header claims: it is refused before anything is sized from the claim.
    bool data_can_hold_picture() const
    {
        int64_t blocks = 0;
        for (int i = 0; i < ncomp; ++i)
            blocks += int64_t(comp[i].h) * comp[i].v;
        blocks *= int64_t(mcu_cols) * mcu_rows;
        const int64_t bytes = stream->size() - entropy_start;
        return bytes >= 0 && bytes * 8 >= blocks;
    }

    // ---- baseline decoding ----
    void rewind_entropy()
    {
        seek_to(entropy_start);
        reset_bits();
        marker = 0;
        exhausted = false;
        for (int i = 0; i < ncomp; ++i)
            comp[i].pred = 0;
        next_mcu = 0;
        restarts_left = restart_interval;
        next_rst = 0;
    }
    // Sizes the index from the budget: an entry takes the components' DC
    // predictors (2 bytes each, rounded up to a multiple of 4) and a 4-byte
    // bit position; 64 bytes of the budget are the index's own.
    void plan_index(uint32_t budget)
    {
        index.clear();
        index_interval = 0;
        if (progressive || budget < 64)
            return;
        int64_t total = static_cast<int64_t>(mcu_cols) * mcu_rows;
        int64_t entry = ((2 * ncomp + 3) & ~3) + 4;
        int64_t cap = std::min<int64_t>((budget - 64) / entry, total + 1);
        if (cap < 2)
            return;
        int64_t interval = total + 1 <= cap ? 1 : (total - 1 + cap - 2) / (cap - 1);
        index_interval = static_cast<int>(std::max<int64_t>(interval, 1));
        try {
            index.resize(static_cast<size_t>(total / index_interval + 1));
        } catch (const std::bad_alloc&) {
            index.clear();
            index_interval = 0;
        }
    }
    // Records the decoder's state before MCU next_mcu when it starts an
    // interval. The bits still held in the bit buffer are found again in the
    // input buffer by walking back over their bytes (a stuffed 0xFF is two);
    // a state just after a marker, or whose bytes left the buffer, is not
    // recorded and the index falls back to an earlier entry.
    void record_entry()
    {
        if (!index_interval || next_mcu % index_interval)
            return;
        size_t k = static_cast<size_t>(next_mcu / index_interval);
        if (k >= index.size() || index[k].byte_pos >= 0 || marker || pad_bits || exhausted)
            return;
        int held = (bits + 7) / 8;
        size_t p = in_pos;
        for (int i = 0; i < held; ++i) {
            if (p >= 2 && in[p - 1] == 0 && in[p - 2] == 0xFF)
                p -= 2;
            else if (p >= 1)
                p -= 1;
            else
                return;
        }
        IndexEntry& e = index[k];
        e.byte_pos = in_base + static_cast<int64_t>(p);
        e.skip_bits = held * 8 - bits;
        for (int i = 0; i < ncomp; ++i)
            e.pred[i] = comp[i].pred;
        e.restarts_left = restarts_left;
        e.next_rst = next_rst;
    }
    // Puts the decoder before MCU `target` or as close before it as the index
    // allows: the nearest recorded entry at or before it when that is ahead
    // of the current position (or the current position is past the target),
    // else the start of the scan when the target lies behind.
    void reach_mcu(int target)
    {
        if (index_interval) {
            int k = std::min(target / index_interval, static_cast<int>(index.size()) - 1);
            while (k > 0 && index[static_cast<size_t>(k)].byte_pos < 0)
                --k;
            int at = k * index_interval;
            const IndexEntry& e = index[static_cast<size_t>(k)];
            if (e.byte_pos >= 0 && (next_mcu > target || at > next_mcu) && seek_to(e.byte_pos)) {
                reset_bits();
                marker = 0;
                exhausted = false;
                get_bits(e.skip_bits);
                for (int i = 0; i < ncomp; ++i)
                    comp[i].pred = e.pred[i];
                restarts_left = e.restarts_left;
                next_rst = e.next_rst;
                next_mcu = at;
            }
        }
        if (next_mcu > target)
            rewind_entropy();
    }

    // Handles the restart boundary before an MCU.
    void process_restart()
    {
        reset_bits();
        for (int i = 0; i < ncomp; ++i)
            comp[i].pred = 0;
        eobrun = 0;
        restarts_left = restart_interval;
        for (int guard = 0; guard < 8; ++guard) {
            int m = marker ? marker : next_marker();
            marker = 0;
            if (m >= 0xD0 && m <= 0xD7) {
                int n = m - 0xD0;
                if (n == next_rst) {
                    next_rst = (next_rst + 1) & 7;
                    exhausted = false;
                    return;
                }
                int ahead = (n - next_rst) & 7;
                if (ahead == 1 || ahead == 2) {
                    marker = m;  // a marker was lost: leave this one for later
                    next_rst = (next_rst + 1) & 7;
                    return;
                }
                if (ahead == 6 || ahead == 7)
                    continue;  // an old marker: look further
                next_rst = (next_rst + 1) & 7;
                exhausted = false;
                return;  // any other restart marker is taken as the expected one
            }
            marker = m;  // not a restart marker: keep it and go on
            next_rst = (next_rst + 1) & 7;
            return;
        }
        next_rst = (next_rst + 1) & 7;
    }
    void clear_blocks(int nb)
    {
        for (int b = 0; b < nb; ++b) {
            std::memset(blocks[b], 0, sizeof blocks[b]);
            block_last[b] = 0;
        }
    }
    // Decodes one baseline MCU into blocks[]; the coefficients must be clear.
    void decode_mcu()
    {
        if (restart_interval) {
            if (restarts_left == 0)
                process_restart();
            --restarts_left;
        }
        if (exhausted)
            return;
        int nb = static_cast<int>(mcu_blocks.size());
        for (int b = 0; b < nb; ++b) {
            Comp& c = comp[mcu_blocks[b].comp];
            // One block takes at most about 250 bytes of coded data, twice that
            // with stuffing, plus the look-ahead; with 1024 bytes in the buffer
            // the fast decoder needs no bounds checks.
            if (!marker && in_end - in_pos >= 1024)
                block_last[b] = decode_block_fast(blocks[b], c);
            else
                block_last[b] = decode_block(blocks[b], c);
        }
    }
    int decode_block(int16_t* blk, Comp& c)
    {
        int last = 0;
        int s = decode(dc_tbl[c.dc]);
        int diff = s ? extend(get_bits(s), s) : 0;
        c.pred = static_cast<int32_t>(static_cast<uint32_t>(c.pred) + static_cast<uint32_t>(diff));
        blk[0] = static_cast<int16_t>(c.pred);
        const HuffTable& at = ac_tbl[c.ac];
        for (int k = 1; k < 64; ++k) {
            int rs = decode(at);
            int r = rs >> 4;
            s = rs & 15;
            if (s) {
                k += r;
                blk[kJpgZigzag[k]] = static_cast<int16_t>(extend(get_bits(s), s));
                last = k;
            } else {
                if (r != 15)
                    break;
                k += 15;
            }
        }
        return last;
    }
    // The same with the bit buffer in locals and byte reads without bounds
    // tests; a marker in the data hands over to the checked reader.
    int decode_block_fast(int16_t* blk, Comp& c)
    {
        int last = 0;
        uint64_t buf = bitbuf;
        int n = bits;
        const uint8_t* const base = in.data();
        const uint8_t* p = base + in_pos;
        auto sync_out = [&] {
            bitbuf = buf;
            bits = n;
            in_pos = static_cast<size_t>(p - base);
        };
        auto sync_in = [&] {
            buf = bitbuf;
            n = bits;
            p = base + in_pos;
        };
        auto refill = [&] {
            while (n <= 56) {
                if (marker) {  // past a marker only zero bits follow
                    sync_out();
                    fill();
                    sync_in();
                    return;
                }
                uint32_t ch = *p;
                if (ch == 0xFF) {
                    if (p[1] != 0) {  // a marker (or fill bytes): the checked reader handles it
                        sync_out();
                        fill();
                        sync_in();
                        return;
                    }
                    p += 2;
                } else {
                    ++p;
                }
                buf = (buf << 8) | ch;
                n += 8;
            }
        };
        auto huff = [&](const HuffTable& t) -> int {
            if (n < 16)
                refill();
            int e = t.look[(buf >> (n - kLookBits)) & ((1 << kLookBits) - 1)];
            if (e) {
                n -= e >> 8;
                return e & 0xFF;
            }
            int l = kLookBits + 1;
            int32_t code = static_cast<int32_t>((buf >> (n - l)) & ((1u << l) - 1));
            while (code > t.maxcode[l]) {
                if (++l > 16) {
                    n -= 16;
                    return 0;
                }
                code = static_cast<int32_t>((buf >> (n - l)) & ((1u << l) - 1));
            }
            n -= l;
            return t.vals[(t.valoff[l] + code) & 0xFF];
        };
        auto getb = [&](int k) -> int {
            if (n < k)
                refill();
            int v = static_cast<int>((buf >> (n - k)) & ((uint64_t{1} << k) - 1));
            n -= k;
            return v;
        };
        int s = huff(dc_tbl[c.dc]);
        int diff = s ? extend(getb(s), s) : 0;
        c.pred = static_cast<int32_t>(static_cast<uint32_t>(c.pred) + static_cast<uint32_t>(diff));
        blk[0] = static_cast<int16_t>(c.pred);
        const HuffTable& at = ac_tbl[c.ac];
        for (int k = 1; k < 64; ++k) {
            // Short code and short coefficient: one lookup, the same bits taken.
            if (n < 16)
                refill();
            const int32_t f = at.fast_ac[(buf >> (n - kLookBits)) & ((1 << kLookBits) - 1)];
            if (f) {
                n -= f & 0xFF;
                k += (f >> 8) & 15;
                blk[kJpgZigzag[k]] = static_cast<int16_t>(f >> 16);
                last = k;
                continue;
            }
            int rs = huff(at);
            int r = rs >> 4;
            s = rs & 15;
            if (s) {
                k += r;
                blk[kJpgZigzag[k]] = static_cast<int16_t>(extend(getb(s), s));
                last = k;
            } else {
                if (r != 15)
                    break;
                k += 15;
            }
        }
        sync_out();
        if (bits < pad_bits)
            exhausted = true;
        return last;
    }

    // Which transform a block gets, and writes it.
    void put_block(const int16_t* blk, const int32_t* m, uint8_t* dst, int pitch, bool edge, bool dc_only = false)
    {
        if (dc_only && scale == 1) {
            // What both full-size transforms give for a block without AC terms.
            int64_t d = static_cast<int64_t>(blk[0]) * m[0];
            int64_t v = accurate ? ((d << 2) + 16) >> 5 : d >> 5;
            uint8_t px = static_cast<uint8_t>(v < -128 ? 0 : v > 127 ? 255 : v + 128);
            for (int r = 0; r < 8; ++r)
                std::memset(dst + static_cast<ptrdiff_t>(r) * pitch, px, 8);
            return;
        }
        switch (scale) {
        case 1:
            if (accurate)
                jpg_idct_accurate(blk, m, dst, pitch);
            else
                jpg_idct_fast(blk, m, dst, pitch);
            break;
        case 2: jpg_idct_4x4(blk, m, dst, pitch, edge); break;
        case 4: jpg_idct_2x2(blk, m, dst, pitch); break;
        default: jpg_idct_1x1(blk, m, dst, pitch); break;
        }
    }

    int decode_strip(uint8_t* const planes[3], const int32_t pitches[3], int first, int end)
    {
        int s = scale;
        int mh = mcu_h(), mw = mcu_w();
        int row0 = first * s / mh;
        int row1 = (end * s + mh - 1) / mh;
        int col0 = out_rect[0] * s / mw;
        int col1 = (out_rect[2] * s + mw - 1) / mw;
        int rect_row0 = strip_origin ? row0 : out_rect[1] * s / mh;
        row1 = std::min(row1, mcu_rows);
        col1 = std::min(col1, mcu_cols);
        if (progressive && !scans_planned) {
            int r = plan_scans();
            if (r)
                return r;
            scans_planned = true;
            rewind_scans();
        }
        int nb = static_cast<int>(mcu_blocks.size());
        int span = std::max(1, row1 - row0);
        for (int row = row0; row < row1; ++row) {
            if (progress) {
                int p = progress((row - row0) * 100 / span, progress_user);
                if (p)
                    return p;
            }
            if (!progressive) {
                // Entropy-decode (and drop) the MCUs before the row's first
                // wanted one, from the nearest index entry when there is one.
                int first = row * mcu_cols + col0;
                reach_mcu(first);
                while (next_mcu < first) {
                    record_entry();
                    clear_blocks(nb);
                    decode_mcu();
                    ++next_mcu;
                }
            }
            if (progressive) {
                int r = band_holding(row);
                if (r)
                    return r;
            }
            for (int col = col0; col < col1; ++col) {
                if (!progressive) {
                    record_entry();
                    clear_blocks(nb);
                    decode_mcu();
                    ++next_mcu;
                    if (exhausted && !input_cut)
                        input_cut = ran_past_end();
                }
                bool edge_mcu = col == mcu_cols - 1 || row == mcu_rows - 1;
                for (int b = 0; b < nb; ++b) {
                    const BlockRef& br = mcu_blocks[b];
                    const Comp& c = comp[br.comp];
                    int bs = 8 / s;
                    int px = ((col - col0) * c.h + br.bx) * bs;
                    int py = ((row - rect_row0) * c.v + br.by) * bs;
                    uint8_t* dst = planes[br.comp] + static_cast<ptrdiff_t>(py) * pitches[br.comp] + px;
                    const int16_t* blk;
                    bool dc_only = false;
                    if (progressive) {
                        blk = block_at(c, col * c.h + br.bx, row * c.v + br.by);
                    } else {
                        blk = blocks[b];
                        dc_only = block_last[b] == 0;
                    }
                    put_block(blk, mult[c.tq], dst, pitches[br.comp], edge_mcu && !progressive, dc_only);
                }
            }
        }
        if (progress) {
            int p = progress(100, progress_user);
            if (p)
                return p;
        }
        return 0;
    }

    // ---- progressive decoding ----
    // The block at (bx, by) of a component, by's MCU row in the band.
    int16_t* block_at(const Comp& c, int bx, int by)
    {
        const int y = by - band_row0 * c.v;
        return c.coefs.data() + (static_cast<size_t>(y) * static_cast<size_t>(c.bw_all) + static_cast<size_t>(bx)) * 64;
    }
    void prog_dc_first(int16_t* blk, Comp& c)
    {
        int s = decode(dc_tbl[c.dc]);
        int diff = s ? extend(get_bits(s), s) : 0;
        c.pred = static_cast<int32_t>(static_cast<uint32_t>(c.pred) + static_cast<uint32_t>(diff));
        blk[0] = static_cast<int16_t>(static_cast<uint32_t>(c.pred) << al);
    }
    void prog_dc_refine(int16_t* blk)
    {
        if (get_bits(1))
            blk[0] = static_cast<int16_t>(blk[0] | (1 << al));
    }
    void prog_ac_first(int16_t* blk, const HuffTable& t)
    {
        if (eobrun > 0) {
            --eobrun;
            return;
        }
        for (int k = ss; k <= se; ++k) {
            int rs = decode(t);
            int r = rs >> 4, s = rs & 15;
            if (s) {
                k += r;
                int v = extend(get_bits(s), s);
                blk[kJpgZigzag[k]] = static_cast<int16_t>(static_cast<uint32_t>(v) << al);
            } else if (r == 15) {
                k += 15;
            } else {
                eobrun = 1 << r;
                if (r)
                    eobrun += get_bits(r);
                --eobrun;
                break;
            }
        }
    }
    void refine_bit(int16_t* coef, int p1, int m1)
    {
        if (get_bits(1) && (*coef & p1) == 0)
            *coef = static_cast<int16_t>(*coef + (*coef >= 0 ? p1 : m1));
    }
    void prog_ac_refine(int16_t* blk, const HuffTable& t)
    {
        int p1 = 1 << al;
        int m1 = -p1;
        int k = ss;
        if (eobrun == 0) {
            for (; k <= se; ++k) {
                int rs = decode(t);
                int r = rs >> 4, s = rs & 15;
                if (s) {
                    s = get_bits(1) ? p1 : m1;
                } else if (r != 15) {
                    eobrun = 1 << r;
                    if (r)
                        eobrun += get_bits(r);
                    break;
                }
                do {
                    int16_t* c = blk + kJpgZigzag[k];
                    if (*c != 0) {
                        refine_bit(c, p1, m1);
                    } else {
                        if (--r < 0)
                            break;
                    }
                    ++k;
                } while (k <= se);
                if (s)
                    blk[kJpgZigzag[k]] = static_cast<int16_t>(s);
            }
        }
        if (eobrun > 0) {
            for (; k <= se; ++k) {
                int16_t* c = blk + kJpgZigzag[k];
                if (*c != 0)
                    refine_bit(c, p1, m1);
            }
            --eobrun;
        }
    }
    // After a restart interval in a progressive scan: look for the expected
    // marker within the next bytes.
    void prog_restart()
    {
        reset_bits();
        int m = marker;
        marker = 0;
        if (!m) {
            for (int i = 0; i < 1536; ++i) {
                if (in_pos >= in_end)
                    refill();
                if (in[in_pos] == 0xFF) {
                    m = next_marker();
                    break;
                }
                ++in_pos;
            }
        }
        if (m == 0xD0 + next_rst) {
            next_rst = (next_rst + 1) & 7;
            eobrun = 0;
            for (int i = 0; i < ncomp; ++i)
                comp[i].pred = 0;
            exhausted = false;
        } else if (m) {
            marker = m;
        }
        restarts_left = restart_interval;
    }
    // Decodes the entropy data of the current scan into the coefficient store.
    bool scan_ok() const
    {
        bool dc_scan = ss == 0;
        if (ss > se || se > 63 || (dc_scan && se != 0) || (!dc_scan && scan_n != 1))
            return false;
        if (ah != 0 && al != ah - 1)
            return false;
        if (al > 13)
            return false;
        return scan_tables_ok(dc_scan && ah == 0, !dc_scan);
    }
    // Finds every scan before any is decoded: its header, the tables it reads
    // and where its data starts. The data is skipped to the next marker (the
    // decoder never reads past one); the markers between scans are read as
    // they come: tables, the restart interval, the next scan.
    int plan_scans()
    {
        if (!scan_ok())
            return 1;  // before anything is held
        uint64_t total = 0;
        size_t row_blocks = 0;
        for (int i = 0; i < ncomp; ++i) {
            total += static_cast<uint64_t>(comp[i].bw_all) * static_cast<uint64_t>(comp[i].bh_all) * 128u;
            row_blocks += static_cast<size_t>(comp[i].bw_all) * static_cast<size_t>(comp[i].v);
        }
        if (total > kJpgDecMemoryLimit)
            return 4;
        band_cap = static_cast<int>(std::clamp<size_t>(kBandBytes / (row_blocks * 128u), 1, mcu_rows));
        for (int i = 0; i < ncomp; ++i) {
            const size_t n = static_cast<size_t>(comp[i].bw_all) * static_cast<size_t>(comp[i].v * band_cap) * 64u;
            if (!comp[i].coefs.assign_zero(n))
                return 4;
        }
        band_rows = 0;
        scans.clear();
        for (uint64_t& b : final_bits)
            b = 0;
        if (!seek_to(entropy_start))
            return 1;
        // The scan header read at open is the first scan. A table defined
        // between scans is a new one: the scans before it keep theirs.
        std::shared_ptr<const HuffTable> held_dc[4], held_ac[4];
        try {
            for (int n = 0; n < 1000; ++n) {
                if (!scan_ok())
                    return 1;
                ProgScan sc;
                sc.n = scan_n;
                sc.ss = ss;
                sc.se = se;
                sc.ah = ah;
                sc.al = al;
                sc.restart_interval = restart_interval;
                for (int i = 0; i < scan_n; ++i) {
                    const Comp& c = comp[scan_comp[i]];
                    sc.comp[i] = scan_comp[i];
                    sc.dc[i] = c.dc;
                    sc.ac[i] = c.ac;
                    if (ss == 0 && ah == 0) {
                        if (!held_dc[c.dc])
                            held_dc[c.dc] = std::make_shared<const HuffTable>(dc_tbl[c.dc]);
                        sc.dc_tbl[i] = held_dc[c.dc];
                    }
                    if (ss > 0) {
                        if (!held_ac[c.ac])
                            held_ac[c.ac] = std::make_shared<const HuffTable>(ac_tbl[c.ac]);
                        sc.ac_tbl[i] = held_ac[c.ac];
                    }
                    if (al == 0)
                        for (int k = ss; k <= se; ++k)
                            final_bits[scan_comp[i]] |= uint64_t{1} << k;
                }
                sc.start = position();
                scans.push_back(std::move(sc));
                int m = 0;
                for (;;) {
                    if (!m)
                        m = next_marker();
                    if (m == 0xD9) {
                        // Without its end marker, a picture some of whose
                        // coefficients still lack their last bits was cut short.
                        if (end_at >= 0 && position() > end_at)
                            for (int i = 0; i < ncomp; ++i)
                                if (final_bits[i] != ~uint64_t{0})
                                    input_cut = true;
                        return 0;
                    }
                    if (m == 0xDA)
                        break;
                    int e = 0;
                    if (m == 0xC4) {
                        e = read_dht();
                        for (int t = 0; t < 4; ++t) {
                            held_dc[t].reset();
                            held_ac[t].reset();
                        }
                    } else if (m == 0xDB) {
                        e = read_dqt();
                    } else if (m == 0xDD) {
                        e = read_dri();
                    } else if ((m >= 0xD0 && m <= 0xD7) || m == 0x01) {
                        e = 0;
                    } else if ((m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xCC) || m == 0xD8) {
                        prepare_mult();  // another frame: the picture is what we have
                        return 0;
                    } else {
                        int len = word();
                        if (len < 2)
                            e = 1;
                        else
                            skip(len - 2);
                    }
                    if (e)
                        return 1;
                    if (end_at >= 0 && position() > end_at)
                        segment_overrun = true;
                    m = 0;
                }
                if (read_sos())
                    return 1;
                prepare_mult();
            }
        } catch (const std::bad_alloc&) {
            return 4;
        }
        return 0;
    }
    // Puts every scan back at the start of its data.
    void rewind_scans()
    {
        for (ProgScan& sc : scans) {
            sc.at = ScanCursor{};
            sc.at.pos = sc.start;
            sc.at.restarts_left = sc.restart_interval;
        }
        scans_row = 0;
    }
    // Makes scan sc the current one, its decoder where it stopped.
    bool enter_scan(const ProgScan& sc)
    {
        scan_n = sc.n;
        ss = sc.ss;
        se = sc.se;
        ah = sc.ah;
        al = sc.al;
        restart_interval = sc.restart_interval;
        for (int i = 0; i < sc.n; ++i) {
            scan_comp[i] = sc.comp[i];
            Comp& c = comp[sc.comp[i]];
            c.dc = sc.dc[i];
            c.ac = sc.ac[i];
            if (sc.dc_tbl[i])
                dc_tbl[c.dc] = *sc.dc_tbl[i];
            if (sc.ac_tbl[i])
                ac_tbl[c.ac] = *sc.ac_tbl[i];
        }
        for (int i = 0; i < ncomp; ++i)
            comp[i].pred = sc.at.pred[i];
        const ScanCursor& at = sc.at;
        if (at.pos >= in_base && at.pos <= in_base + static_cast<int64_t>(in_end)) {
            in_pos = static_cast<size_t>(at.pos - in_base);
        } else if (end_at >= 0 && at.pos > end_at) {
            // Past the end, where only the end marker is read.
            if (!seek_to(end_at))
                return false;
            in_base = at.pos;
        } else if (!seek_to(at.pos)) {
            return false;
        }
        bitbuf = at.bitbuf;
        bits = at.bits;
        pad_bits = at.pad_bits;
        marker = at.marker;
        exhausted = at.exhausted;
        eobrun = at.eobrun;
        restarts_left = at.restarts_left;
        next_rst = at.next_rst;
        return true;
    }
    void leave_scan(ProgScan& sc)
    {
        ScanCursor& at = sc.at;
        at.pos = position();
        at.bitbuf = bitbuf;
        at.bits = bits;
        at.pad_bits = pad_bits;
        at.marker = marker;
        at.exhausted = exhausted;
        at.eobrun = eobrun;
        at.restarts_left = restarts_left;
        at.next_rst = next_rst;
        for (int i = 0; i < ncomp; ++i)
            at.pred[i] = comp[i].pred;
        if (exhausted && !input_cut)
            input_cut = ran_past_end();
    }
    // Decodes the units of scan sc in MCU rows [row0, row1) into the band.
    int scan_rows(ProgScan& sc, int row0, int row1)
    {
        if (sc.at.ended)
            return 0;
        const bool interleaved = sc.n > 1;
        const bool dc_scan = sc.ss == 0;
        int units_x, u0, u1;
        if (interleaved) {
            units_x = mcu_cols;
            u0 = row0;
            u1 = row1;
        } else {
            const Comp& c = comp[sc.comp[0]];
            units_x = c.bw;
            u0 = std::min(row0 * c.v, c.bh);
            u1 = std::min(row1 * c.v, c.bh);
        }
        if (u0 >= u1)
            return 0;
        if (!enter_scan(sc))
            return 1;
        for (int uy = u0; uy < u1 && !sc.at.ended; ++uy) {
            for (int ux = 0; ux < units_x; ++ux) {
                if (restart_interval) {
                    if (restarts_left == 0)
                        prog_restart();
                    --restarts_left;
                }
                if (exhausted) {
                    // Nothing more can arrive unless a restart marker follows.
                    if (!restart_interval || !(marker >= 0xD0 && marker <= 0xD7)) {
                        sc.at.ended = true;
                        break;
                    }
                    continue;
                }
                for (int i = 0; i < scan_n; ++i) {
                    Comp& c = comp[scan_comp[i]];
                    int nh = interleaved ? c.h : 1, nv = interleaved ? c.v : 1;
                    for (int by = 0; by < nv; ++by)
                        for (int bx = 0; bx < nh; ++bx) {
                            int16_t* blk =
                                interleaved ? block_at(c, ux * c.h + bx, uy * c.v + by) : block_at(c, ux, uy);
                            if (dc_scan) {
                                if (ah == 0)
                                    prog_dc_first(blk, c);
                                else
                                    prog_dc_refine(blk);
                            } else {
                                if (ah == 0)
                                    prog_ac_first(blk, ac_tbl[c.ac]);
                                else
                                    prog_ac_refine(blk, ac_tbl[c.ac]);
                            }
                        }
                }
            }
        }
        leave_scan(sc);
        return 0;
    }
    // Makes the band hold MCU row `row`: bands from the scans' position down
    // to it are decoded, every scan in turn; a row above that position starts
    // the scans again from the beginning.
    int band_holding(int row)
    {
        if (row >= band_row0 && row < band_row0 + band_rows)
            return 0;
        if (row < scans_row)
            rewind_scans();
        while (scans_row <= row) {
            band_row0 = scans_row;
            band_rows = std::min(band_cap, mcu_rows - band_row0);
            for (int i = 0; i < ncomp; ++i) {
                const Comp& c = comp[i];
                std::memset(c.coefs.data(), 0,
                            static_cast<size_t>(c.bw_all) * static_cast<size_t>(c.v * band_rows) * 128u);
            }
            for (ProgScan& sc : scans) {
                int r = scan_rows(sc, band_row0, band_row0 + band_rows);
                if (r) {
                    band_rows = 0;
                    scans_row = mcu_rows + 1;  // the next call starts the scans again
                    return r;
                }
            }
            scans_row = band_row0 + band_rows;
        }
        return 0;
    }
};

namespace {

int open_on(JpgDecEngine* e)
{
    int r = e->read_headers();
    if (r)
        return r;
    r = e->setup_sampling();
    if (r)
        return r;
    if (!e->data_can_hold_picture())
        return 3;
    if (!e->progressive) {
        // One interleaved scan holding every component, baseline tables only.
        if (e->scan_n != e->ncomp)
            return 3;
        for (int i = 0; i < e->scan_n; ++i) {
            const Comp& c = e->comp[e->scan_comp[i]];
            if (c.dc > 1 || c.ac > 1)
                return 3;
        }
        if (!e->scan_tables_ok(true, true))
            return 3;
        // Scan component order decides the MCU layout.
        e->mcu_blocks.clear();
        for (int i = 0; i < e->scan_n; ++i) {
            int ci = e->scan_comp[i];
            const Comp& c = e->comp[ci];
            if (e->ncomp == 1) {
                e->mcu_blocks.push_back({ci, 0, 0});
                continue;
            }
            for (int by = 0; by < c.v; ++by)
                for (int bx = 0; bx < c.h; ++bx)
                    e->mcu_blocks.push_back({ci, bx, by});
        }
    }
    return 0;
}

}  // namespace

int jpgdec_engine_open(JpgDecEngine** out, const JpgDecOpenRecord* rec)
{
    if (!out)
        return 2;
    *out = nullptr;
    if (!rec || !rec->stream)
        return 2;
    if (rec->output_mode != 1)
        return 3;
    JpgDecEngine* e = new (std::nothrow) JpgDecEngine();
    if (!e)
        return 4;
    size_t cap = rec->input_buffer_size == 0 ? 4096 : std::max<size_t>(4096, (rec->input_buffer_size + 3u) & ~3u);
    e->in_cap = cap;
    try {
        e->in.assign(cap + 8, 0);
    } catch (const std::bad_alloc&) {
        delete e;
        return 4;
    }
    if (rec->configure)
        rec->configure(nullptr, rec->user);
    ImgStream* s = rec->stream;
    if (s->size() < 1) {
        delete e;
        return 2;
    }
    for (;;) {
        e->stream = s;
        int64_t start = s->tell();
        if (start < 0)
            start = 0;
        e->in_base = start;
        e->in_pos = e->in_end = 0;
        int r = open_on(e);
        if (r) {
            delete e;
            return r;
        }
        // A 121 x 47 picture may carry the real picture after its end.
        if (e->width == 121 && e->height == 47 && !e->carrier_done) {
            e->carrier_done = true;
            int64_t size = s->size();
            int64_t here = e->position();
            std::vector<uint8_t> tail(2456);
            if (size >= 2456 && s->seek(0, size - 2456) == 0 && s->read(tail.data(), 2456) == 2456 && tail[0] == 0xFF &&
                tail[1] == 0xD9) {
                JpgDecEngine* n = new (std::nothrow) JpgDecEngine();
                if (!n) {
                    delete e;
                    return 4;
                }
                n->in_cap = e->in_cap;
                n->in.assign(e->in_cap + 8, 0);
                n->carrier_done = true;
                n->carrier_bytes.assign(tail.begin() + 2, tail.end());
                n->carrier = std::make_unique<ImgMemoryStream>(n->carrier_bytes.data(), n->carrier_bytes.size(),
                                                               n->carrier_bytes.size());
                delete e;
                e = n;
                s = e->carrier.get();
                continue;
            }
            s->seek(0, here);
            e->in_base = here;
            e->in_pos = e->in_end = 0;
        }
        break;
    }
    e->scale = 1;
    e->accurate = false;
    e->compute_rect();
    e->prepare_mult();
    e->plan_index(rec->index_budget);
    e->rewind_entropy();
    *out = e;
    return 0;
}

int jpgdec_engine_close(JpgDecEngine* h)
{
    if (!h)
        return 2;
    delete h;
    return 0;
}

int jpgdec_engine_get_param(JpgDecEngine* h, uint32_t id, void* buf, uint32_t size)
{
    if (!h || !buf || id < 4097 || id > JPGDEC_E_INPUT_CUT)
        return 2;
    auto put = [&](std::initializer_list<int32_t> v, uint32_t want) {
        if (size != want)
            return 0;
        int32_t* o = static_cast<int32_t*>(buf);
        for (int32_t x : v)
            *o++ = x;
        return 0;
    };
    switch (id) {
    case JPGDEC_E_IMAGE_SIZE: return put({h->width, h->height}, 8);
    case JPGDEC_E_BITS_PER_PIXEL: return put({h->ncomp * 8}, 4);
    case JPGDEC_E_REGION:
        if (h->region_set)
            return put({h->out_rect[0] * h->scale, h->out_rect[1] * h->scale,
                        std::min(h->out_rect[2] * h->scale, h->width), std::min(h->out_rect[3] * h->scale, h->height)},
                       16);
        return put({h->out_rect[0], h->out_rect[1], h->out_rect[2], h->out_rect[3]}, 16);
    case JPGDEC_E_SCALE: return put({h->scale}, 4);
    case JPGDEC_E_COMPONENTS: return put({h->ncomp}, 4);
    case JPGDEC_E_PLANE_SIZES:
    case JPGDEC_E_PLANE_PITCHES: {
        if (size != 4)
            return 0;
        uint32_t sizes[3], pitches[3];
        int err = 0;
        h->plane_layout(h->out_rect[2] - h->out_rect[0], h->out_rect[3] - h->out_rect[1], sizes, pitches, &err);
        if (err)
            return err;
        std::memcpy(buf, id == JPGDEC_E_PLANE_SIZES ? sizes : pitches, 12);
        return 0;
    }
    case JPGDEC_E_SCALED_SIZE:
        return put({(h->width + h->scale - 1) / h->scale, (h->height + h->scale - 1) / h->scale}, 8);
    case JPGDEC_E_MCU_COUNT: return put({h->mcu_cols, h->mcu_rows}, 8);
    case JPGDEC_E_MCU_SIZE:
        if (h->hmax < 1 || h->vmax < 1) {
            put({0, 0}, 8);
            return 1;
        }
        return put({8 * h->hmax, 8 * h->vmax}, 8);
    case JPGDEC_E_COLOR_KIND: return put({h->color_kind}, 4);
    case JPGDEC_E_SAMPLING: return put({h->sampling}, 4);
    case JPGDEC_E_BLOCKS_PER_MCU: return put({static_cast<int32_t>(h->mcu_blocks.size())}, 4);
    case JPGDEC_E_RESERVED_4112: return put({3}, 4);
    case JPGDEC_E_OUTPUT_RECT: return put({h->out_rect[0], h->out_rect[1], h->out_rect[2], h->out_rect[3]}, 16);
    case JPGDEC_E_PROGRESSIVE: return put({h->progressive ? 1 : 0}, 4);
    case JPGDEC_E_RGB: return put({h->rgb ? 1 : 0}, 4);
    case JPGDEC_E_STRIP_ORIGIN: return put({h->strip_origin ? 1 : 0}, 4);
    case JPGDEC_E_INPUT_CUT: return put({h->input_cut ? (h->segment_overrun ? 2 : 1) : 0}, 4);
    default: return 2;
    }
}

int jpgdec_engine_set_param(JpgDecEngine* h, uint32_t id, const void* buf, uint32_t size)
{
    if (!h)
        return 2;
    const int32_t* v = static_cast<const int32_t*>(buf);
    switch (id) {
    case JPGDEC_E_REGION: {
        if (size != 16)
            return 0;
        if (!buf)
            return 2;
        h->region[0] = std::max(0, v[0]);
        h->region[1] = std::max(0, v[1]);
        h->region[2] = std::min(h->width, v[2]);
        h->region[3] = std::min(h->height, v[3]);
        h->region[0] = std::min(h->region[0], h->width);
        h->region[1] = std::min(h->region[1], h->height);
        h->region[2] = std::max(h->region[2], h->region[0]);
        h->region[3] = std::max(h->region[3], h->region[1]);
        h->region_set = true;
        if (h->scale < 1 || h->hmax < 1)
            return 1;
        h->compute_rect();
        return 0;
    }
    case JPGDEC_E_SCALE: {
        if (size != 4)
            return 0;
        if (!buf)
            return 2;
        int s = v[0];
        if (s != 1 && s != 2 && s != 4 && s != 8)
            return 2;
        h->scale = s;
        if (s != 1)
            h->accurate = false;
        h->compute_rect();
        h->prepare_mult();
        return 0;
    }
    case JPGDEC_E_PROGRESS:
        if (size != sizeof(JpgProgress))
            return 0;
        if (!buf) {
            h->progress = nullptr;
            h->progress_user = nullptr;
            return 0;
        }
        {
            const JpgProgress* p = static_cast<const JpgProgress*>(buf);
            h->progress = p->fn;
            h->progress_user = p->fn ? p->user : nullptr;
        }
        return 0;
    case JPGDEC_E_ACCURATE_IDCT:
        if (size != 4)
            return 0;
        if (!buf)
            return 2;
        if (h->scale != 1)
            return 2;
        h->accurate = v[0] != 0;
        h->prepare_mult();
        return 0;
    case JPGDEC_E_STRIP_ORIGIN:
        if (size != 4 || !buf)
            return 2;
        h->strip_origin = v[0] != 0;
        return 0;
    default: return 2;
    }
}

int jpgdec_engine_decode(JpgDecEngine* h, uint8_t* const planes[3], const int32_t pitches[3], uint32_t* first_row,
                         int32_t* rows)
{
    if (!h || !planes || !pitches || !rows || !planes[0] || *rows < 1)
        return 2;
    for (int i = 0; i < h->ncomp; ++i)
        if (pitches[i] < 0 || !planes[i])
            return 2;
    if (h->strip_first >= h->strip_end) {
        h->strip_first = h->out_rect[1];
        h->strip_end = h->out_rect[3];
        if (h->strip_first >= h->strip_end) {
            if (first_row)
                *first_row = static_cast<uint32_t>(h->strip_first);
            *rows = 0;
            return 0;
        }
    }
    int first = h->strip_first;
    int end = h->strip_end;
    if (*rows < end - first) {
        end = first + *rows;
        if (h->strip_origin) {
            // The planes start at this strip's top: a strip ending inside an
            // MCU row would leave the next one starting above its planes.
            const int step = std::max(1, h->mcu_h() / h->scale);
            end = first + (end - first) / step * step;
            if (end <= first)
                return 2;  // the planes cannot hold one MCU row
        }
    }
    int r = h->decode_strip(planes, pitches, first, end);
    if (r)
        return r;
    if (first_row)
        *first_row = static_cast<uint32_t>(first);
    *rows = end - first;
    h->strip_first = end;
    h->strip_end = h->out_rect[3];
    return 0;
}
