// Regions as sets of pixels: disjoint rectangles sorted in bands (top to bottom, then
// left to right). The shapes the program makes are small (a rectangle minus a few
// corner strips), so set operations work on the grid of all edges involved.
#pragma once

#include <cstdint>
#include <vector>

namespace plat::gdi {

struct Rect {
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    bool empty() const { return right <= left || bottom <= top; }
    int32_t width() const { return right - left; }
    int32_t height() const { return bottom - top; }
    bool contains(int32_t x, int32_t y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool operator==(const Rect&) const = default;
};

Rect intersect(const Rect& a, const Rect& b);
Rect offset(const Rect& r, int32_t dx, int32_t dy);

// Combination modes, numbered as the program passes them.
enum RegionOp : int { RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5 };
// What a region turned out to be after an operation.
enum RegionKind : int { REGION_ERROR = 0, NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3 };

class Region {
public:
    Region() = default;
    explicit Region(const Rect& r);

    static Region combine(const Region& a, const Region& b, RegionOp op);

    bool empty() const { return m_rects.empty(); }
    bool contains(int32_t x, int32_t y) const;
    Rect bounds() const;
    RegionKind kind() const;
    const std::vector<Rect>& rects() const { return m_rects; }
    void offset(int32_t dx, int32_t dy);
    Region intersected(const Rect& r) const;
    bool operator==(const Region&) const = default;

private:
    std::vector<Rect> m_rects;
};

}  // namespace plat::gdi
