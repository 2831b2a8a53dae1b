#include "media/image/yuv_plane.h"

#include <cstddef>
#include <cstring>

// Every kernel works on the whole row length and row count; strides only
// address rows, so a stride wider than the row is never written past.

void yuv_plane_copy(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d)
{
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(d + static_cast<ptrdiff_t>(y) * dstride, s + static_cast<ptrdiff_t>(y) * sstride, len);
}

// Target (row len-1-x, column y) = source (row y, column x).
void yuv_plane_rotate_ccw(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d)
{
    for (uint32_t y0 = 0; y0 < rows; y0 += 8)
        for (uint32_t x0 = 0; x0 < len; x0 += 8)
            for (uint32_t x = x0; x < x0 + 8 && x < len; ++x) {
                uint8_t* t = d + static_cast<ptrdiff_t>(len - 1 - x) * dstride;
                for (uint32_t y = y0; y < y0 + 8 && y < rows; ++y)
                    t[y] = s[static_cast<ptrdiff_t>(y) * sstride + x];
            }
}

// Target (row x, column rows-1-y) = source (row y, column x).
void yuv_plane_rotate_cw(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d)
{
    for (uint32_t y0 = 0; y0 < rows; y0 += 8)
        for (uint32_t x0 = 0; x0 < len; x0 += 8)
            for (uint32_t x = x0; x < x0 + 8 && x < len; ++x) {
                uint8_t* t = d + static_cast<ptrdiff_t>(x) * dstride + (rows - 1);
                for (uint32_t y = y0; y < y0 + 8 && y < rows; ++y)
                    t[-static_cast<ptrdiff_t>(y)] = s[static_cast<ptrdiff_t>(y) * sstride + x];
            }
}

void yuv_plane_rotate_180(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d)
{
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* r = s + static_cast<ptrdiff_t>(y) * sstride;
        uint8_t* t = d + static_cast<ptrdiff_t>(rows - 1 - y) * dstride;
        for (uint32_t x = 0; x < len; ++x)
            t[len - 1 - x] = r[x];
    }
}

void yuv_plane_mirror(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d)
{
    for (uint32_t y = 0; y < rows; ++y) {
        const uint8_t* r = s + static_cast<ptrdiff_t>(y) * sstride;
        uint8_t* t = d + static_cast<ptrdiff_t>(y) * dstride;
        for (uint32_t x = 0; x < len; ++x)
            t[len - 1 - x] = r[x];
    }
}

void yuv_plane_flip(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d)
{
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(d + static_cast<ptrdiff_t>(rows - 1 - y) * dstride, s + static_cast<ptrdiff_t>(y) * sstride, len);
}

int32_t yuv_plane_transform(const YuvPlaneDesc* src, int32_t mode, const YuvPlaneDesc* dst)
{
    using Kernel = void (*)(const uint8_t*, uint32_t, uint32_t, int32_t, int32_t, uint8_t*);
    static const Kernel kKernels[6] = {yuv_plane_copy,       yuv_plane_rotate_ccw, yuv_plane_rotate_cw,
                                       yuv_plane_rotate_180, yuv_plane_mirror,     yuv_plane_flip};
    if (mode < 0 || mode > 5 || !src || !dst)
        return -1;
    for (int p = 0; p < 3; ++p) {
        if (!src->plane[p] || !dst->plane[p])
            continue;
        kKernels[mode](src->plane[p], src->row_len[p], src->rows[p], src->stride[p], dst->stride[p], dst->plane[p]);
    }
    return 0;
}
