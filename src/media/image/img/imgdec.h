// The still-image codec context: one codec component (found through the
// component manager by image type) behind properties and band operations,
// adding an output format other than the component's (through the conversion
// engine) and JPEG scaling by the decoder's reduced-size output.
#pragma once

#include <cstdint>

#include "media/runtime/compmgr.h"
#include "media/runtime/stream.h"

struct ImgDecCtx;

// Properties handled by the context (others go to the component).
enum : uint32_t {
    IMGDEC_PROP_IMAGE_SIZE = 2,
    IMGDEC_PROP_FORMAT = 3,            // output format number
    IMGDEC_PROP_FILL = 4,              // fill value (1 byte)
    IMGDEC_PROP_SCALE_OFF = 0x1006,    // JPEG: scaling off
    IMGDEC_PROP_OUTPUT_SIZE = 0x1007,  // JPEG with scaling: requested output size
    IMGDEC_PROP_COMP_FORMAT = 0x1008,  // the component's own format number
    IMGDEC_PROP_CLIP = 0x100A,         // JPEG: scaling on, clip rectangle
    IMGDEC_PROP_REGION_MODE = 0x100B,
    IMGDEC_PROP_QUALITY = 0x2101,
    IMGDEC_PROP_ENC_FORMAT = 0x2002,
};

// The encode record: {stream, width, height, format number, two further words}.
struct ImgEncRecord {
    MediaStream* stream;
    int32_t width;
    int32_t height;
    uint32_t format;
    int32_t reserved[2];
};

int32_t imgdec_open(CompManager* mgr, MediaStream* stream, uint32_t class_id, ImgDecCtx** out);
int32_t imgdec_open_ex(CompManager* mgr, ImgEncRecord* record, uint32_t type, uint32_t class_id, ImgDecCtx** out);
int32_t imgdec_close(ImgDecCtx* ctx);
int32_t imgdec_get_prop(ImgDecCtx* ctx, uint32_t id, void* buf, uint32_t size);
int32_t imgdec_set_prop(ImgDecCtx* ctx, uint32_t id, void* buf, uint32_t size);
// Decodes the next pass of the picture, band by band, into the caller's planes
// (the output picture from its first row) in the output format: lines in is
// the rows the planes hold (0: not checked), out the rows of the pass; count
// out is 1 for a pass done and 0 once every pass is done. A JPEG comes in one
// pass at the output size; the other pictures in their own passes (property
// IMG_P_PASSES) at their own size (GIF: the frame's).
int32_t imgdec_decode_band(ImgDecCtx* ctx, uint8_t* const planes[3], const int32_t pitches[3], int32_t* lines,
                           int32_t* count);
// Encodes the caller's whole picture; the stream is complete (and every write
// checked) when this returns 0.
int32_t imgdec_encode_picture(ImgDecCtx* ctx, uint8_t* const planes[3], const int32_t pitches[3], int32_t lines);
int32_t imgdec_encode_strip(ImgDecCtx* ctx, uint8_t* const planes[3], const int32_t pitches[3], int32_t lines);
