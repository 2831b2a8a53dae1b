/*
 * Six kernels each write one byte plane into another, and yuv_plane_transform picks one by mode
 * and runs it on up to three planes. A kernel takes its whole geometry from the source row length
 * and row count, so the target buffer must already fit the result: a quarter turn of 320 x 240
 * writes 320 rows of 240 bytes. No state is kept between calls. Source and target must not
 * overlap, because bytes are written while others are still to be read.
 */
#include "media/image/yuv_plane.h"

#include <cstddef>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

// Every kernel works on the whole row length and row count; strides only
// address rows, so a stride wider than the row is never written past.

void yuv_plane_copy(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d)
{
    // The row index is widened to a signed type before the multiplication; in 32-bit unsigned
    // arithmetic a negative stride would become a huge offset.
    for (uint32_t y = 0; y < rows; ++y)
        std::memcpy(d + static_cast<ptrdiff_t>(y) * dstride, s + static_cast<ptrdiff_t>(y) * sstride, len);
}

// Target (row len-1-x, column y) = source (row y, column x).
void yuv_plane_rotate_ccw(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d)
{
    // Working in 8 x 8 tiles keeps the reads and the writes each within a few rows, where a plain
    // column walk would touch a new source row for every byte.
    for (uint32_t y0 = 0; y0 < rows; y0 += 8)
        for (uint32_t x0 = 0; x0 < len; x0 += 8)
            for (uint32_t x = x0; x < x0 + 8 && x < len; ++x) {
                // With len 320, source column 0 fills target row 319 and column 319 fills row 0.
                uint8_t* t = d + static_cast<ptrdiff_t>(len - 1 - x) * dstride;
                for (uint32_t y = y0; y < y0 + 8 && y < rows; ++y)
                    t[y] = s[static_cast<ptrdiff_t>(y) * sstride + x];
            }
}

// Target (row x, column rows-1-y) = source (row y, column x).
void yuv_plane_rotate_cw_plain(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride,
                               uint8_t* d)
{
    for (uint32_t y0 = 0; y0 < rows; y0 += 8)
        for (uint32_t x0 = 0; x0 < len; x0 += 8)
            for (uint32_t x = x0; x < x0 + 8 && x < len; ++x) {
                // Points at the last byte of the target row, which source row 0 fills; later
                // source rows step left from there.
                uint8_t* t = d + static_cast<ptrdiff_t>(x) * dstride + (rows - 1);
                // The cast must come before the minus, since negating the unsigned y would wrap to
                // a large positive index.
                for (uint32_t y = y0; y < y0 + 8 && y < rows; ++y)
                    t[-static_cast<ptrdiff_t>(y)] = s[static_cast<ptrdiff_t>(y) * sstride + x];
            }
}

#if defined(__SSE2__)
// The turn of every picture shown: whole 8 x 8 blocks go through registers, eight
// source rows in and eight target rows out; a block cut by the edge goes as the plain
// kernel takes it.
void yuv_plane_rotate_cw(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d)
{
    const uint32_t whole_rows = rows & ~7u, whole_len = len & ~7u;
    for (uint32_t y0 = 0; y0 < whole_rows; y0 += 8) {
        // The block's rows from the bottom up: the target rows read them left to right.
        const uint8_t* r[8];
        for (int j = 0; j < 8; ++j)
            r[j] = s + static_cast<ptrdiff_t>(y0 + 7 - j) * sstride;
        // Source row y0 + 7 lands here, at rows - 1 - (y0 + 7). With 10 rows the only whole block
        // starts at column 2.
        const ptrdiff_t column = static_cast<ptrdiff_t>(rows - 8 - y0);
        for (uint32_t x0 = 0; x0 < whole_len; x0 += 8) {
            __m128i a[8];
            for (int j = 0; j < 8; ++j)
                a[j] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(r[j] + x0));
            // Three rounds of interleaving transpose the block: bytes, then pairs, then fours,
            // until each 8-byte half of v holds one source column.
            const __m128i t0 = _mm_unpacklo_epi8(a[0], a[1]), t1 = _mm_unpacklo_epi8(a[2], a[3]);
            const __m128i t2 = _mm_unpacklo_epi8(a[4], a[5]), t3 = _mm_unpacklo_epi8(a[6], a[7]);
            const __m128i u0 = _mm_unpacklo_epi16(t0, t1), u1 = _mm_unpackhi_epi16(t0, t1);
            const __m128i u2 = _mm_unpacklo_epi16(t2, t3), u3 = _mm_unpackhi_epi16(t2, t3);
            const __m128i v[4] = {_mm_unpacklo_epi32(u0, u2), _mm_unpackhi_epi32(u0, u2), _mm_unpacklo_epi32(u1, u3),
                                  _mm_unpackhi_epi32(u1, u3)};
            uint8_t* t = d + static_cast<ptrdiff_t>(x0) * dstride + column;
            // v[k] carries source columns 2k (low half) and 2k + 1 (high half), hence two target
            // rows per register.
            for (int k = 0; k < 4; ++k) {
                _mm_storel_epi64(reinterpret_cast<__m128i*>(t + static_cast<ptrdiff_t>(2 * k) * dstride), v[k]);
                _mm_storel_epi64(reinterpret_cast<__m128i*>(t + static_cast<ptrdiff_t>(2 * k + 1) * dstride),
                                 _mm_srli_si128(v[k], 8));
            }
        }
    }
    // The right-hand columns and the bottom rows that fill no whole block.
    if (whole_len < len)
        yuv_plane_rotate_cw_plain(s + whole_len, len - whole_len, whole_rows, sstride, dstride,
                                  d + static_cast<ptrdiff_t>(whole_len) * dstride + (rows - whole_rows));
    // These rows end up in the leftmost target columns, so d needs no offset: of 10 rows, row 8
    // goes to column 1 and row 9 to column 0.
    if (whole_rows < rows)
        yuv_plane_rotate_cw_plain(s + static_cast<ptrdiff_t>(whole_rows) * sstride, len, rows - whole_rows, sstride,
                                  dstride, d);
}
#else
void yuv_plane_rotate_cw(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d)
{
    yuv_plane_rotate_cw_plain(s, len, rows, sstride, dstride, d);
}
#endif

// Reverses both the row order and the bytes within a row: in a 4 x 2 plane, row 0 column 0 moves
// to row 1 column 3.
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
    // Indexed directly by mode, so the order must match the YuvPlaneMode values.
    static const Kernel kKernels[6] = {yuv_plane_copy,       yuv_plane_rotate_ccw, yuv_plane_rotate_cw,
                                       yuv_plane_rotate_180, yuv_plane_mirror,     yuv_plane_flip};
    if (mode < 0 || mode > 5 || !src || !dst)
        return -1;
    for (int p = 0; p < 3; ++p) {
        // A plane missing on either side is skipped, and the call still returns 0.
        if (!src->plane[p] || !dst->plane[p])
            continue;
        // The target's own row_len and rows are never consulted, so a target that is too small
        // goes unnoticed here.
        kKernels[mode](src->plane[p], src->row_len[p], src->rows[p], src->stride[p], dst->stride[p], dst->plane[p]);
    }
    return 0;
}
