/*
 * Builds test AAC streams by parsing ADTS frames, inserting or replacing bits in the raw data
 * blocks and writing new headers with matching lengths. sbr_graft and element_inject each pass a
 * callback to rewrite_frames, which finds the bit positions with the AAC core and splices in what
 * the callback returns. The SBR payloads are either one fixed pattern or a varied one whose state
 * and random generator carry over from frame to frame, so frames must be produced in order.
 * adts_repack works afterwards on whole frames, joining several blocks under one header and adding
 * check words. The CRC routines work bit by bit on the same one-int-per-bit lists.
 */
#include "sbr_writer.h"

#include <algorithm>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "media/audio/aac/aac_core.h"
#include "media/audio/aac/aac_sbr.h"
#include "media/audio/aac/aac_tables.h"
#include "testsupport.h"

namespace aactest {

namespace {

// A bit string with one int (0 or 1) per element, so that positions found by the parser index it
// directly and bits can be flipped, cut or joined without shifting.
struct Bits {
    std::vector<int> v;
    void put(uint32_t x, int n)
    {
        // Most significant bit first: put(5, 4) appends 0, 1, 0, 1. Bits of x above the lowest n
        // are dropped, and n = 0 appends nothing.
        for (int i = n - 1; i >= 0; --i)
            v.push_back((x >> i) & 1);
    }
    // A code of length 0, which book_code returns for a missing value, appends nothing, so a
    // caller that may leave the alphabet has to test the length first, as sbr_code does.
    void put(const aac::HuffCode& c) { put(c.code, c.length); }
    void append(const Bits& o) { v.insert(v.end(), o.v.begin(), o.v.end()); }
};

// The codeword of `value` in a book file of the standard's tables (columns:
// index value length codeword); {0, 0} when the book has no such value. The
// writer codes from these files, never from the decoder's own books, so that a
// wrong codeword in the decoder cannot be mirrored here.
aac::HuffCode book_code(const std::string& rel, int value)
{
    // Parsed books are kept for the life of the process, keyed by relative path, so each file is
    // read at its first use only.
    static std::map<std::string, std::map<int, aac::HuffCode>> books;
    auto it = books.find(rel);
    if (it == books.end()) {
        std::map<int, aac::HuffCode> book;
        // A file that does not open yields no lines; the empty book is cached all the same, and
        // each lookup in it gives {0, 0}.
        std::ifstream f(qvtest::tables(rel));
        std::string line;
        while (std::getline(f, line)) {
            if (line.empty() || line[0] == '#')
                continue;
            std::istringstream is(line);
            int idx, val, len;
            std::string cw;
            // The codeword column is text in binary digits, so "0110" becomes 6. Its leading zeros
            // survive only through the separate length column, here 4.
            if (is >> idx >> val >> len >> cw)
                book[val] = {static_cast<uint32_t>(std::stoul(cw, nullptr, 2)), static_cast<uint8_t>(len)};
        }
        it = books.emplace(rel, std::move(book)).first;
    }
    auto code = it->second.find(value);
    return code == it->second.end() ? aac::HuffCode{0, 0} : code->second;
}

aac::HuffCode ps_code(const std::string& file, int value) { return book_code("ps/" + file, value); }

// SBR books in the decoder's numbering: t_env_1_5, f_env_1_5, t_env_bal_1_5,
// f_env_bal_1_5, t_env_3_0, f_env_3_0, t_env_bal_3_0, f_env_bal_3_0, t_noise_3_0,
// t_noise_bal_3_0.
aac::HuffCode sbr_book_code(int book, int value)
{
    // The order is relied on by put_env and put_noise, which compute book numbers: among the
    // envelope books an even number is a time book and the next odd one its frequency book,
    // balance adds 2, and 3 dB steps add 4 to the 1.5 dB numbers.
    static const char* const kFiles[10] = {
        "t_env_1_5db", "f_env_1_5db",     "t_env_bal_1_5db", "f_env_bal_1_5db", "t_env_3_0db",
        "f_env_3_0db", "t_env_bal_3_0db", "f_env_bal_3_0db", "t_noise_3_0db",   "t_noise_bal_3_0db",
    };
    return book_code(std::string("sbr/sbr_huffman_") + kFiles[book] + ".txt", value);
}

// The simplest grid the fixed payload can use. It has to agree with envelope_and_noise, which
// writes one envelope of n_high values and one noise floor.
void channel_data(Bits& b, const aac::SbrFreqTables& t)
{
    // FIXFIX, one envelope, high resolution; frequency-direction deltas of 0
    b.put(0, 2);
    // The field holds the base-2 logarithm of the envelope count, so 0 stands for one envelope;
    // put_grid writes 1 for two and 2 for four.
    b.put(0, 2);
    b.put(1, 1);
    (void)t;
}

// Writes a flat envelope followed by a flat noise floor: the first band carries the absolute value
// and each later band repeats it through a zero delta. sbr_payload cuts the result between the two
// parts for pairs, so their order and lengths matter there.
void envelope_and_noise(Bits& b, const aac::SbrFreqTables& t, const SbrWriterOptions& o)
{
    // one FIXFIX envelope: 1.5 dB books, a 7-bit start value
    b.put(static_cast<uint32_t>(o.env_value), 7);
    for (int k = 1; k < t.n_high; ++k)
        b.put(sbr_book_code(1, 0));  // f_env_1_5dB, delta 0
    // Noise has no frequency book of its own here; its deltas along frequency use the 3 dB
    // envelope book, as in put_noise.
    b.put(static_cast<uint32_t>(o.noise_value), 5);
    for (int k = 1; k < t.n_q; ++k)
        b.put(sbr_book_code(5, 0));  // f_env_3_0dB, delta 0
}

// Writes one parametric stereo frame with a single envelope. The band counts follow from the
// options even when no header is sent, so a frame without a header depends on an earlier one
// having carried the same modes.
void ps_bits(Bits& b, bool header, const SbrWriterOptions& o)
{
    // Modes 3 to 5 repeat the band counts of 0 to 2 with the fine IID quantizer: mode 4 gives 20
    // bands and the fine book.
    const bool fine = o.ps_iid_mode >= 3;
    static const int kBands[3] = {10, 20, 34};
    const int iid_bands = kBands[o.ps_iid_mode % 3];
    const int icc_bands = kBands[o.ps_icc_mode % 3];
    b.put(header ? 1 : 0, 1);
    if (header) {
        b.put(1, 1);  // enable_iid
        b.put(static_cast<uint32_t>(o.ps_iid_mode), 3);
        b.put(1, 1);  // enable_icc
        b.put(static_cast<uint32_t>(o.ps_icc_mode), 3);
        b.put(0, 1);  // enable_ext
    }
    b.put(0, 1);  // frame_class FIX
    b.put(1, 2);  // one envelope
    // A short list is repeated over the bands and an empty one means 0 everywhere. The list {3,
    // -2} gives 3, -2, 3, -2 and so on, coded below as the deltas 3, -5, 5, -5.
    auto value = [](const std::vector<int>& v, int k) { return v.empty() ? 0 : v[k % v.size()]; };
    b.put(0, 1);  // iid in frequency direction
    // prev starts at 0, so the first band is coded as its own value. Values within -7..7 keep the
    // deltas within -14..14.
    for (int k = 0, prev = 0; k < iid_bands; ++k) {
        const int v = value(o.ps_iid, k);
        b.put(ps_code(fine ? "ps_huffman_iid_fine_df.txt" : "ps_huffman_iid_df.txt", v - prev));
        prev = v;
    }
    b.put(0, 1);  // icc in frequency direction
    for (int k = 0, prev = 0; k < icc_bands; ++k) {
        const int v = value(o.ps_icc, k);
        b.put(ps_code("ps_huffman_icc_df.txt", v - prev));
        prev = v;
    }
}

// The fixed payload used when the rich option is off. The fields must come in exactly this order,
// because a decoder finds each one only by having read those before it. The result is not padded
// to whole bytes; sbr_graft does that once it knows whether a CRC is added.
Bits sbr_payload(bool header, bool cpe, const aac::SbrFreqTables& t, const SbrWriterOptions& o, bool ps)
{
    Bits b;
    b.put(header ? 1 : 0, 1);
    if (header) {
        b.put(0, 1);  // amp_res (FIXFIX single envelopes use 1.5 dB anyway)
        // These three values also go into the header from which sbr_graft computes t. If the two
        // differed, the decoder would expect other band counts than the ones written.
        b.put(static_cast<uint32_t>(o.start_freq), 4);
        b.put(static_cast<uint32_t>(o.stop_freq), 4);
        b.put(static_cast<uint32_t>(o.xover_band), 3);
        b.put(0, 2);
        // With both extra parts left out the decoder stays on its defaults, which is why sbr_graft
        // overrides those header fields only for rich frames.
        b.put(0, 1);  // no extra 1: freq_scale 2, alter 1, noise_bands 2
        b.put(0, 1);  // no extra 2
    }
    if (!cpe) {
        b.put(0, 1);  // bs_data_extra
        channel_data(b, t);
        b.put(0, 1);  // dtdf envelope: frequency
        b.put(0, 1);  // dtdf noise: frequency
        // One 2-bit inverse filtering mode per noise band, all 0.
        for (int k = 0; k < t.n_q; ++k)
            b.put(0, 2);
        envelope_and_noise(b, t, o);
        b.put(0, 1);  // no sinusoids
        if (ps) {
            // This hides the bool parameter of the same name for the rest of the block.
            Bits ps;
            ps.put(2, 2);  // extension id: parametric stereo
            ps_bits(ps, header, o);
            // The size is in bytes, rounded up, and counts the 2-bit extension id: 50 bits give 57
            // / 8 = 7 bytes, leaving 6 bits of padding.
            const int size = static_cast<int>((ps.v.size() + 7) / 8);
            b.put(1, 1);
            // 15 in the 4-bit field is the escape to a further byte holding the rest: a size of 20
            // is written as 15 and then 5.
            if (size >= 15) {
                b.put(15, 4);
                b.put(static_cast<uint32_t>(size - 15), 8);
            } else {
                b.put(static_cast<uint32_t>(size), 4);
            }
            b.append(ps);
            // The zeros pushed to ps only advance the count; those put into b are the ones that
            // reach the stream.
            while (ps.v.size() < static_cast<size_t>(size) * 8) {
                ps.v.push_back(0);
                b.put(0, 1);
            }
        } else {
            b.put(0, 1);
        }
    } else {
        b.put(0, 1);  // bs_data_extra
        b.put(0, 1);  // no coupling
        channel_data(b, t);
        channel_data(b, t);
        b.put(0, 2);  // dtdf of both channels
        b.put(0, 2);
        for (int k = 0; k < 2 * t.n_q; ++k)
            b.put(0, 2);
        // not coupled: envelope 0, envelope 1, noise 0, noise 1
        Bits e0, e1;
        // Each call gives an envelope directly followed by its noise floor, but an uncoupled pair
        // needs both envelopes before both noise floors, so the two strings are cut and
        // interleaved.
        envelope_and_noise(e0, t, o);
        envelope_and_noise(e1, t, o);
        // Length of the envelope part: the 7-bit start value plus one delta-0 codeword for each
        // band after the first. It must change together with envelope_and_noise, or the cut falls
        // inside a codeword.
        const size_t env_len = 7 + static_cast<size_t>(t.n_high - 1) * sbr_book_code(1, 0).length;
        b.v.insert(b.v.end(), e0.v.begin(), e0.v.begin() + static_cast<long>(env_len));
        b.v.insert(b.v.end(), e1.v.begin(), e1.v.begin() + static_cast<long>(env_len));
        b.v.insert(b.v.end(), e0.v.begin() + static_cast<long>(env_len), e0.v.end());
        b.v.insert(b.v.end(), e1.v.begin() + static_cast<long>(env_len), e1.v.end());
        // One flag for each channel, both 0.
        b.put(0, 2);  // no sinusoids
        b.put(0, 1);  // no extended data
    }
    return b;
}

// ---- varied frames

struct ChanState {
    // 16 means the previous frame ended exactly on the frame boundary; a larger value runs up to 3
    // slots into the next frame. make_grid starts the next grid from it.
    int last_end = 16;          // t_E[L_E] of the previous frame
    // -1 matches no resolution, so the very first envelope of a channel cannot be coded against a
    // previous one.
    int prev_res = -1;          // resolution of the last envelope
    std::vector<int> prev_env;  // its values at that resolution
    std::vector<int> prev_noise;
};

// Time layout of one channel's frame. cls is 0 for a fixed grid and 3 for variable borders at both
// ends. Envelope i runs from t[i] to t[i + 1], so le + 1 borders are in use, and res[i] is 1 for
// high resolution. ptr and ptr_bits are written for class 3 only; nq is the number of noise
// floors.
struct Grid {
    int cls, le;
    int t[6];
    int res[5];
    int ptr, ptr_bits;
    int nq;
};

// Smallest n with 2^n >= le + 1, enough for a pointer from 0 to le. For le = 3 it counts 1, 2, 4
// and returns 2.
int bits_for(int le)
{
    int n = 0;
    while ((1 << n) < le + 1)
        ++n;
    return n;
}

// `misjoin`: a VARVAR grid whose first border is not where the previous frame
// ended (two slots later, or two earlier when the previous frame ran over).
Grid make_grid(const ChanState& st, std::mt19937& rng, int limits, bool misjoin = false)
{
    Grid g{};
    // A fixed grid starts at slot 0, so it fits only behind a frame that ended at 16. Bit 2 of
    // limits forces it wherever it fits, and the random draw is then skipped, which changes the
    // rest of the random sequence as well.
    if (!misjoin && st.last_end == 16 && ((limits & 2) || rng() % 2 == 0)) {
        g.cls = 0;
        g.le = rng() % 2 ? 2 : 4;
        // One resolution is drawn for the whole frame because put_grid sends a single resolution
        // bit for this class.
        const int r = static_cast<int>(rng() % 2);
        // Evenly spaced borders: 0, 8, 16 for two envelopes and 0, 4, 8, 12, 16 for four.
        for (int i = 0; i <= g.le; ++i)
            g.t[i] = 16 * i / g.le;
        for (int i = 0; i < g.le; ++i)
            g.res[i] = r;
        g.ptr = 0;
    } else {
        g.cls = 3;
        g.le = 3;
        const int var1 = static_cast<int>(rng() % 4);
        // Picks up where the previous frame stopped: an end at 18 gives a start at 2. As var1 is
        // at most 3, the start stays in 0..3 and fits the 2-bit field in put_grid.
        g.t[0] = st.last_end - 16;
        // Shifting 2 and 3 down and 0 and 1 up keeps the wrong start in 0..3 too, so it can still
        // be coded.
        if (misjoin)
            g.t[0] = g.t[0] >= 2 ? g.t[0] - 2 : g.t[0] + 2;
        // The outer envelopes are 4 slots long and the middle one takes the rest. With a start of
        // 2 and var1 = 1 the borders are 2, 6, 13, 17. t[1] is at most 7 and t[2] at least 12, so
        // the borders always rise.
        g.t[1] = g.t[0] + 4;
        g.t[3] = 16 + var1;
        g.t[2] = g.t[3] - 4;
        for (int i = 0; i < 3; ++i)
            g.res[i] = static_cast<int>(rng() % 2);
        g.ptr_bits = bits_for(3);
        // Bit 8 of limits holds the pointer at 0; otherwise it is 2 in about one frame in three.
        g.ptr = (limits & 8) == 0 && rng() % 3 == 0 ? 2 : 0;
    }
    g.nq = g.le > 1 ? 2 : 1;
    return g;
}

// Writes a grid from make_grid and handles just the shapes made there: class 0 with 2 or 4
// envelopes, and class 3 with exactly three.
void put_grid(Bits& b, const Grid& g)
{
    b.put(static_cast<uint32_t>(g.cls), 2);
    if (g.cls == 0) {
        b.put(g.le == 2 ? 1 : 2, 2);
        b.put(static_cast<uint32_t>(g.res[0]), 1);
        return;
    }
    b.put(static_cast<uint32_t>(g.t[0]), 2);       // var0
    b.put(static_cast<uint32_t>(g.t[3] - 16), 2);  // var1
    // The counts and the 4-slot distances are constants that mirror t[1] and t[2] in make_grid. A
    // change to the spacing there must be made here too, or the sent borders differ from the
    // planned ones.
    b.put(1, 2);                                   // one relative border from each side
    b.put(1, 2);
    b.put(1, 2);  // 2 * 1 + 2 = 4 slots
    b.put(1, 2);
    b.put(static_cast<uint32_t>(g.ptr), g.ptr_bits);
    for (int i = 0; i < g.le; ++i)
        b.put(static_cast<uint32_t>(g.res[i]), 1);
}

// Codeword of `delta` in SBR book `book`; false when outside its alphabet.
bool sbr_code(Bits& b, int book, int delta)
{
    const aac::HuffCode c = sbr_book_code(book, delta);
    // Nothing has been appended at this point, so a false return leaves b as it was.
    if (c.length == 0)
        return false;
    b.put(c);
    return true;
}

// All that one channel sends in a frame, settled before any bit is written, because the stream
// interleaves the parts of both channels. env[e] has n_high or n_low values depending on g.res[e].
// dt_env and dt_noise are 1 where the values are coded as differences in time.
struct ChanPlan {
    Grid g;
    int dt_env[5], dt_noise[2];
    int invf[5];
    std::vector<std::vector<int>> env;    // values per envelope
    std::vector<std::vector<int>> noise;  // per noise floor
    int harmonic;
    std::vector<int> harm;
};

// Values for one channel's frame. `bal`: the balance channel of a coupled pair.
ChanPlan plan_channel(ChanState& st, const Grid& g, const aac::SbrFreqTables& t, bool reset, bool bal, int frame,
                      int ch, const SbrWriterOptions& o, std::mt19937& rng, bool first_in_frequency = false,
                      bool coupling_changed = false)
{
    // Besides filling the plan this moves st on to the end of the frame. A caller that still needs
    // the previous frame's values for put_env and put_noise has to copy them beforehand.
    ChanPlan p;
    p.g = g;
    // Upper bounds for the values in 3 dB steps; the balance channel is centred on 6, in the
    // middle of 0..12.
    const int top = bal ? 12 : 35;
    for (int e = 0; e < g.le; ++e) {
        const int res = g.res[e];
        const int n = res ? t.n_high : t.n_low;
        std::vector<int> v(n);
        for (int k = 0; k < n; ++k) {
            // A repeatable pattern that moves with band, frame and envelope, wobbling by -3..3
            // and, outside balance, falling by one step every three bands. For k = 2, frame = 1, e
            // = 1 and channel 0, 13 % 7 - 3 = 3, so the value is 14 + 3 - 0 = 17.
            const int base = bal ? 6 : 14 + 3 * ch;
            const int wobble = static_cast<int>((k * 3 + frame * 2 + e * 5) % 7) - 3;
            v[k] = std::clamp(base + wobble - (bal ? 0 : k / 3), 0, top);
        }
        // Time deltas pair the bands one to one, so the preceding envelope must have the same
        // resolution. For the first envelope it must also lie in a frame that joins up with this
        // one, with no header reset and no forced frequency coding. Later envelopes refer to the
        // one just planned in this frame.
        const bool same = st.prev_res == res && !(reset && e == 0) && !(e == 0 && g.t[0] != st.last_end - 16) &&
                          !(e == 0 && first_in_frequency);
        p.dt_env[e] = same && (o.limits & 4) == 0 && rng() % 2 ? 1 : 0;
        // Pulls the values to within 3 steps of the preceding envelope, which keeps the time
        // deltas small: with 10 before, a planned 15 becomes 13.
        if (p.dt_env[e])
            for (int k = 0; k < n; ++k)
                v[k] = std::clamp(v[k], st.prev_env[k] - 3, st.prev_env[k] + 3);
        p.env.push_back(v);
        st.prev_res = res;
        st.prev_env = v;
    }
    for (int q = 0; q < g.nq; ++q) {
        std::vector<int> v(t.n_q);
        // The pattern adds -2..2 to the centre, then clamps to the range for the channel's form.
        for (int k = 0; k < t.n_q; ++k) {
            const int c = bal ? 6 : o.noise_level;
            v[k] = std::clamp(c + static_cast<int>((k + frame + q) % 5) - 2, 0, bal ? 12 : 30);
        }
        // the noise floors refer to their own form (not taken over on a change of coupling)
        const bool can_dt =
            !(reset && q == 0) && !(coupling_changed && q == 0) && static_cast<int>(st.prev_noise.size()) == t.n_q;
        // Bit 4 of limits turns time coding off for envelopes and noise alike. In the first frame
        // prev_noise is empty, so its size cannot equal n_q and the first floor is coded in
        // frequency.
        p.dt_noise[q] = can_dt && (o.limits & 4) == 0 && rng() % 2 ? 1 : 0;
        p.noise.push_back(v);
        st.prev_noise = v;
    }
    // Bit 1 of limits sets all the inverse filtering modes to 0, without drawing random numbers
    // for them.
    for (int k = 0; k < t.n_q; ++k)
        p.invf[k] = (o.limits & 1) ? 0 : static_cast<int>(rng() % 4);
    // Sinusoids appear in frames 1, 4, 7 and so on, and not in the balance channel. The band
    // pattern is filled in regardless, and put_harmonics sends it only when the flag is 1.
    p.harmonic = o.sinusoids && !bal && frame % 3 == 1 ? 1 : 0;
    for (int k = 0; k < t.n_high; ++k)
        p.harm.push_back((k + frame) % 5 == 0 ? 1 : 0);
    // Set after the envelope loop, since the join test for the first envelope still needs the
    // previous frame's end.
    st.last_end = g.t[g.le];
    return p;
}

// Codes the planned envelopes in order. prev_first holds the values the first envelope refers to
// if it is coded in time; it must be the state before plan_channel ran. Returns false at the first
// delta without a codeword, with b partly written.
bool put_env(Bits& b, const ChanPlan& p, const std::vector<int>& prev_first, bool bal, int amp_res = 1)
{
    std::vector<int> prev = prev_first;
    // the values are planned in 3 dB steps; 1.5 dB steps double them
    const int m = amp_res ? 1 : 2, books = amp_res ? 4 : 0;
    for (size_t e = 0; e < p.env.size(); ++e) {
        const auto& v = p.env[e];
        if (p.dt_env[e]) {
            for (size_t k = 0; k < v.size(); ++k)
                if (!sbr_code(b, books + (bal ? 2 : 0), m * (v[k] - prev[k])))
                    return false;
        } else {
            // The start value takes 6 bits, or 5 for balance, and one more at 1.5 dB because the
            // values are doubled: 17 with amp_res 0 goes out as 34 in 7 bits.
            b.put(static_cast<uint32_t>(m * v[0]), (bal ? 5 : 6) + 1 - amp_res);
            for (size_t k = 1; k < v.size(); ++k)
                if (!sbr_code(b, books + (bal ? 3 : 1), m * (v[k] - v[k - 1])))
                    return false;
        }
        // The next envelope's time deltas count from this one. plan_channel allows them only at
        // equal resolution, so prev and v then have the same size.
        prev = v;
    }
    return true;
}

// Works like put_env, but the noise values have one step size, so amp_res plays no part and
// nothing is doubled.
bool put_noise(Bits& b, const ChanPlan& p, const std::vector<int>& prev_first, bool bal)
{
    std::vector<int> prev = prev_first;
    for (size_t q = 0; q < p.noise.size(); ++q) {
        const auto& v = p.noise[q];
        // Books 8 and 9 are the noise books for time deltas; the frequency deltas further down
        // borrow the 3 dB envelope books 5 and 7.
        if (p.dt_noise[q]) {
            for (size_t k = 0; k < v.size(); ++k)
                if (!sbr_code(b, bal ? 9 : 8, v[k] - prev[k]))
                    return false;
        } else {
            b.put(static_cast<uint32_t>(v[0]), 5);
            for (size_t k = 1; k < v.size(); ++k)
                if (!sbr_code(b, bal ? 7 : 5, v[k] - v[k - 1]))
                    return false;
        }
        prev = v;
    }
    return true;
}

// A flag, followed by one bit per high-resolution band only when it is 1.
void put_harmonics(Bits& b, const ChanPlan& p)
{
    b.put(static_cast<uint32_t>(p.harmonic), 1);
    if (p.harmonic)
        for (int h : p.harm)
            b.put(static_cast<uint32_t>(h), 1);
}

// Carried through the whole stream. Both channels draw from the same generator, so the order of
// the make_grid and plan_channel calls is part of what a given seed produces.
struct RichState {
    ChanState ch[2];
    std::mt19937 rng;
    bool coupled = false;  // the last pair was coupled
};

// One varied payload; empty bits when a value fell outside a book (never with the values above).
Bits rich_payload(RichState& rs, bool header, bool cpe, const aac::SbrFreqTables& t, const SbrWriterOptions& o,
                  int frame, bool* ok)
{
    // Works in two stages: first the grids and values of both channels are planned, which consumes
    // the random numbers and updates rs, then the bits are written in stream order from the plans.
    Bits b;
    *ok = true;
    b.put(header ? 1 : 0, 1);
    if (header) {
        b.put(static_cast<uint32_t>(o.amp_res), 1);
        b.put(static_cast<uint32_t>(o.start_freq), 4);
        b.put(static_cast<uint32_t>(o.stop_freq), 4);
        b.put(static_cast<uint32_t>(o.xover_band), 3);
        b.put(0, 2);
        // Both extra header parts are sent here, so the scale, noise band and limiter settings
        // below come from the options and not from the decoder's defaults.
        b.put(1, 1);
        b.put(1, 1);
        b.put(static_cast<uint32_t>(o.freq_scale), 2);
        b.put(static_cast<uint32_t>(o.alter_scale), 1);
        b.put(static_cast<uint32_t>(o.noise_bands), 2);
        b.put(static_cast<uint32_t>(o.limiter_bands), 2);
        b.put(static_cast<uint32_t>(o.limiter_gains), 2);
        b.put(static_cast<uint32_t>(o.interpol_freq), 1);
        b.put(static_cast<uint32_t>(o.smoothing_mode), 1);
    }
    const int nch = cpe ? 2 : 1;
    std::vector<int> prev_env[2], prev_noise[2];
    int prev_res[2];
    // plan_channel overwrites the channel state, but the first time deltas of this frame count
    // from these older values, so they are saved now.
    for (int c = 0; c < nch; ++c) {
        prev_env[c] = rs.ch[c].prev_env;
        prev_noise[c] = rs.ch[c].prev_noise;
        prev_res[c] = rs.ch[c].prev_res;
    }
    (void)prev_res;
    b.put(0, 1);  // bs_data_extra
    // Frames listed in o.uncoupled are sent without coupling even when the option is on, which
    // makes the stream switch between the two forms.
    const bool coupled =
        cpe && o.coupling && std::find(o.uncoupled.begin(), o.uncoupled.end(), frame) == o.uncoupled.end();
    if (cpe)
        b.put(coupled ? 1 : 0, 1);
    // a change of coupling: the previous values taken into the new form, or the
    // first envelopes coded in frequency where the two channels' last
    // envelopes differ in resolution
    bool first_in_frequency = false;
    // Compared with the last pair before rs.coupled is updated. That starts as false, so a stream
    // whose first frame is coupled counts as a change there.
    const bool coupling_changed = cpe && coupled != rs.coupled;
    if (coupling_changed) {
        ChanState& l = rs.ch[0];
        ChanState& r = rs.ch[1];
        // Values of different resolution cannot be combined band by band, so neither channel may
        // refer back.
        if (l.prev_res != r.prev_res || l.prev_env.size() != r.prev_env.size()) {
            first_in_frequency = true;
        } else if (coupled) {
            // On entering coupling the left channel becomes the mean of both, rounded down: 14 and
            // 17 give 31 >> 1 = 15.
            for (size_t k = 0; k < l.prev_env.size(); ++k)
                l.prev_env[k] = (l.prev_env[k] + r.prev_env[k]) >> 1;
            std::fill(r.prev_env.begin(), r.prev_env.end(), 6);  // doubled by the decoder: 12
        } else {
            // On leaving coupling the right state held balance values, so it takes over the level
            // values of the left one.
            r.prev_env = l.prev_env;
        }
        // The copies made earlier are in the old form; put_env has to count from the converted
        // values that plan_channel is about to see.
        for (int c = 0; c < 2; ++c)
            prev_env[c] = rs.ch[c].prev_env;
    }
    if (cpe)
        rs.coupled = coupled;
    const bool misjoin = std::find(o.misjoin.begin(), o.misjoin.end(), frame) != o.misjoin.end();
    Grid g0 = make_grid(rs.ch[0], rs.rng, o.limits, misjoin);
    // A coupled pair shares the left grid, which is sent once. If the right channel's last frame
    // ended at another slot, the join test in plan_channel makes it code its first envelope in
    // frequency.
    Grid g1 = coupled ? g0 : (cpe ? make_grid(rs.ch[1], rs.rng, o.limits, misjoin) : g0);
    // The header flag is passed as the reset argument, so a frame with a header codes its first
    // envelope and first noise floor in frequency.
    ChanPlan p0 =
        plan_channel(rs.ch[0], g0, t, header, false, frame, 0, o, rs.rng, first_in_frequency, coupling_changed);
    ChanPlan p1;
    if (cpe)
        p1 = plan_channel(rs.ch[1], g1, t, header, coupled, frame, 1, o, rs.rng, first_in_frequency, coupling_changed);
    // Records the values for a test to compare with: doubled when 1.5 dB steps are sent, and
    // doubled for the balance channel. A balance value of 6 is stored as 12 with amp_res 1 and as
    // 24 with amp_res 0.
    if (o.planned) {
        for (int c = 0; c < nch; ++c) {
            SbrWriterOptions::Planned pl{frame, c, {}};
            for (const auto& e : (c == 0 ? p0 : p1).env)
                for (int v : e)
                    pl.env.push_back((c == 1 && coupled ? 2 * v : v) * (o.amp_res ? 1 : 2));
            o.planned->push_back(pl);
        }
    }
    put_grid(b, g0);
    if (cpe && !coupled)
        put_grid(b, g1);
    // Direction flags of one channel, the envelopes before the noise floors.
    auto put_dtdf = [&](const ChanPlan& p) {
        for (int e = 0; e < p.g.le; ++e)
            b.put(static_cast<uint32_t>(p.dt_env[e]), 1);
        for (int q = 0; q < p.g.nq; ++q)
            b.put(static_cast<uint32_t>(p.dt_noise[q]), 1);
    };
    put_dtdf(p0);
    if (cpe)
        put_dtdf(p1);
    for (int k = 0; k < t.n_q; ++k)
        b.put(static_cast<uint32_t>(p0.invf[k]), 2);
    // A coupled pair sends one set of modes, the left channel's; those planned for the right one
    // are not written.
    if (cpe && !coupled)
        for (int k = 0; k < t.n_q; ++k)
            b.put(static_cast<uint32_t>(p1.invf[k]), 2);
    // The order depends on the form: a coupled pair sends envelope and noise of the left channel
    // and then of the balance channel, while an uncoupled pair sends both envelopes and then both
    // noise floors. Coding goes on after a failure, and sbr_graft stops once ok is false.
    if (!cpe) {
        *ok &= put_env(b, p0, prev_env[0], false, o.amp_res);
        *ok &= put_noise(b, p0, prev_noise[0], false);
    } else if (coupled) {
        *ok &= put_env(b, p0, prev_env[0], false, o.amp_res);
        *ok &= put_noise(b, p0, prev_noise[0], false);
        *ok &= put_env(b, p1, prev_env[1], true, o.amp_res);
        *ok &= put_noise(b, p1, prev_noise[1], true);
    } else {
        *ok &= put_env(b, p0, prev_env[0], false, o.amp_res);
        *ok &= put_env(b, p1, prev_env[1], false, o.amp_res);
        *ok &= put_noise(b, p0, prev_noise[0], false);
        *ok &= put_noise(b, p1, prev_noise[1], false);
    }
    put_harmonics(b, p0);
    // In a coupled pair this is a single 0 bit, as plan_channel gives the balance channel no
    // sinusoids.
    if (cpe)
        put_harmonics(b, p1);
    // Parametric stereo goes with mono cores only, and frames listed in o.no_ps leave it out. The
    // size and padding work as in sbr_payload.
    if (!cpe && o.ps && std::find(o.no_ps.begin(), o.no_ps.end(), frame) == o.no_ps.end()) {
        Bits ps;
        ps.put(2, 2);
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
        for (size_t i = ps.v.size(); i < static_cast<size_t>(size) * 8; ++i)
            b.put(0, 1);
    } else {
        b.put(0, 1);
    }
    return b;
}

}  // namespace

// Plain long division over a list of bits, meant to be followed by eye. For the single bit 1 the
// ten shifts below give 0x400, and removing the generator 0x633 leaves 0x233.
uint32_t crc10_reference(const std::vector<int>& bits)
{
    // remainder of M(x) * x^10 divided by the generator, with a zero start
    const uint32_t gen = (1u << 10) | (1u << 9) | (1u << 5) | (1u << 4) | (1u << 1) | 1u;
    uint32_t rem = 0;
    for (int bit : bits) {
        rem = (rem << 1) | static_cast<uint32_t>(bit);
        if (rem & (1u << 10))
            rem ^= gen;
    }
    // Ten zero bits stand for the factor x^10; without them the last ten message bits would not
    // have passed through the division.
    for (int i = 0; i < 10; ++i) {
        rem <<= 1;
        if (rem & (1u << 10))
            rem ^= gen;
    }
    return rem & 0x3FF;
}

namespace {

// The frame of an LC ADTS stream being rewritten: its index, whether its
// channel configuration is a pair, and its SBR frequency tables (rate-based).
struct FrameInfo {
    int index = 0;
    long insert_at = 0;                 // bit position of the insertion in the raw data block
    // When it is -1, pulse_bits are ignored and the frame keeps its own bits.
    long pulse_flag_at = -1;            // pulse_data_present of the first long-window ICS, or -1
    std::vector<long> window_shape_at;  // window_shape of each ics_info (at most four)
    bool flip_window_shape = false;     // set by the caller: invert those bits
    Bits front;                         // set by the caller: elements put before the first
    int channel_config = -1;            // set by the caller: the header's, when not -1
    bool cpe = false;
    int sampling_index = 0;
    Bits pulse_bits;  // set by the caller: replaces pulse_data_present
};

// Rewrites every ADTS frame (written without CRC) with the bits `insert` gives
// placed behind the frame's first element. `insert` returns false with `error`
// set to stop.
std::vector<uint8_t> rewrite_frames(const std::vector<uint8_t>& lc, std::string* error,
                                    const std::function<bool(FrameInfo&, Bits*)>& insert)
{
    std::vector<uint8_t> out;
    size_t pos = 0;
    int frame = 0;
    // The core is used to locate bit positions in each block. One instance serves all the frames,
    // and it has to be freed on each way out.
    aac::AacCore* core = aac::aac_core_new();
    core->probe_mode = 1;
    core->header_type = 0;
    while (pos + 7 <= lc.size()) {
        const uint8_t* h = lc.data() + pos;
        // The 13-bit frame length, spread over three bytes, counts the header as well.
        const size_t len = static_cast<size_t>(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5));
        const size_t hdr = (h[1] & 1) ? 7 : 9;
        // A frame cut off at the end of the input ends the loop, and the frames already rewritten
        // are returned.
        if (len < hdr || pos + len > lc.size())
            break;
        const int index = (h[2] >> 2) & 0xF;
        core->sampling_index = index;
        // The parser starts behind the header, so the positions it reports count from the first
        // bit of the raw data block, as the indices into raw do below.
        core->bits.init(h + hdr, len - hdr);
        if (aac::aac_decode_raw_data_block(core) != 0 || core->first_element_end < 0) {
            *error = "frame " + std::to_string(frame) + " does not parse";
            aac::aac_core_free(core);
            return {};
        }
        FrameInfo info;
        info.index = frame;
        info.cpe = (((h[2] & 1) << 2) | (h[3] >> 6)) == 2;  // the channel configuration
        info.sampling_index = index;
        info.insert_at = core->first_element_end;
        info.pulse_flag_at = core->pulse_flag_position;
        info.window_shape_at.assign(core->window_shape_position,
                                    core->window_shape_position + core->window_shape_count);
        Bits add;
        // The callback may also change info, whose front, pulse_bits, flip_window_shape and
        // channel_config are applied below.
        if (!insert(info, &add)) {
            aac::aac_core_free(core);
            return {};
        }
        Bits raw;
        for (size_t i = hdr; i < len; ++i)
            raw.put(h[i], 8);
        // Done before anything is inserted, while the recorded positions still match raw.
        if (info.flip_window_shape)
            for (long at : info.window_shape_at)
                if (at >= 0 && at < static_cast<long>(raw.v.size()))
                    raw.v[static_cast<size_t>(at)] ^= 1;
        // `add` goes behind the first element; pulse_bits, when set, replace the
        // pulse_data_present bit (which lies inside the first element)
        Bits nb = info.front;
        const long at = info.insert_at;
        if (!info.pulse_bits.v.empty() && info.pulse_flag_at >= 0 && info.pulse_flag_at < at) {
            nb.v.insert(nb.v.end(), raw.v.begin(), raw.v.begin() + info.pulse_flag_at);
            nb.append(info.pulse_bits);
            // The + 1 skips the old pulse_data_present bit, which pulse_bits replace with their
            // own first bit.
            nb.v.insert(nb.v.end(), raw.v.begin() + info.pulse_flag_at + 1, raw.v.begin() + at);
        } else {
            nb.v.insert(nb.v.end(), raw.v.begin(), raw.v.begin() + at);
        }
        nb.append(add);
        // Copies the rest of the block up to where the parser stopped; whatever lies behind that
        // is dropped and the block is padded anew to a whole byte.
        nb.v.insert(nb.v.end(), raw.v.begin() + at, raw.v.begin() + core->end_position);
        while (nb.v.size() % 8)
            nb.v.push_back(0);
        const size_t new_len = 7 + nb.v.size() / 8;
        // The length field has 13 bits, so 8191 is the largest value it can hold.
        if (new_len >= 8192) {
            *error = "frame " + std::to_string(frame) + " grows past 8191 bytes";
            aac::aac_core_free(core);
            return {};
        }
        // The first 7 bytes are the same with and without CRC; taking just these drops the two
        // check bytes of a 9-byte header.
        std::vector<uint8_t> f(h, h + 7);
        f[1] |= 1;  // written without CRC
        if (info.channel_config >= 0) {
            f[2] = static_cast<uint8_t>((f[2] & 0xFE) | ((info.channel_config >> 2) & 1));
            f[3] = static_cast<uint8_t>((f[3] & 0x3F) | ((info.channel_config & 3) << 6));
        }
        // Splits the new length back over the three bytes: 1001 gives 0, 125 and 1. The other bits
        // of bytes 3 and 5 are kept.
        f[3] = static_cast<uint8_t>((f[3] & 0xFC) | ((new_len >> 11) & 3));
        f[4] = static_cast<uint8_t>((new_len >> 3) & 0xFF);
        f[5] = static_cast<uint8_t>((f[5] & 0x1F) | ((new_len & 7) << 5));
        for (size_t i = 0; i < nb.v.size(); i += 8) {
            int byte = 0;
            for (int k = 0; k < 8; ++k)
                byte = (byte << 1) | nb.v[i + k];
            f.push_back(static_cast<uint8_t>(byte));
        }
        out.insert(out.end(), f.begin(), f.end());
        // Advances by the old length, since pos runs over the input.
        pos += len;
        ++frame;
    }
    aac::aac_core_free(core);
    if (out.empty())
        *error = "no frames";
    return out;
}

// A fill element carrying `payload` behind its 4-bit extension type.
Bits fill_element(int type, const Bits& payload, int extra_bits = 0)
{
    // Returns only the id, count and type; the caller appends the payload itself, so that
    // sbr_graft can place its CRC between type and payload.
    Bits fil;
    // Payload, type and extra bits must add up to whole bytes, because the division drops a
    // remainder.
    const int count = static_cast<int>((payload.v.size() + 4 + extra_bits) / 8);
    fil.put(6, 3);
    if (count >= 15) {
        fil.put(15, 4);
        // The escape byte adds to 15 with an offset of one, so a count of 22 is written as 15 and
        // then 8. The largest count that fits is 269.
        fil.put(static_cast<uint32_t>(count - 14), 8);
    } else {
        fil.put(static_cast<uint32_t>(count), 4);
    }
    fil.put(static_cast<uint32_t>(type), 4);
    return fil;
}

}  // namespace

// Adds one fill element with SBR data behind the first element of each frame. The band tables are
// computed from the same options that go into the payload header. A failure in any frame gives an
// empty result with error set.
std::vector<uint8_t> sbr_graft(const std::vector<uint8_t>& lc, const SbrWriterOptions& o, std::string* error)
{
    // Lives outside the callback so that the varied frames can refer back to each other; a fixed
    // seed makes the output repeatable.
    RichState rich_state;
    rich_state.rng.seed(o.seed);
    return rewrite_frames(lc, error, [&](const FrameInfo& fi, Bits* add) {
        const int frame = fi.index;
        const bool cpe = fi.cpe;
        const int32_t core_rate = aac::kSampleRates[fi.sampling_index];
        aac::SbrHeader sh;
        // SBR output runs at twice the core rate, so a 24000 Hz core gives tables for 48000 Hz.
        aac::sbr_header_init(&sh, 2 * core_rate);
        if (o.rich) {
            sh.freq_scale = o.freq_scale;
            sh.alter_scale = o.alter_scale;
            sh.noise_bands = o.noise_bands;
        }
        sh.start_freq = o.start_freq;
        sh.stop_freq = o.stop_freq;
        sh.xover_band = o.xover_band;
        aac::SbrFreqTables t;
        if (aac::sbr_calc_tables(&sh, &t) != 0) {
            *error = "the SBR header values give no tables";
            return false;
        }
        auto has = [&](const std::vector<int>& v) { return std::find(v.begin(), v.end(), frame) != v.end(); };
        // With first_header = 2 and header_every = 3 the headers fall on frames 2, 5, 8 and so on;
        // earlier frames carry none. header_every must not be 0.
        const bool header_due = frame >= o.first_header && (frame - o.first_header) % o.header_every == 0;
        Bits sbr;
        if (o.rich) {
            bool ok = true;
            sbr = rich_payload(rich_state, header_due, cpe, t, o, frame, &ok);
            if (!ok) {
                *error = "a value outside its book in frame " + std::to_string(frame);
                return false;
            }
        } else {
            sbr = sbr_payload(header_due, cpe, t, o, o.ps && !has(o.no_ps));
        }
        // Type, CRC and payload together must fill whole bytes: 60 payload bits with a CRC make 74
        // and are padded by 6 to reach 80, while without a CRC 60 + 4 = 64 needs nothing.
        while ((sbr.v.size() + 4 + (o.crc ? 10 : 0)) % 8)
            sbr.v.push_back(0);
        // A whole extra zero byte, which keeps the alignment just reached.
        if (has(o.long_payload))
            sbr.put(0, 8);
        // Replaces all but the first 8 bits with noise of the same length. Seeding by frame number
        // gives the same noise on each run.
        if (has(o.garbage)) {
            std::mt19937 g(static_cast<unsigned>(frame) * 7919u);
            for (size_t i = 8; i < sbr.v.size(); ++i)
                sbr.v[i] = static_cast<int>(g() & 1);
        }
        Bits fil = fill_element(o.crc ? 14 : 13, sbr, o.crc ? 10 : 0);
        // Computed over the final payload, padding and garbage included, so a garbage frame still
        // carries a matching CRC. The XOR flips some of its bits for the frames listed in bad_crc.
        if (o.crc)
            fil.put(crc10_reference(sbr.v) ^ (has(o.bad_crc) ? 0x155u : 0u), 10);
        fil.append(sbr);
        *add = fil;
        return true;
    });
}

// Adds the chosen optional elements to each frame: a program config in front of the first element,
// and behind it a data stream element, a coupling element and a dynamic range fill element, in
// that order. Negative values for the numeric options leave their part out.
std::vector<uint8_t> element_inject(const std::vector<uint8_t>& lc, const InjectOptions& o, std::string* error)
{
    // The limits are the largest values of the fields: 127 for 7 bits, 63 for 6, 31 for 5 and 15
    // for 4. A data stream element holds at most 255 + 255 = 510 bytes.
    if (o.dse_bytes > 510 || o.drc_ctl > 127 || o.prog_ref_level > 127 || o.pulse_sfb > 63 || o.pulse_offset > 31 ||
        o.pulse_amp > 15) {
        *error = "a value outside its field";
        return {};
    }
    if (o.blocks < 1 || o.blocks > 4) {
        *error = "a value outside its field";
        return {};
    }
    auto out = rewrite_frames(lc, error, [&](FrameInfo& fi, Bits* add) {
        // Inverts the window shape in odd frames only, so neighbouring frames are treated
        // differently.
        fi.flip_window_shape = o.flip_window_shape && (fi.index & 1);
        if (o.pce) {
            // program_config_element: one front channel element (the stream's SCE or
            // CPE, tag 0) and, with the coupling element, that CCE (tag 0, dependent)
            Bits& p = fi.front;
            p.put(5, 3);  // ID_PCE
            p.put(0, 4);  // element_instance_tag
            p.put(1, 2);  // object_type: LC
            p.put(static_cast<uint32_t>(fi.sampling_index), 4);
            p.put(1, 4);              // front channel elements
            p.put(0, 4);              // side
            p.put(0, 4);              // back
            p.put(0, 2);              // LFE
            p.put(0, 3);              // associated data
            p.put(o.cce ? 1 : 0, 4);  // valid coupling elements
            p.put(0, 1);              // mono mixdown
            p.put(0, 1);              // stereo mixdown
            p.put(0, 1);              // matrix mixdown
            p.put(fi.cpe ? 1 : 0, 1);
            p.put(0, 4);
            if (o.cce) {
                p.put(0, 1);  // cc_element_is_ind_sw
                p.put(0, 4);
            }
            // front is placed at the very start of the raw block, so its own length is the
            // position to align. With the comment byte below it is a whole number of bytes.
            while (p.v.size() % 8)
                p.v.push_back(0);  // byte_alignment: the block starts aligned
            p.put(0, 8);           // no comment
            // Configuration 0 in the ADTS header means that the channel layout is given by the
            // program config element.
            fi.channel_config = 0;
        }
        const bool bad_pulse = std::find(o.bad_pulse.begin(), o.bad_pulse.end(), fi.index) != o.bad_pulse.end();
        // Takes effect only in frames where the parser found a pulse flag; 18 bits then stand in
        // the place of one.
        if (o.pulse_sfb >= 0 && fi.pulse_flag_at >= 0) {
            fi.pulse_bits.put(1, 1);  // pulse_data_present
            fi.pulse_bits.put(0, 2);  // one pulse
            fi.pulse_bits.put(static_cast<uint32_t>(bad_pulse ? 63 : o.pulse_sfb), 6);
            fi.pulse_bits.put(static_cast<uint32_t>(o.pulse_offset), 5);
            fi.pulse_bits.put(static_cast<uint32_t>(o.pulse_amp), 4);
        }
        const bool overrun = std::find(o.overrun.begin(), o.overrun.end(), fi.index) != o.overrun.end();
        if (o.dse_bytes >= 0) {
            // An overrun frame announces 510 bytes, but the loop below still writes dse_bytes of
            // them, so the announced length reaches past the data.
            const int count = overrun ? 510 : o.dse_bytes;
            add->put(4, 3);  // ID_DSE
            add->put(1, 4);  // element_instance_tag
            add->put(o.dse_align ? 1 : 0, 1);
            // A first count of 255 calls for a second byte: 300 is written as 255 and 45, and 255
            // itself as 255 and 0.
            add->put(static_cast<uint32_t>(std::min(count, 255)), 8);
            if (count >= 255)
                add->put(static_cast<uint32_t>(count - 255), 8);
            // The position counts from the start of the raw block: with insert_at = 45 and 16 bits
            // written so far, 61 % 8 is 5 and three zeros follow.
            if (o.dse_align)
                while ((fi.insert_at + static_cast<long>(add->v.size())) % 8)
                    add->v.push_back(0);
            std::mt19937 g(static_cast<unsigned>(fi.index) * 31u + 7u);
            for (int i = 0; i < o.dse_bytes; ++i)
                add->put(g() & 0xFF, 8);
        }
        if (o.cce) {
            add->put(2, 3);               // ID_CCE
            add->put(0, 4);               // element_instance_tag
            add->put(0, 1);               // ind_sw_cce_flag: dependent
            add->put(0, 3);               // num_coupled_elements - 1
            add->put(fi.cpe ? 1 : 0, 1);  // cc_target_is_cpe
            add->put(0, 4);               // cc_target_tag_select: the first element's tag
            if (fi.cpe)
                add->put(3, 2);  // cc_l, cc_r
            add->put(0, 1);      // cc_domain: before TNS
            add->put(0, 1);      // gain_element_sign
            add->put(0, 2);      // gain_element_scale
            // individual_channel_stream: global gain, a long window with no bands,
            // no pulses, TNS or gain control
            add->put(100, 8);
            // With no bands in use, no section, scalefactor or spectral data follow, so the
            // channel stream ends after the three 0 flags for pulses, TNS and gain control.
            add->put(0, 1);
            add->put(0, 2);
            add->put(0, 1);
            add->put(0, 6);
            add->put(0, 1);
            add->put(0, 3);
            if (fi.cpe) {
                // the right channel's gain list: one common gain element, delta 0
                add->put(1, 1);
                // The scalefactor book is offset by 60, so this entry is the codeword for a
                // difference of 0.
                add->put(aac::kScalefactorBook[60]);
            }
        }
        if (o.drc_ctl >= 0) {
            Bits drc;
            drc.put(0, 1);  // pce_tag_present
            drc.put(0, 1);  // excluded_chns_present
            drc.put(0, 1);  // drc_bands_present
            drc.put(o.prog_ref_level >= 0 ? 1 : 0, 1);
            if (o.prog_ref_level >= 0) {
                drc.put(static_cast<uint32_t>(o.prog_ref_level), 7);
                drc.put(0, 1);
            }
            drc.put(o.drc_cut ? 1 : 0, 1);
            drc.put(static_cast<uint32_t>(o.drc_ctl), 7);
            // The content is 12 bits, or 20 with the reference level; with the 4-bit type that is
            // 16 or 24, already whole bytes.
            while ((drc.v.size() + 4) % 8)
                drc.v.push_back(0);
            Bits fil = fill_element(11, drc);
            fil.append(drc);
            add->append(fil);
        }
        return true;
    });
    // A single block without CRC is what rewrite_frames has just written, so it needs no
    // repacking.
    if (out.empty() || (o.blocks == 1 && !o.crc))
        return out;
    return adts_repack(out, o.blocks, o.crc, o.short_frames);
}

// Each input bit is combined with the top of the register, so no zero bits need to be pushed
// through at the end as in crc10_reference. From 0xFFFF, a single 0 bit gives 0xFFFE ^ 0x8005 =
// 0x7FFB and a single 1 bit gives 0xFFFE.
uint32_t crc16_reference(const std::vector<int>& bits)
{
    // CRC-16 x^16 + x^15 + x^2 + 1, preset all ones, bit by bit
    uint32_t crc = 0xFFFF;
    for (int bit : bits) {
        const uint32_t top = ((crc >> 15) & 1) ^ static_cast<uint32_t>(bit & 1);
        crc = (crc << 1) & 0xFFFF;
        if (top)
            crc ^= 0x8005;
    }
    return crc;
}

// Puts each run of `blocks` input frames into one ADTS frame under the header of the first. Frames
// left over at the end are dropped: 10 frames with blocks = 4 give two output frames. Returns
// nothing at all if a joined frame exceeds the 13-bit length.
std::vector<uint8_t> adts_repack(const std::vector<uint8_t>& adts, int blocks, bool crc,
                                 const std::vector<int>& short_frames)
{
    // the raw blocks of the input frames (written without CRC, one block each)
    struct Frame {
        std::vector<uint8_t> header;  // 7 bytes
        std::vector<uint8_t> raw;
    };
    std::vector<Frame> in;
    for (size_t pos = 0; pos + 7 <= adts.size();) {
        const uint8_t* h = adts.data() + pos;
        const size_t len = static_cast<size_t>(((h[3] & 3) << 11) | (h[4] << 3) | (h[5] >> 5));
        const size_t hdr = (h[1] & 1) ? 7 : 9;
        if (len < hdr || pos + len > adts.size())
            break;
        in.push_back({std::vector<uint8_t>(h, h + 7), std::vector<uint8_t>(h + hdr, h + len)});
        pos += len;
    }
    std::vector<uint8_t> out;
    int index = 0;
    for (size_t first = 0; first + static_cast<size_t>(blocks) <= in.size();
         first += static_cast<size_t>(blocks), ++index) {
        std::vector<uint8_t> body;
        // The header's check word (and, with several blocks, each block's) is the
        // CRC-16 of the header and of that block's bytes. No decoder here checks it.
        std::vector<size_t> starts;
        for (int k = 0; k < blocks; ++k) {
            const auto& raw = in[first + static_cast<size_t>(k)].raw;
            // Offsets are counted in body, so they include the check bytes written behind the
            // earlier blocks.
            starts.push_back(body.size());
            body.insert(body.end(), raw.begin(), raw.end());
            if (crc && blocks > 1) {
                Bits b;
                for (uint8_t x : raw)
                    b.put(x, 8);
                const uint32_t c = crc16_reference(b.v);
                body.push_back(static_cast<uint8_t>(c >> 8));
                body.push_back(static_cast<uint8_t>(c));
            }
        }
        // short_frames counts output frames, not input frames.
        const bool cut = std::find(short_frames.begin(), short_frames.end(), index) != short_frames.end();
        // Takes half of the last block plus 2 bytes off the end, 52 for a block of 100, and never
        // more than body holds. The frame length is computed afterwards and matches the shortened
        // body.
        if (cut)
            body.resize(body.size() -
                        std::min<size_t>(body.size(), in[first + static_cast<size_t>(blocks) - 1].raw.size() / 2 + 2));
        std::vector<uint8_t> check;
        if (crc) {
            // Block 0 needs no entry, as it starts at offset 0. Three blocks give two 2-byte
            // positions, and with the check word 6 bytes in all.
            for (int k = 1; k < blocks; ++k) {  // raw_data_block_position: each block's byte offset
                check.push_back(static_cast<uint8_t>(starts[static_cast<size_t>(k)] >> 8));
                check.push_back(static_cast<uint8_t>(starts[static_cast<size_t>(k)]));
            }
            check.resize(check.size() + 2);
        }
        const size_t len = 7 + check.size() + body.size();
        if (len >= 8192)
            return {};
        std::vector<uint8_t> f = in[first].header;
        f[1] = static_cast<uint8_t>(crc ? f[1] & 0xFE : f[1] | 1);
        f[3] = static_cast<uint8_t>((f[3] & 0xFC) | ((len >> 11) & 3));
        f[4] = static_cast<uint8_t>((len >> 3) & 0xFF);
        f[5] = static_cast<uint8_t>((f[5] & 0x1F) | ((len & 7) << 5));
        // The low two bits hold the number of blocks minus one, which is why 4 is the most that
        // fits.
        f[6] = static_cast<uint8_t>((f[6] & 0xFC) | static_cast<uint8_t>(blocks - 1));
        // This has to wait until the header is final, since the check word covers its length and
        // block count.
        if (crc) {
            Bits b;
            for (uint8_t x : f)
                b.put(x, 8);
            // Covers the block positions but not the last two bytes, which are reserved for the
            // result.
            for (size_t i = 0; i + 2 < check.size(); ++i)
                b.put(check[i], 8);
            // A single block is covered by this check word; with several, each block already
            // carries its own in body.
            if (blocks == 1)
                for (uint8_t x : body)
                    b.put(x, 8);
            const uint32_t c = crc16_reference(b.v);
            check[check.size() - 2] = static_cast<uint8_t>(c >> 8);
            check[check.size() - 1] = static_cast<uint8_t>(c);
        }
        out.insert(out.end(), f.begin(), f.end());
        out.insert(out.end(), check.begin(), check.end());
        out.insert(out.end(), body.begin(), body.end());
    }
    return out;
}

}  // namespace aactest
