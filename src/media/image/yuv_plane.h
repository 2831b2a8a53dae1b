// Copies, turns or mirrors the three planes of a planar YUV picture from one
// buffer into another (one kernel for all three planes). Used to put landscape
// pictures onto the portrait video overlay.
#pragma once

#include <cstdint>

// Four groups of four words: row lengths in bytes, row counts, strides and
// plane pointers, for planes 0, 1, 2 and a fourth plane that is not touched.
struct YuvPlaneDesc {
    uint32_t row_len[4];
    uint32_t rows[4];
    int32_t stride[4];
    uint8_t* plane[4];
};

enum YuvPlaneMode : int32_t {
    YUV_PLANE_COPY = 0,
    YUV_PLANE_ROTATE_CCW = 1,  // 90 degrees counter-clockwise
    YUV_PLANE_ROTATE_CW = 2,   // 90 degrees clockwise
    YUV_PLANE_ROTATE_180 = 3,
    YUV_PLANE_MIRROR = 4,  // left-right
    YUV_PLANE_FLIP = 5,    // top-bottom
};

// Applies the mode's kernel to planes 0, 1 and 2 (source row length, row
// count and stride; target stride and plane). 0, or -1 for an unknown mode
// (nothing is written).
int32_t yuv_plane_transform(const YuvPlaneDesc* src, int32_t mode, const YuvPlaneDesc* dst);

// The kernels: (source plane, row length, row count, source stride, target stride, target plane).
void yuv_plane_copy(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d);
void yuv_plane_rotate_ccw(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d);
void yuv_plane_rotate_cw(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d);
// The clockwise turn a byte at a time, as the fast kernel above must give it.
void yuv_plane_rotate_cw_plain(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride,
                               uint8_t* d);
void yuv_plane_rotate_180(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d);
void yuv_plane_mirror(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d);
void yuv_plane_flip(const uint8_t* s, uint32_t len, uint32_t rows, int32_t sstride, int32_t dstride, uint8_t* d);
