// The run-time code generator of the conversion engine: builds, for one
// prepared instance, an ARM-state (ARMv5TE) function that converts a
// destination rectangle exactly as the portable back-end does, pixel for
// pixel and byte for byte.
//
// The generated function:
//   void f(const int32_t rect[4],            // r0: left, top, right, bottom (destination coordinates)
//          const int32_t dst_pitch[3],       // r1
//          const int32_t src_pitch[3],       // r2
//          uint8_t* const dst_plane[3],      // r3: plane bases
//          const uint8_t* const src_plane[3] // fifth argument, on the stack
//   );
// It saves r3-r11 and lr, keeps its running values in its own frame, calls
// nothing, writes nothing but the destination pixels inside the rectangle
// (clipped to the destination area), and reaches the tables appended behind
// its code PC-relatively.
#pragma once

#include <cstdint>
#include <vector>

#include "media/image/cvt/imgcvt.h"

struct CodeBuffer;

enum class CvtPipeline {
    kNone,           // refused
    kGeneral1x1,     // granularity 1: one pixel per step, chroma at the pixel
    kGeneral2x2,     // granularity 2 and 3 without error diffusion: chroma of each 2 x 2 block from its top-left pixel
    kAlignedDither,  // granularity 3 into 16-bit RGB from YUV: row pairs, 2 x 2 groups, error diffusion
    kAligned,        // granularity 3 at 1:1 into RGB or planar YUV without diffusion: row pairs, 2 x 2 groups
    kAlignedScaledRgb,  // the same scaled (nearest sample) into RGB
    kAlignedScaledYuv,  // the same scaled into YUV
    kBlock  // 1:1, granularity 2 (and 3 with a packed YUV side or YUV to YUV): 2 x 2 groups, pointers stepped
};

struct CvtGenInfo {
    CvtPipeline pipeline = CvtPipeline::kNone;
    uint32_t code_words = 0;   // words of code before the tables
    uint32_t table_words = 0;  // words of appended tables
    uint32_t frame_bytes = 0;
    std::vector<uint32_t> branch_sources;  // word index of every branch, for the invariant tests
};

using CvtGenEntry = void (*)(const int32_t* rect, const int32_t* dst_pitch, const int32_t* src_pitch,
                             uint8_t* const* dst_plane, const uint8_t* const* src_plane);

// The pipeline an instance needs, or kNone when the generator does not take
// it (the reason in *why when given).
CvtPipeline cvtgen_pipeline(const ImgCvtPlan* plan, const char** why = nullptr);

// Generates the function (both passes) into host memory. 0, or -1 when the
// combination is refused or an instruction could not be encoded.
int32_t cvtgen_words(const ImgCvtPlan* plan, std::vector<uint32_t>* words, CvtGenInfo* info = nullptr);

// Generates into a fresh executable code buffer. 0, -1 (refused, or no
// buffer), -2 (buffer not writable).
int32_t cvtgen_build(const ImgCvtPlan* plan, CodeBuffer** buffer, CvtGenEntry* entry);
