/*
 * Turns the bits of an AAC stream description into an AacConfig. m4a_parse_audio_specific_config
 * reads object type, rate and channels, hands the general audio part to
 * m4a_parse_ga_specific_config, which calls m4a_parse_pce when the channel configuration is 0, and
 * then settles how SBR is signalled. All three advance one shared AacBits reader, so the order of
 * the reads is the format itself. Past the end the reader gives zeros instead of failing, so
 * overrun() has to be asked separately.
 */
#include "media/audio/aac/aac_config.h"

#include <cstring>

#include "media/audio/aac/aac_tables.h"

namespace aac {

int32_t aac_sample_rate_from_index(int index)
{
    if (index < 0 || index > 11)
        return 0;
    return kSampleRates[index];
}

int aac_sample_rate_to_index(int32_t rate)
{
    for (int i = 0; i < 12; ++i)
        if (kSampleRates[i] == rate)
            return i;
    return -1;
}

static bool accepted_object_type(int t) { return t == 2 || t == 5 || t == 17 || t == 22; }

static int32_t read_rate(AacBits* b, int index)
{
    // Index 15 is the escape: the rate itself follows in 24 bits. Indexes 12 to 14 have no table
    // entry and give 0, which the caller refuses.
    if (index == 15)
        return static_cast<int32_t>(b->read(24));
    return aac_sample_rate_from_index(index);
}

// Running out of bits still returns 0 with zero fields, so callers test overrun() before they use
// the record. The count fields are 2, 3 or 4 bits wide and so cannot exceed the 3, 7 and 15
// entries of their arrays.
int m4a_parse_pce(AacPce* pce, AacBits* b, int align_base)
{
    if (!pce || !b)
        return -1;
    std::memset(pce, 0, sizeof(*pce));
    pce->element_instance_tag = static_cast<uint8_t>(b->read(4));
    pce->object_type = static_cast<uint8_t>(b->read(2) + 1);
    pce->sampling_frequency_index = static_cast<uint8_t>(b->read(4));
    pce->num_front = static_cast<uint8_t>(b->read(4));
    pce->num_side = static_cast<uint8_t>(b->read(4));
    pce->num_back = static_cast<uint8_t>(b->read(4));
    pce->num_lfe = static_cast<uint8_t>(b->read(2));
    pce->num_assoc_data = static_cast<uint8_t>(b->read(3));
    pce->num_valid_cc = static_cast<uint8_t>(b->read(4));
    if ((pce->mono_mixdown_present = static_cast<uint8_t>(b->read1())))
        pce->mono_mixdown_element = static_cast<uint8_t>(b->read(4));
    if ((pce->stereo_mixdown_present = static_cast<uint8_t>(b->read1())))
        pce->stereo_mixdown_element = static_cast<uint8_t>(b->read(4));
    if ((pce->matrix_mixdown_present = static_cast<uint8_t>(b->read1()))) {
        pce->matrix_mixdown_idx = static_cast<uint8_t>(b->read(2));
        pce->pseudo_surround_enable = static_cast<uint8_t>(b->read1());
    }
    int ch = 0;
    auto list = [&](int n, uint8_t* is_cpe, uint8_t* tag) {
        for (int i = 0; i < n; ++i) {
            is_cpe[i] = static_cast<uint8_t>(b->read1());
            tag[i] = static_cast<uint8_t>(b->read(4));
            // A pair adds two channels, a single one: front single and pair, back pair and one LFE
            // give 1 + 2 + 2 + 1 = 6. The largest sum, 3 * 15 * 2 + 3 = 93, fits the 8-bit field.
            ch += is_cpe[i] ? 2 : 1;
        }
    };
    list(pce->num_front, pce->front_is_cpe, pce->front_tag);
    list(pce->num_side, pce->side_is_cpe, pce->side_tag);
    list(pce->num_back, pce->back_is_cpe, pce->back_tag);
    for (int i = 0; i < pce->num_lfe; ++i) {
        pce->lfe_tag[i] = static_cast<uint8_t>(b->read(4));
        ++ch;
    }
    for (int i = 0; i < pce->num_assoc_data; ++i)
        pce->assoc_data_tag[i] = static_cast<uint8_t>(b->read(4));
    for (int i = 0; i < pce->num_valid_cc; ++i) {
        pce->cc_ind_sw[i] = static_cast<uint8_t>(b->read1());
        pce->cc_tag[i] = static_cast<uint8_t>(b->read(4));
    }
    pce->channels = static_cast<uint8_t>(ch);
    // The comment starts on a byte boundary counted from align_base: at bit 45 with base 0, 45 & 7
    // is 5 and 3 bits are skipped.
    long pos = b->position() - align_base;
    if (pos & 7)
        b->skip(static_cast<int>(8 - (pos & 7)));
    pce->comment_bytes = static_cast<uint8_t>(b->read(8));
    for (int i = 0; i < pce->comment_bytes; ++i)
        pce->comment[i] = static_cast<uint8_t>(b->read(8));
    return 0;
}

int m4a_parse_ga_specific_config(AacBits* b, int, int channel_config, int object_type, AacConfig* cfg)
{
    cfg->frame_length_flag = static_cast<int32_t>(b->read1());
    if (cfg->frame_length_flag)
        return -3;  // 960-sample frames are not decoded
    cfg->depends_on_core_coder = static_cast<int32_t>(b->read1());
    if (cfg->depends_on_core_coder)
        cfg->core_coder_delay = static_cast<int32_t>(b->read(14));
    cfg->extension_flag = static_cast<int32_t>(b->read1());
    if (channel_config == 0) {
        if (m4a_parse_pce(&cfg->pce, b, 0) != 0 || b->overrun())
            return -3;
        cfg->pce_present = 1;
    }
    if (object_type == 6 || object_type == 20)
        cfg->layer_nr = static_cast<int32_t>(b->read(3));
    if (cfg->extension_flag) {
        if (object_type == 22) {
            cfg->num_of_sub_frame = static_cast<int32_t>(b->read(5));
            cfg->layer_length = static_cast<int32_t>(b->read(11));
        }
        if (object_type == 17 || object_type == 19 || object_type == 20 || object_type == 23) {
            cfg->section_resilience = static_cast<int32_t>(b->read1());
            cfg->scalefactor_resilience = static_cast<int32_t>(b->read1());
            cfg->spectral_resilience = static_cast<int32_t>(b->read1());
        }
        cfg->extension_flag3 = static_cast<int32_t>(b->read1());
    }
    return 0;
}

static long remaining_bits(const AacBits* b, int length)
{
    // With length -1 the reader belongs to the caller and may start anywhere, so only the reader
    // knows its end.
    return length > 0 ? static_cast<long>(length) * 8 - b->position() : b->bits_left();
}

int m4a_parse_audio_specific_config(const void* src, int length, AacConfig* cfg)
{
    if (!src || !cfg || length == 0 || length < -1)
        return -1;
    AacBits own;
    AacBits* b;
    if (length == -1) {
        b = static_cast<AacBits*>(const_cast<void*>(src));
    } else {
        // The caller's bytes are only borrowed by this local reader, and the parsed values are
        // copied into cfg.
        if (own.init(static_cast<const uint8_t*>(src), static_cast<size_t>(length)) != 0)
            return -7;
        b = &own;
    }
    std::memset(cfg, 0, sizeof(*cfg));

    int object_type = static_cast<int>(b->read(5));
    int index = static_cast<int>(b->read(4));
    int32_t rate = read_rate(b, index);
    int chan = static_cast<int>(b->read(4));
    if (!accepted_object_type(object_type))
        return -1;
    if (rate == 0)
        return -2;
    if (chan > 7)
        return -3;
    // Stays -1 unless the stream speaks about SBR; the last step of this function relies on
    // telling that from an explicit 0.
    cfg->sbr_present = -1;

    int ext_index = -1;
    int32_t ext_rate = 0;
    if (object_type == 5) {
        cfg->extension_object_type = 5;
        cfg->sbr_present = 1;
        ext_index = static_cast<int>(b->read(4));
        if (ext_index == index)
            cfg->downsampled_sbr = 1;
        ext_rate = read_rate(b, ext_index);
        // The type read first only announced SBR; the core coder's own type follows the extension
        // rate and selects the syntax below.
        object_type = static_cast<int>(b->read(5));
    }
    int result = 0;
    switch (object_type) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 6:
    case 7:
    case 17:
    case 19:
    case 20:
    case 21:
    case 22:
    case 23:
        result = m4a_parse_ga_specific_config(b, index, chan, object_type, cfg);
        if (result != 0)
            return result;
        break;
    default: break;
    }
    if (object_type == 17 || (object_type >= 19 && object_type <= 27)) {
        cfg->ep_config = static_cast<int32_t>(b->read(2));
        if (cfg->ep_config == 2 || cfg->ep_config == 3)
            return -1;
    }
    // Backward-compatible signalling sits behind the ordinary config. It needs 11 bits of sync
    // word and 5 of type, hence at least 16 bits left; a config that already announced type 5 is
    // not searched again.
    if (cfg->extension_object_type != 5 && remaining_bits(b, length) >= 16 && !b->overrun()) {
        cfg->sync_extension_type = static_cast<int32_t>(b->read(11));
        if (cfg->sync_extension_type == 0x2B7) {
            int ext_type = static_cast<int>(b->read(5));
            if (ext_type == 5) {
                cfg->extension_object_type = 5;
                cfg->sbr_present = static_cast<int32_t>(b->read1());
                if (cfg->sbr_present) {
                    ext_index = static_cast<int>(b->read(4));
                    if (ext_index == index)
                        cfg->downsampled_sbr = 1;
                    ext_rate = read_rate(b, ext_index);
                }
            }
        }
    }
    cfg->object_type = object_type;
    cfg->sampling_index = index;
    cfg->sampling_rate = rate;
    cfg->channel_config = chan;
    if (ext_index >= 0) {
        // SBR at most doubles the core rate. Three steps up the rate table is the doubled rate:
        // index 6 (24000) becomes index 3 (48000).
        if (ext_rate > 2 * rate) {
            ext_rate = 2 * rate;
            ext_index = index - 3;
        }
        cfg->extension_sampling_index = ext_index;
        cfg->extension_sampling_rate = ext_rate;
    }
    // Nothing was said about SBR. A core of 24000 or less is assumed to carry it at twice the
    // rate, so 22050 gives 44100; above that only the downsampled setting is noted and no
    // extension rate is set.
    if ((object_type == 2 || object_type == 5) && cfg->sbr_present == -1) {
        if (rate <= 24000) {
            cfg->implicit_sbr = 1;
            cfg->extension_sampling_index = index - 3;
            cfg->extension_sampling_rate = 2 * rate;
        } else {
            cfg->downsampled_sbr = 1;
        }
    }
    return result;
}

}  // namespace aac
