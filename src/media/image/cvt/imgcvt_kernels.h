// The row kernels of the conversion engine as one table per processor level, chosen
// once, on first use, from the processor's features (the plain table everywhere when
// QV_KERNELS=plain, which also puts the engine on its per-pixel reference loops). Each
// entry converts or stores a whole row, or a whole block of turned rows.
#pragma once

#include <cstddef>
#include <cstdint>

namespace cvtrows {

struct RowCoef;

enum class Level { kPlain, kAvx2 };

struct Kernels {
    // One row of YUV samples into packed pixels of 32 bits, into RGB565 and into
    // 16-bit pixels of any layout.
    void (*rgb_row)(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k, uint32_t* out);
    void (*rgb565_row)(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k, uint16_t* out);
    void (*rgb16_row)(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k, uint16_t* out);
    // n packed 16-bit pixels, low byte first.
    void (*store_row16)(const uint32_t* px, size_t n, uint8_t* out);
    // The turned 4:2:0 blocks into RGB565 straight from the source lines (16 rows of n
    // pixels); nullptr where the level has no such kernel (the engine then gathers,
    // converts and turns in steps).
    void (*turned_rgb565)(size_t n, const uint8_t* sl, const uint8_t* su, const uint8_t* sv, const ptrdiff_t* xl,
                          const ptrdiff_t* xu, const ptrdiff_t* xv, int phase, const RowCoef& k, uint8_t* const* outs);
};

// The table of a level, or nullptr where this build or this processor lacks it.
const Kernels* kernels_for(Level level);
Level kernels_level();
const char* level_name(Level level);

const Kernels& kernels_chosen();
inline const Kernels& kernels()
{
    static const Kernels& k = kernels_chosen();
    return k;
}

void yuv_row_to_rgb_plain(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k,
                          uint32_t* out);
void yuv_row_to_rgb565_plain(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k,
                             uint16_t* out);
void yuv_row_to_rgb16_plain(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k,
                            uint16_t* out);
void store_row16_plain(const uint32_t* px, size_t n, uint8_t* out);
void yuv_row_to_rgb_avx2(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k,
                         uint32_t* out);
void yuv_row_to_rgb565_avx2(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k,
                            uint16_t* out);
void yuv_row_to_rgb16_avx2(const uint8_t* ys, const uint8_t* us, const uint8_t* vs, int n, const RowCoef& k,
                           uint16_t* out);
void store_row16_avx2(const uint32_t* px, size_t n, uint8_t* out);
void turned_rgb565_avx2(size_t n, const uint8_t* sl, const uint8_t* su, const uint8_t* sv, const ptrdiff_t* xl,
                        const ptrdiff_t* xu, const ptrdiff_t* xv, int phase, const RowCoef& k, uint8_t* const* outs);

}  // namespace cvtrows
