/*
 * Keeps a region as a list of rectangles and answers containment, bounds and kind from it. Set
 * operations go through combine, which lays a grid over the edges of both operands, tests each
 * cell, and joins the accepted cells into bands again. Right and bottom edges are exclusive, and
 * empty rectangles are not stored, so an empty list means an empty region.
 */
#include "platform/gdi/region.h"

#include <algorithm>

namespace plat::gdi {

Rect intersect(const Rect& a, const Rect& b)
{
    Rect r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
    // Rectangles that only touch also end here: spans 0-10 and 10-20 give left 10 and right 10.
    // Loops over the all-zero result do not run.
    if (r.empty())
        return Rect{};
    return r;
}

Rect offset(const Rect& r, int32_t dx, int32_t dy)
{
    return Rect{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
}

Region::Region(const Rect& r)
{
    if (!r.empty())
        m_rects.push_back(r);
}

bool Region::contains(int32_t x, int32_t y) const
{
    for (const Rect& r : m_rects)
        if (r.contains(x, y))
            return true;
    return false;
}

Rect Region::bounds() const
{
    if (m_rects.empty())
        return Rect{};
    Rect b = m_rects.front();
    for (const Rect& r : m_rects) {
        b.left = std::min(b.left, r.left);
        b.top = std::min(b.top, r.top);
        b.right = std::max(b.right, r.right);
        b.bottom = std::max(b.bottom, r.bottom);
    }
    return b;
}

RegionKind Region::kind() const
{
    if (m_rects.empty())
        return NULLREGION;
    return m_rects.size() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

void Region::offset(int32_t dx, int32_t dy)
{
    for (Rect& r : m_rects)
        r = gdi::offset(r, dx, dy);
}

Region Region::intersected(const Rect& r) const { return combine(*this, Region(r), RGN_AND); }

namespace {

bool covered(const std::vector<Rect>& rects, int32_t x, int32_t y)
{
    for (const Rect& r : rects)
        if (r.contains(x, y))
            return true;
    return false;
}

bool apply(RegionOp op, bool a, bool b)
{
    switch (op) {
    case RGN_AND: return a && b;
    case RGN_OR: return a || b;
    case RGN_XOR: return a != b;
    case RGN_DIFF: return a && !b;
    // Here b cannot change the result, yet its edges still cut the grid; the joins in combine
    // remove those cuts.
    case RGN_COPY: return a;
    }
    return false;
}

}  // namespace

Region Region::combine(const Region& a, const Region& b, RegionOp op)
{
    // Every cell of the grid spanned by all the edges is wholly inside or outside each
    // operand, so testing one corner per cell decides it.
    std::vector<int32_t> xs, ys;
    for (const Region* reg : {&a, &b})
        for (const Rect& r : reg->m_rects) {
            xs.push_back(r.left);
            xs.push_back(r.right);
            ys.push_back(r.top);
            ys.push_back(r.bottom);
        }
    std::sort(xs.begin(), xs.end());
    xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    std::sort(ys.begin(), ys.end());
    ys.erase(std::unique(ys.begin(), ys.end()), ys.end());

    Region out;
    std::vector<Rect> prev_band;  // spans of the band above, to merge identical bands
    size_t prev_start = 0;
    for (size_t j = 0; j + 1 < ys.size(); ++j) {
        std::vector<Rect> band;
        for (size_t i = 0; i + 1 < xs.size(); ++i) {
            bool in = apply(op, covered(a.m_rects, xs[i], ys[j]), covered(b.m_rects, xs[i], ys[j]));
            if (!in)
                continue;
            if (!band.empty() && band.back().right == xs[i])
                band.back().right = xs[i + 1];
            else
                band.push_back(Rect{xs[i], ys[j], xs[i + 1], ys[j + 1]});
        }
        // A row without spans leaves prev_band empty, so equal bands on either side of a gap stay
        // apart. The size test also guards front().
        bool same = !band.empty() && band.size() == prev_band.size() && prev_band.front().bottom == ys[j];
        for (size_t k = 0; same && k < band.size(); ++k)
            same = band[k].left == prev_band[k].left && band[k].right == prev_band[k].right;
        if (same) {
            // The band above starts at prev_start in out, in the same left-to-right order.
            // prev_band must be stretched too, or the next row would fail the bottom test.
            for (size_t k = 0; k < band.size(); ++k)
                out.m_rects[prev_start + k].bottom = ys[j + 1];
            for (Rect& r : prev_band)
                r.bottom = ys[j + 1];
            continue;
        }
        // A 10 x 10 square minus its top-left 3 x 2 corner gives span 3-10 for rows 0-2 and 0-10
        // for rows 2-10: two rectangles.
        prev_start = out.m_rects.size();
        out.m_rects.insert(out.m_rects.end(), band.begin(), band.end());
        prev_band = band;
    }
    return out;
}

}  // namespace plat::gdi
