// The accelerator-driven H.264 decoder: the live-video decoder. It parses a Baseline-
// style stream (CAVLC, I and P slices, frames) one NAL unit per call, and hands the
// sample work to the video accelerator as command buffers; pictures live on
// accelerator surfaces.
#pragma once

#include <cstdint>

struct H264HwContext;

constexpr int H264HW_OK = 0;
constexpr int H264HW_ERR_NO_MEMORY = -2;
constexpr int H264HW_ERR_BAD_ARG = -4;
constexpr int H264HW_ERR_BITSTREAM = -5;
constexpr int H264HW_ERR_SPS = -7;
constexpr int H264HW_ERR_PPS = -8;
constexpr int H264HW_ERR_NO_PARAM_SET = -12;
constexpr int H264HW_ERR_ACCEL = -13;
constexpr int H264HW_ERR_INIT = -255;

constexpr uint32_t H264HW_MAGIC = 0x32363444;  // "D462" in memory

// The largest coded picture the decoder takes, in luma samples.
constexpr int H264HW_MAX_WIDTH = 800;
constexpr int H264HW_MAX_HEIGHT = 640;

struct H264HwOptions {
    uint32_t skip_prefix;  // each input starts with bytes up to and including 00 00 01
    uint32_t conceal;      // conceal a picture left incomplete when the next one starts
};

// The picture to show. The planes stay valid until the next decode call.
struct H264HwPicture {
    uint32_t width_y, width_u, width_v, unused3;
    uint32_t height_y, height_u, height_v, unused7;
    uint32_t pitch_y, pitch_u, pitch_v, unused11;
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
    uint32_t reserved;
};

struct H264HwDecodeInfo {
    uint32_t picture;  // 1 when this call output a picture
    uint32_t width;    // of the picture, or of the active / last sequence
    uint32_t height;
    uint32_t consumed;      // bytes of the input consumed
    uint32_t output_count;  // pictures completed before this one
    uint32_t nal_unit_type;
    uint32_t nal_ref_idc;
    const uint32_t* mb_info;  // with a picture: per-macroblock arrays of the decoder
    const int16_t* mvs;       // (motion of the macroblocks decoded in the picture; those of a
    const uint8_t* ref_idx;   // concealed macroblock are left from an earlier picture)
};

int h264hw_global_init();
void h264hw_global_deinit();
H264HwContext* h264hw_open(const H264HwOptions* options);
// Decodes one NAL unit (modified in place). With a stream of several units in data,
// only the first is decoded and info->consumed tells where the next one starts.
int h264hw_decode(H264HwContext* handle, uint8_t* data, int32_t length, uint32_t flags, H264HwPicture* picture,
                  H264HwDecodeInfo* info);
void h264hw_close(H264HwContext* handle);

// The cropping window of the active sequence (left, right, top, bottom in luma samples),
// for callers that show only the coded window. false before the first slice.
bool h264hw_crop_window(const H264HwContext* handle, int* left, int* right, int* top, int* bottom);
