// Concealment of the macroblocks a picture did not receive: motion-compensated with a
// boundary-matching choice of vector when the picture predicts from a reference,
// otherwise a zero-motion copy or spatial interpolation from the neighbours. Every
// sample read goes through the plane's bounds.
#include <cstdlib>
#include <cstring>

#include "dsp/h264_mc.h"
#include "media/video/sw/h264dec_internal.h"

namespace h264sw {

namespace {

namespace h = dsp::h264;

inline int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

struct Plane {
    const uint8_t* p;
    int pitch, w, h;
    // Coordinates outside the plane read the nearest edge sample, so x = -1 gives column 0 and
    // callers may probe past a border unchecked.
    int at(int x, int y) const { return p[size_t(clampi(y, 0, h - 1)) * size_t(pitch) + size_t(clampi(x, 0, w - 1))]; }
};

inline int median(int a, int b, int c)
{
    // Limits c to the span of a and b: for 3, 9, 5 the span is 3..9 and the result is 5.
    int mx = a > b ? a : b, mn = a < b ? a : b;
    return c > mx ? mx : (c < mn ? mn : c);
}

// Vectors count quarter luma samples. The offset 64 * mbx serves luma and chroma alike: 16 luma
// samples times 4, or 8 chroma samples times 8, since a chroma plane has half the width and
// height.
void predict16(Context* ctx, FrameStore* cur, const FrameStore* ref, int mbx, int mby, int mx, int my)
{
    int W = 16 * ctx->mbw, H = 16 * ctx->mbh, pitch = cur->pitch, cp = pitch / 2;
    h::mc_luma(cur->y + size_t(16 * mby) * size_t(pitch) + size_t(16 * mbx), pitch, ref->y, ref->pitch, W, H,
               64 * mbx + mx, 64 * mby + my, 16, 16);
    h::mc_chroma(cur->u + size_t(8 * mby) * size_t(cp) + size_t(8 * mbx), cp, ref->u, ref->pitch / 2, W / 2, H / 2,
                 64 * mbx + mx, 64 * mby + my, 8, 8);
    h::mc_chroma(cur->v + size_t(8 * mby) * size_t(cp) + size_t(8 * mbx), cp, ref->v, ref->pitch / 2, W / 2, H / 2,
                 64 * mbx + mx, 64 * mby + my, 8, 8);
}

void mark_concealed(MbInfo& m, const FrameStore* ref, int mx, int my)
{
    // The new status lets macroblocks visited later use this one as a neighbour, while the loop
    // filter, which takes decoded ones only, still skips it.
    m.status = kStatusConcealed;
    m.slice = 0;
    m.intra = 0;
    for (int i = 0; i < 4; ++i) {
        m.ref[i] = 0;
        m.refpic[i] = ref;
    }
    for (auto& v : m.mv) {
        v[0] = static_cast<int16_t>(mx);
        v[1] = static_cast<int16_t>(my);
    }
}

void conceal_motion(Context* ctx, FrameStore* cur, const FrameStore* ref)
{
    int mbw = ctx->mbw, mbh = ctx->mbh;
    int W = 16 * mbw, H = 16 * mbh;
    Plane cy{cur->y, cur->pitch, W, H};
    Plane ry{ref->y, ref->pitch, W, H};
    // Address order matters: the left and upper neighbours come first, so a lost one is already
    // concealed and its samples and vectors can guide this one.
    for (int addr = 0; addr < ctx->mbs; ++addr) {
        MbInfo& m = ctx->mb[addr];
        if (m.status != kStatusLost)
            continue;
        int mbx = addr % mbw, mby = addr / mbw;
        int cand[5][2];
        int n = 0;
        // Median of the neighbours that hold a picture (decoded or concealed).
        {
            struct N {
                bool avail;
                int ref, x, y;
            };
            auto get = [&](int a, int r) -> N {
                const MbInfo& o = ctx->mb[a];
                if (o.status == kStatusLost)
                    return {false, -1, 0, 0};
                if (o.intra)
                    return {true, -1, 0, 0};
                // Maps a raster 4x4 block to the 8x8 quarter holding its reference index: 3 gives
                // 1, 12 gives 2, 15 gives 3.
                return {true, o.ref[(r >> 3) * 2 + ((r & 3) >> 1)], o.mv[r][0], o.mv[r][1]};
            };
            N a = mbx > 0 ? get(addr - 1, 3) : N{false, -1, 0, 0};
            N b = mby > 0 ? get(addr - mbw, 12) : N{false, -1, 0, 0};
            N c = mby > 0 && mbx < mbw - 1 ? get(addr - mbw + 1, 12) : N{false, -1, 0, 0};
            // Without an upper right neighbour, the bottom right block of the upper left one takes
            // its place.
            if (!c.avail)
                c = mby > 0 && mbx > 0 ? get(addr - mbw - 1, 15) : N{false, -1, 0, 0};
            if (!b.avail && !c.avail && a.avail)
                b = c = a;
            // The prediction below uses reference index 0, so if exactly one neighbour has that
            // index its vector is taken alone. Otherwise the median decides, with missing and
            // intra neighbours counting as zero vectors.
            int matches = (a.ref == 0) + (b.ref == 0) + (c.ref == 0);
            if (matches == 1) {
                const N& s = a.ref == 0 ? a : (b.ref == 0 ? b : c);
                cand[n][0] = s.x;
                cand[n][1] = s.y;
            } else {
                cand[n][0] = median(a.x, b.x, c.x);
                cand[n][1] = median(a.y, b.y, c.y);
            }
            ++n;
        }
        // Nothing has overwritten this entry in the current picture, so its vector is the motion
        // the previous picture left at the same place.
        cand[n][0] = m.mv[0][0];
        cand[n][1] = m.mv[0][1];
        ++n;
        if (mbx > 0) {
            cand[n][0] = ctx->mb[addr - 1].mv[3][0];
            cand[n][1] = ctx->mb[addr - 1].mv[3][1];
            ++n;
        }
        if (mby > 0) {
            cand[n][0] = ctx->mb[addr - mbw].mv[12][0];
            cand[n][1] = ctx->mb[addr - mbw].mv[12][1];
            ++n;
        }
        if (mby > 0 && mbx < mbw - 1) {
            cand[n][0] = ctx->mb[addr - mbw + 1].mv[12][0];
            cand[n][1] = ctx->mb[addr - mbw + 1].mv[12][1];
            ++n;
        }
        int x0 = 16 * mbx, y0 = 16 * mby;
        // The start value exceeds the worst possible cost, 8 * 510 + 8 * 255 = 6120, so the first
        // candidate is always accepted. Ties keep the earlier one; at address 0, with no border to
        // compare, the median stands.
        int best = 0, best_cost = 0x1000000;
        for (int i = 0; i < n; ++i) {
            // Matching works on whole samples: a component of 5 becomes 1 and one of 2 becomes 0.
            // The clamp affects the scoring position only, not the vector used afterwards.
            int x = clampi(x0 + ((cand[i][0] + 1) >> 2), -16, W + 1);
            int y = clampi(y0 + ((cand[i][1] + 1) >> 2), -16, H + 1);
            int cost = 0;
            if (mby > 0)
                for (int k = 0; k < 16; k += 2) {
                    int above = ry.at(x + k, y - 1);
                    cost += std::abs(cy.at(x0 + k, y0 - 1) - above) + std::abs(ry.at(x0 + k, y0) - above);
                }
            if (mbx > 0)
                for (int k = 0; k < 16; k += 2)
                    cost += std::abs(cy.at(x0 - 1, y0 + k) - ry.at(x - 1, y + k));
            if (cost < best_cost) {
                best_cost = cost;
                best = i;
            }
        }
        // Predicts with the full quarter-sample vector, straight into the picture, so the next
        // lost macroblock matches its border against these samples.
        predict16(ctx, cur, ref, mbx, mby, cand[best][0], cand[best][1]);
        mark_concealed(m, ref, cand[best][0], cand[best][1]);
    }
}

// Indexed by neighbour mask (1 above, 2 below, 4 left, 8 right), these give the horizontal share
// in 32nds. For mask 5 it starts at 16, falls with each column away from the left side and rises
// with each row away from the top: 1 at the top right of a luma block, 31 at the bottom left.
// Masks lacking one direction are not looked up.
constexpr int8_t kStartWeight[16] = {0, 0, 0, 0, 0, 16, 31, 16, 0, 1, 16, 1, 0, 16, 31, 16};
constexpr int8_t kColumnStep[16] = {0, 0, 0, 0, 0, -1, -1, -1, 0, 1, 1, 1, 0, 0, 0, 0};
constexpr int8_t kRowStep[16] = {0, 0, 0, 0, 0, 1, -1, 0, 0, 1, -1, 0, 0, 1, -1, 0};

// Fills an n x n block (n = 16 luma, 8 chroma) from the samples around it.
void interpolate(uint8_t* dst, int pitch, int n, unsigned mask)
{
    int shift = n == 16 ? 4 : 3;
    uint8_t top[16], bottom[16], left[16], right[16];
    for (int i = 0; i < n; ++i) {
        top[i] = (mask & 1) ? dst[-pitch + i] : 0;
        bottom[i] = (mask & 2) ? dst[n * pitch + i] : 0;
        left[i] = (mask & 4) ? dst[i * pitch - 1] : 0;
        right[i] = (mask & 8) ? dst[i * pitch + n] : 0;
    }
    // At least one side must be present. A missing side borrows the opposite one, which makes that
    // direction constant.
    bool vert = mask & 3, horz = mask & 12;
    for (int r = 0; r < n; ++r)
        for (int c = 0; c < n; ++c) {
            int v = 0, hv = 0;
            if (vert) {
                int s = (mask & 1) ? top[c] : bottom[c];
                int e = (mask & 2) ? bottom[c] : top[c];
                // Linear blend with rounding: for n = 16, s = 100, e = 132 and r = 8 this is (1600
                // + 256 + 8) >> 4 = 116.
                v = (s * n + r * (e - s) + n / 2) >> shift;
            }
            if (horz) {
                int s = (mask & 4) ? left[r] : right[r];
                int e = (mask & 8) ? right[r] : left[r];
                hv = (s * n + c * (e - s) + n / 2) >> shift;
            }
            int out;
            if (vert && horz) {
                int w = kStartWeight[mask] + c * kColumnStep[mask] + r * kRowStep[mask];
                // The factor n cancels against shift, leaving a rounded division by 32: v = 100,
                // hv = 60 and w = 16 give 80.
                out = ((v * (32 - w) + 16) * n + w * hv * n) >> (shift + 5);
            } else {
                out = vert ? v : hv;
            }
            dst[r * pitch + c] = static_cast<uint8_t>(clampi(out, 0, 255));
        }
}

unsigned neighbour_mask(const Context* ctx, int addr, bool concealed)
{
    int mbw = ctx->mbw, mbx = addr % mbw, mby = addr / mbw;
    auto usable = [&](int a) {
        uint8_t s = ctx->mb[a].status;
        // Decoded and concealed neighbours are never mixed in one mask; the caller asks for
        // concealed ones only when no decoded one exists, so estimates are not built on estimates
        // needlessly.
        return concealed ? s == kStatusConcealed : s < 13;
    };
    unsigned mask = 0;
    if (mby > 0 && usable(addr - mbw))
        mask |= 1;
    if (mby < ctx->mbh - 1 && usable(addr + mbw))
        mask |= 2;
    if (mbx > 0 && usable(addr - 1))
        mask |= 4;
    if (mbx < mbw - 1 && usable(addr + 1))
        mask |= 8;
    return mask;
}

void conceal_copy_or_interpolate(Context* ctx, FrameStore* cur, const FrameStore* ref)
{
    int mbw = ctx->mbw, pitch = cur->pitch, cp = pitch / 2;
    for (int addr = 0; addr < ctx->mbs; ++addr) {
        MbInfo& m = ctx->mb[addr];
        if (m.status != kStatusLost)
            continue;
        int mbx = addr % mbw, mby = addr / mbw;
        unsigned mask = neighbour_mask(ctx, addr, false);
        if (!mask)
            mask = neighbour_mask(ctx, addr, true);
        if (mask && !ref) {
            interpolate(cur->y + size_t(16 * mby) * size_t(pitch) + size_t(16 * mbx), pitch, 16, mask);
            interpolate(cur->u + size_t(8 * mby) * size_t(cp) + size_t(8 * mbx), cp, 8, mask);
            interpolate(cur->v + size_t(8 * mby) * size_t(cp) + size_t(8 * mbx), cp, 8, mask);
            mark_concealed(m, nullptr, 0, 0);
            // Must follow mark_concealed, which clears the flag.
            m.intra = 1;
            continue;
        }
        // The zero vector copies the same place of the reference. With neither a reference nor a
        // usable neighbour, the macroblock keeps its lost status and its samples.
        if (ref) {
            predict16(ctx, cur, ref, mbx, mby, 0, 0);
            mark_concealed(m, ref, 0, 0);
        }
    }
}

}  // namespace

void conceal_picture(Context* ctx)
{
    FrameStore* cur = ctx->cur;
    const FrameStore* ref0 = ctx->base_count > 0 ? ctx->base_list[0] : nullptr;
    // A picture cannot be concealed from itself, so the current store does not count as a
    // reference.
    if (ref0 == cur)
        ref0 = nullptr;
    if (!ctx->pic_sh.hdr.idr && ref0) {
        conceal_motion(ctx, cur, ref0);
        return;
    }
    const FrameStore* ref = ref0;
    // The last decoded picture can replace a missing reference, but only while its pointer still
    // names an allocated store.
    if (!ref && is_store(ctx, ctx->last_decoded) && ctx->last_decoded != cur)
        ref = ctx->last_decoded;
    conceal_copy_or_interpolate(ctx, cur, ref);
}

}  // namespace h264sw
