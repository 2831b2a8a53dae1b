// AudioSpecificConfig, GASpecificConfig and program_config_element records and
// parsers, and the sampling-rate index helpers.
#pragma once

#include <cstdint>

#include "media/audio/aac/aac_bits.h"

namespace aac {

struct AacPce {
    uint8_t element_instance_tag;
    uint8_t object_type;
    uint8_t sampling_frequency_index;
    uint8_t num_front, num_side, num_back, num_lfe, num_assoc_data, num_valid_cc;
    uint8_t mono_mixdown_present, mono_mixdown_element;
    uint8_t stereo_mixdown_present, stereo_mixdown_element;
    uint8_t matrix_mixdown_present, matrix_mixdown_idx, pseudo_surround_enable;
    uint8_t front_is_cpe[15], front_tag[15];
    uint8_t side_is_cpe[15], side_tag[15];
    uint8_t back_is_cpe[15], back_tag[15];
    uint8_t lfe_tag[3];
    uint8_t assoc_data_tag[7];
    uint8_t cc_ind_sw[15], cc_tag[15];
    uint8_t channels;
    uint8_t comment_bytes;
    uint8_t comment[255];
};

struct AacConfig {
    int32_t object_type;
    int32_t sampling_index;
    int32_t sampling_rate;
    int32_t channel_config;
    int32_t sync_extension_type;
    int32_t extension_object_type;
    int32_t extension_sampling_index;
    int32_t extension_sampling_rate;
    int32_t sbr_present;  // -1 not signalled, 0 signalled absent, 1 present
    int32_t implicit_sbr;
    int32_t downsampled_sbr;
    int32_t ep_config;
    int32_t frame_length_flag;
    int32_t depends_on_core_coder;
    int32_t core_coder_delay;
    int32_t extension_flag;
    int32_t layer_nr;
    int32_t num_of_sub_frame;
    int32_t layer_length;
    int32_t section_resilience, scalefactor_resilience, spectral_resilience;
    int32_t extension_flag3;
    int32_t pce_present;
    AacPce pce;
};

// Rate of an index 0-11; 0 for every other index.
int32_t aac_sample_rate_from_index(int index);
// Index of an exact table rate, or -1.
int aac_sample_rate_to_index(int32_t rate);

// length > 0: bytes over which a reader is made; length -1: `src` is an AacBits
// already positioned. Returns 0, -1, -2, -3 or -7.
int m4a_parse_audio_specific_config(const void* src, int length, AacConfig* cfg);
int m4a_parse_ga_specific_config(AacBits* bits, int rate_index, int channel_config, int object_type, AacConfig* cfg);
// Returns 0, or -1 for null arguments. `align_base` is the bit position that
// byte alignment is relative to (the start of the reader's buffer: 0).
int m4a_parse_pce(AacPce* pce, AacBits* bits, int align_base);

}  // namespace aac
