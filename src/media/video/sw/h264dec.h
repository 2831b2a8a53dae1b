// The software H.264 decoder: Baseline pictures from stored files, for the thumbnail
// maker. One access unit per call in Annex B form; the input is changed in place
// (emulation-prevention bytes are removed).
#pragma once

#include <cstdint>

struct H264Dec;

constexpr int32_t H264DEC_PICTURE_READY = 1;
constexpr int32_t H264DEC_ERR_NULL_HANDLE = 3000;
constexpr int32_t H264DEC_ERR_NO_MEMORY = 3001;
constexpr int32_t H264DEC_ERR_UNSUPPORTED = 3002;
constexpr int32_t H264DEC_ERR_OUTPUT_SMALL = 3003;
constexpr int32_t H264DEC_ERR_NO_PICTURE = 3005;
constexpr int32_t H264DEC_ERR_BAD_PARAM = 3006;
constexpr int32_t H264DEC_ERR_BITSTREAM = 3008;

constexpr uint32_t H264DEC_PARAM_OUTPUT_OPTION = 170;
constexpr uint32_t H264DEC_PARAM_FLUSH = 180;

struct H264DecIo {
    uint8_t* out_buffer;  // one picture, planar 4:2:0 without padding, or null
    uint32_t out_size;
    uint8_t* in_data;   // one access unit; null or empty asks for a flush
    uint32_t in_size;   // in: length; out: bytes consumed by the walk
    uint32_t idr_flag;  // out: the last unit handled was an IDR slice
};

H264Dec* h264dec_create();
int32_t h264dec_destroy(H264Dec* dec);
int32_t h264dec_set_param(H264Dec* dec, uint32_t id, const uint32_t* value);
int32_t h264dec_decode(H264Dec* dec, H264DecIo* io);

// 32-byte aligned heap blocks; the byte before the block holds the distance back to
// the heap block (1..32).
void* h264dec_aligned_alloc(uint32_t size);
void h264dec_aligned_free(void* block);
