// The outside face of the software decoder and its unit walk.
#include <cstring>
#include <initializer_list>

#include "media/runtime/memory.h"
#include "media/video/sw/h264dec_internal.h"

// Wraps the decoder context in a handle that callers create, configure, feed and destroy. A decode
// call points the context at the caller's bytes, lets the unit walk run over them, then copies out
// the picture the context has selected, if there is one. An empty input skips the walk and asks
// only for output selection. The output option is kept beside the context and copied into it at
// the start of each decode, so a change takes effect on the next call.
struct H264Dec {
    uint32_t output_option;
    h264sw::Context ctx;
};

void* h264dec_aligned_alloc(uint32_t size)
{
    // Keeps size + 32 from wrapping round to a tiny allocation.
    if (size > UINT32_MAX - 32)
        return nullptr;
    auto* base = static_cast<uint8_t*>(mem_alloc(0, size + 32));
    if (!base)
        return nullptr;
    uintptr_t a = reinterpret_cast<uintptr_t>(base);
    uintptr_t aligned = (a + 31) & ~uintptr_t(31);
    // An aligned base still moves up, so a byte for the distance exists before the block: base
    // 0x1000 gives 0x1020 and stores 32, base 0x1008 gives 0x1020 and stores 24.
    if (aligned == a)
        aligned += 32;
    auto* block = reinterpret_cast<uint8_t*>(aligned);
    block[-1] = static_cast<uint8_t>(aligned - a);
    return block;
}

void h264dec_aligned_free(void* block)
{
    if (!block)
        return;
    auto* b = static_cast<uint8_t*>(block);
    mem_free(0, b - b[-1]);
}

H264Dec* h264dec_create()
{
    auto* dec = static_cast<H264Dec*>(h264dec_aligned_alloc(sizeof(H264Dec)));
    if (!dec)
        return nullptr;
    std::memset(static_cast<void*>(dec), 0, sizeof(*dec));  // all zero is the empty state
    return dec;
}

void h264sw::set_frame_mbs_limit(H264Dec* dec, int mbs) { dec->ctx.frame_mbs_limit = mbs; }

int32_t h264dec_destroy(H264Dec* dec)
{
    if (!dec)
        return H264DEC_ERR_NULL_HANDLE;
    // The context lives inside the handle's block, so what it holds must be released before the
    // block is.
    h264sw::release_sequence(&dec->ctx);
    h264sw::free_param_sets(&dec->ctx);
    h264dec_aligned_free(dec);
    return 0;
}

int32_t h264dec_set_param(H264Dec* dec, uint32_t id, const uint32_t* value)
{
    if (!dec)
        return H264DEC_ERR_NULL_HANDLE;
    if (id == H264DEC_PARAM_OUTPUT_OPTION) {
        if (!value)
            return H264DEC_ERR_BAD_PARAM;
        dec->output_option = *value;
        return 0;
    }
    if (id == H264DEC_PARAM_FLUSH) {
        if (dec->ctx.seq_started)
            h264sw::flush_marks(&dec->ctx);
        return 0;
    }
    return H264DEC_ERR_BAD_PARAM;
}

bool h264sw::output_geometry(const H264Dec* dec, int* width, int* height)
{
    if (!dec || !dec->ctx.out_pic)
        return false;
    *width = dec->ctx.out_pic->width;
    *height = dec->ctx.out_pic->height;
    return true;
}

bool h264sw::last_picture_incomplete(const H264Dec* dec)
{
    return dec && dec->ctx.seq_started && dec->ctx.last_decoded && dec->ctx.decoded_mbs < dec->ctx.mbs;
}

void h264sw::copy_frame(uint8_t* dst, const h264sw::FrameStore* f)
{
    int w = f->width, h = f->height;
    for (int y = 0; y < h; ++y, dst += w)
        std::memcpy(dst, f->cy + size_t(y) * size_t(f->pitch), size_t(w));
    // Chroma rows are half the luma pitch apart in the store but are written w / 2 apart, with no
    // padding.
    int cp = f->pitch / 2;
    for (const uint8_t* plane : {f->cu, f->cv})
        for (int y = 0; y < h / 2; ++y, dst += w / 2)
            std::memcpy(dst, plane + size_t(y) * size_t(cp), size_t(w / 2));
}

int32_t h264dec_decode(H264Dec* dec, H264DecIo* io)
{
    if (!dec || !io)
        return H264DEC_ERR_NULL_HANDLE;
    h264sw::Context* ctx = &dec->ctx;
    ctx->output_option = dec->output_option;
    if (!io->in_data || io->in_size == 0) {
        io->idr_flag = 0;
        ctx->out_pic = nullptr;
        if (ctx->seq_started)
            h264sw::choose_output(ctx, true);
    } else {
        ctx->in_start = io->in_data;
        ctx->in_end = io->in_data + io->in_size;
        ctx->consumed = 0;
        int32_t rc = h264sw::decode_nal_units(ctx);
        io->in_size = ctx->consumed;
        // Tested before rc, so a walk error with no sequence started is reported as
        // H264DEC_ERR_NO_PICTURE.
        if (!ctx->seq_started)
            return H264DEC_ERR_NO_PICTURE;
        if (rc)
            return rc;
        io->idr_flag = ctx->last_nal_type == 5;
    }
    const h264sw::FrameStore* f = ctx->out_pic;
    if (!f)
        return 0;
    // Without a buffer the picture is only announced; output_geometry can then give its size.
    if (!io->out_buffer)
        return H264DEC_PICTURE_READY;
    // 64-bit arithmetic keeps the product from wrapping before the comparison; 176x144 needs 25344
    // + 12672 = 38016 bytes.
    uint64_t need = uint64_t(f->width) * uint64_t(f->height);
    need += need / 2;
    if (io->out_size < need)
        return H264DEC_ERR_OUTPUT_SMALL;
    h264sw::copy_frame(io->out_buffer, f);
    return H264DEC_PICTURE_READY;
}
