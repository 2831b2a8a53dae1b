// The command-buffer conventions of the video accelerator, shared by the accelerator
// decoder that writes the buffers and the accelerator that executes them. Every word
// is 32-bit; a picture is named in commands by the id of its surface.
//
// Slice-decode buffers, per macroblock (x, y: luma position of the macroblock):
//   intra:  kCmdSurface | cur << 8;  kCmdPredPos | y << 13 | x << 2 | plane (0 luma with
//           bit 0 = 16x16, 2 Cb, 3 Cr); luma 16x16: kCmdMode | mode, residual (kind 0);
//           luma 4x4: kCmdQp4x4 | qp << 20, then per 8x8 quadrant r
//           kCmdQuadrant | coded4 << 18 | r << 16 | four 4-bit mode codes, each followed
//           by that quadrant's coefficient words; kCmdLumaEnd | y << 11 | x; then per
//           chroma plane: kCmdPredPos (plane 2/3), kCmdMode | mode, residual (kind 2),
//           kCmdChromaEnd | (y/2) << 11 | (x/2).
//   inter:  per plane a section header (kSection*), motion-compensation triples
//           {kCmdSurface | cur << 8 | ref, kCmdMcOffset | (dx/2) << 12 | (dy/2) << 8,
//           kCmdMcPos | (py & 0x3FFF) << 14 | (px & 0x3FFF)}, an optional residual, and
//           the plane's end word. px, py are quarter-luma-sample positions (for chroma,
//           the same numbers are eighth-chroma-sample positions).
//   I_PCM:  kCmdPcm | y << 11 | x, then 96 words of samples (256 luma, 64 Cb, 64 Cr in
//           raster order, four to a word, the first in the low byte).
//   residual: kCmdResidual | (qp & 63) << 20 | kind << 17 | dc << 16 | mask, then one
//           word per nonzero coefficient: level << 16 | run << 2 | last-of-block << 1 |
//           last-of-residual. dc is 1 only when at least one DC coefficient follows.
//
// Deblocking buffers, per macroblock row r of a picture W macroblocks wide (8W + 4 words):
//   (alpha offset & 31) | (beta offset & 31) << 5; kDebLuma | (W-1) << 20 | r << 11, then
//   8 edge halfwords per macroblock (vertical edges 0, 4, 8, 12, horizontal 0, 4, 8, 12);
//   kDebCb | (W-1) << 20 | r << 10 and 4 halfwords per macroblock (vertical 0, 4,
//   horizontal 0, 4); kDebCr likewise. Two halfwords to a word, the first in the low
//   16 bits. Edge halfword: kEdgeOff, or qp << 10 | (kEdgeBs4, kEdgeBs3, or four 2-bit
//   strengths of the 4-sample segments).
#pragma once

#include <cstdint>

namespace plat::vaccel {

// A surface as the accelerator hands it out. The first twelve fields are the
// descriptor words that callers copy; id names the surface in commands.
struct SurfaceDesc {
    uint32_t format;     // kSurfaceFormatI420
    uint32_t req_width;  // as created
    uint32_t req_height;
    uint8_t* y;  // plane addresses, readable and writable by the CPU
    uint8_t* u;
    uint8_t* v;
    uint32_t pitch_y;  // line pitches: equal to the plane widths
    uint32_t pitch_c;
    uint32_t width_y;
    uint32_t height_y;
    uint32_t width_c;
    uint32_t height_c;
    uint32_t id;  // 1..255
};

constexpr uint32_t kSurfaceFormatI420 = 0x30323449;

// A command buffer: the caller appends at words[count] and raises count; it must keep
// count + the words it appends within capacity.
struct CmdBuffer {
    uint32_t* words;
    uint32_t count;
    uint32_t capacity;
};

// The most words one macroblock can need (an 8x8-partitioned macroblock with every
// coefficient present), and the capacities, which cover 64 such macroblocks per slice
// buffer and 128 macroblocks' worth of rows (at least two rows) per deblocking buffer.
constexpr uint32_t kMaxWordsPerMb = 544;
constexpr uint32_t kSliceBufferWords = 64 * kMaxWordsPerMb;
constexpr uint32_t kDeblockBufferWords = 2048;

constexpr uint32_t kCmdSurface = 0x20000000;
constexpr uint32_t kCmdPredPos = 0x28000000;
constexpr uint32_t kCmdMode = 0x30000000;
constexpr uint32_t kCmdQuadrant = 0x30400000;
constexpr uint32_t kCmdQp4x4 = 0x40060000;
constexpr uint32_t kCmdResidual = 0x40000000;
constexpr uint32_t kCmdLumaEnd = 0x1D000000;
constexpr uint32_t kCmdChromaEnd = 0x1A800000;
constexpr uint32_t kCmdMcOffset = 0x08000000;
constexpr uint32_t kCmdMcPos = 0xC0000000;
constexpr uint32_t kCmdPcm = 0x1E000000;

// Inter section headers: plane in bits 0-1, block width code in bits 2-3 and height
// code in bits 4-5 (0 = 4, 1 = 8, 3 = 2 samples).
constexpr uint32_t kSectionLuma8x8 = 0x414;
constexpr uint32_t kSectionLuma4x4 = 0x400;
constexpr uint32_t kSectionCb8x8 = 0x515, kSectionCr8x8 = 0x516;
constexpr uint32_t kSectionCb8x4 = 0x505, kSectionCr8x4 = 0x506;
constexpr uint32_t kSectionCb4x8 = 0x511, kSectionCr4x8 = 0x512;
constexpr uint32_t kSectionCb2x2 = 0x53D, kSectionCr2x2 = 0x53E;

// Residual kinds.
constexpr uint32_t kResIntra16x16 = 0, kResInterLuma = 1, kResChroma = 2;

// Prediction mode codes: DC carries bit 0 = left and bit 1 = top available; diagonal
// down-left and vertical-left carry bit 0 = top-right available.
constexpr uint32_t kModeDC = 0, kModeV = 4, kModeH = 5, kModeDDL = 6, kModeDDR = 8, kModeVR = 9, kModeHD = 10,
                   kModeHU = 11, kModeVL = 12, kModePlane = 14;

constexpr uint32_t kDebLuma = 0x10000000, kDebCb = 0x10040000, kDebCr = 0x10080000;
constexpr uint16_t kEdgeOff = 0x100, kEdgeBs3 = 0x200, kEdgeBs4 = 0x300;

// The position word of a motion block (positions in the 14 bits the word keeps).
inline uint32_t mc_pos_word(int px, int py)
{
    return kCmdMcPos | (uint32_t(py) & 0x3FFF) << 14 | (uint32_t(px) & 0x3FFF);
}

inline uint32_t coeff_word(int level, int run, bool last_of_block, bool last)
{
    return (static_cast<uint32_t>(level) << 16) | static_cast<uint32_t>(run) << 2 | (last_of_block ? 2u : 0u) |
           (last ? 1u : 0u);
}

}  // namespace plat::vaccel
