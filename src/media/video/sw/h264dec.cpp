// The outside face of the software decoder and its unit walk.
#include <cstring>

#include "media/runtime/memory.h"
#include "media/video/sw/h264dec_internal.h"

struct H264Dec {
    uint32_t output_option;
    h264sw::Context ctx;
};

void* h264dec_aligned_alloc(uint32_t size)
{
    if (size > UINT32_MAX - 32)
        return nullptr;
    auto* base = static_cast<uint8_t*>(mem_alloc(0, size + 32));
    if (!base)
        return nullptr;
    uintptr_t a = reinterpret_cast<uintptr_t>(base);
    uintptr_t aligned = (a + 31) & ~uintptr_t(31);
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
    std::memset(dec, 0, sizeof(*dec));
    return dec;
}

int32_t h264dec_destroy(H264Dec* dec)
{
    if (!dec)
        return H264DEC_ERR_NULL_HANDLE;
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
    if (id == H264DEC_PARAM_FLUSH)
        return 0;
    return H264DEC_ERR_BAD_PARAM;
}

namespace {

// One access unit: parameter sets are stored, slices are handed on.
int32_t decode_units(h264sw::Context* ctx)
{
    int32_t result = 0;
    uint8_t* pos = ctx->in_start;
    while (pos < ctx->in_end && h264sw::find_unit(ctx, pos)) {
        uint8_t* unit = ctx->unit;
        uint32_t len = ctx->unit_len;
        int type = 12;
        if (len > 3) {
            uint8_t hdr = unit[3];
            ctx->nal_ref_idc = (hdr >> 5) & 3;
            type = hdr & 31;
        }
        ctx->nal_unit_type = type;
        const uint8_t* payload = unit + 4;
        uint32_t payload_len = len > 4 ? len - 4 : 0;
        switch (type) {
        case 1:
        case 5:
            ctx->last_nal_type = type;
            break;
        case 2:
        case 3:
        case 4:
            result = H264DEC_ERR_UNSUPPORTED;
            break;
        case 7: {
            int32_t rc = h264sw::parse_sps(ctx, payload, payload_len);
            if (rc)
                return rc;
            break;
        }
        case 8: {
            int32_t rc = h264sw::parse_pps(ctx, payload, payload_len);
            if (rc)
                return rc;
            break;
        }
        default:
            break;
        }
        pos = unit + len + ctx->removed;
    }
    ctx->consumed = static_cast<uint32_t>(pos - ctx->in_start);
    return result;
}

}  // namespace

int32_t h264dec_decode(H264Dec* dec, H264DecIo* io)
{
    if (!dec || !io)
        return H264DEC_ERR_NULL_HANDLE;
    h264sw::Context* ctx = &dec->ctx;
    if (!io->in_data || io->in_size == 0) {
        io->idr_flag = 0;
        return 0;
    }
    ctx->in_start = io->in_data;
    ctx->in_end = io->in_data + io->in_size;
    ctx->consumed = 0;
    ctx->last_nal_type = 0;
    int32_t rc = decode_units(ctx);
    io->in_size = ctx->consumed;
    if (!ctx->seq_started)
        return H264DEC_ERR_NO_PICTURE;
    if (rc)
        return rc;
    io->idr_flag = ctx->last_nal_type == 5;
    return 0;
}
