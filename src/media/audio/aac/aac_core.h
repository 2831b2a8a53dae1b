// The AAC core decoder: its state record, the frame entry point and the
// raw_data_block syntax, spectral reconstruction and the inverse filterbank.
// At most two output channels are decoded per frame (one channel pair, or up
// to two single-channel / LFE elements); other elements are parsed and dropped.
#pragma once

#include <cstddef>
#include <cstdint>

#include "media/audio/aac/aac_bits.h"
#include "media/audio/aac/aac_config.h"

namespace aac {

// Element error numbers.
enum AacError {
    kAacOk = 0,
    kAacErrNoMemory = 4,
    kAacErrOverrun = 5,
    kAacErrGainControl = 6,
    kAacErrPulseShort = 7,
    kAacErrScalefactor = 9,
    kAacErrChannels = 16,
    kAacErrElements = 17,
    kAacErrSection = 18,
    kAacErrMaxSfb = 19,
    kAacErrPairSlot = 24,
    kAacErrPrediction = 31,
    kAacErrFrame = 32,
};

constexpr int kTimeHistory = 288;  // QMF analysis history kept in front of each time buffer
constexpr int kTimeSamples = 2048;

struct AacTns {
    uint8_t n_filt[8];
    uint8_t coef_res[8];
    uint8_t length[8][4];
    uint8_t order[8][4];
    uint8_t direction[8][4];
    uint8_t compress[8][4];
    int8_t coef[8][4][32];
};

struct AacIcs {
    uint8_t max_sfb;
    uint8_t num_groups;
    uint8_t num_windows;
    uint8_t num_swb;
    uint8_t window_sequence;
    uint8_t window_shape;
    uint8_t group_len[8];
    const uint16_t* swb_offset;  // num_swb + 1 entries
    uint8_t grouping;
    uint8_t global_gain;
    uint8_t pulse_present, tns_present, gain_present;
    uint8_t intensity_used, noise_used;
    uint8_t pulse_count, pulse_start_sfb;
    uint8_t pulse_offset[4], pulse_amp[4];
    uint8_t sect_count[8];
    uint8_t cb[8][120];  // codebook per group and band
    int16_t sf[8][120];  // scale factor / intensity position / noise energy
};

struct AacDrc {
    uint8_t present;
    uint8_t num_bands;
    uint8_t pce_tag;
    uint8_t excluded_present;
    uint8_t band_top[17];
    uint8_t prog_ref_level;
    uint8_t sign[17];
    uint8_t ctl[17];
    uint8_t excluded[64];
    uint8_t additional_excluded;
    int16_t cut, boost;
};

struct SbrPayload {
    uint8_t element;   // 0 SCE, 1 CPE
    uint8_t ext_type;  // 13 or 14
    uint8_t length;    // bytes, the byte with the extension type counted
    uint8_t first4;
    uint8_t bytes[127];
};
struct SbrPayloadList {
    int count;
    SbrPayload p[2];
};

struct AacAdtsHeader {
    int id, layer, protection_absent, profile, sampling_index, private_bit;
    int channel_config, original, home;
    int frame_length, buffer_fullness, raw_blocks;
    int crc;
};

struct SbrDecoder;

struct AacCore {
    AacBits bits;
    int skip;
    AacAdtsHeader* adts;
    uint32_t frames_decoded;
    int flags;        // bit 0 SBR output at the core rate; bit 1 mono source made stereo
    int header_type;  // 0 raw, 1 ADTS, 2 ADIF
    int multichannel;
    int32_t sample_rate;
    int sampling_index;
    int object_type;
    int channel_config;
    int channels;  // channels of the current frame
    int elements;
    int first_element;
    int lfe_count;
    uint8_t slot_channels[2];
    AacDrc drc;
    int frame_toggle;
    int16_t* time_block;  // both time buffers, each with the history in front
    int16_t* time[2];
    int32_t* overlap[2];
    uint8_t prev_shape[2];
    int pce_present;
    AacPce pce;
    uint8_t slot_kind[2];
    uint8_t chosen_tag[2];  // 255 none; bit 5 marks an LFE tag
    int pair_chosen;
    int two_singles;
    int element_selected;
    int slots_filled;
    int last_single;  // the last frame decoded one single channel
    // work areas
    int16_t quant[2][1024];
    int32_t spec[2][1024];
    int32_t work[2048];       // transform scratch
    int16_t noise_raw[1024];  // the left channel's noise before scaling (pairs)
    AacIcs ics[2];
    AacTns tns[2];
    uint8_t ms_mask_present;
    uint8_t ms_used[8][64];
    uint32_t noise_seed;
    int probe_mode;  // 0 decode, 1 SBR detection, 2 SBR and PS detection
    int sbr_found, sbr_assumed, downsampled_sbr;
    SbrPayloadList sbr_payloads;
    int ps_found;
    int buffers_ready;
    // bit positions in the frame's raw block: after the first SCE/CPE/LFE element
    // and after the END id (kept for tools that edit streams)
    long first_element_end;
    long end_position;
    long pulse_flag_position;       // of the first long-window ICS's pulse_data_present, or -1
    long window_shape_position[4];  // of the first four ics_info window_shape bits
    int window_shape_count;
    // ADTS frames of several raw data blocks: the next block to decode of the frame
    // last offered (0: none), where it starts (bits) and which frame that was
    int adts_next_block;
    long adts_block_bit;
    uint32_t adts_frame_id;
    int fill_consumed;  // the channel element just decoded took a following FIL
    // SBR reconstruction: 0 off, 1 output at twice the core rate, 2 at the core rate
    int sbr_mode;
    SbrDecoder* sbr;    // made at the first frame that needs it
    int16_t held[2];    // last core sample of each channel, while no SBR decoder could be made
    int frame_samples;  // samples per channel the last frame produced
};

AacCore* aac_core_new();
int aac_core_alloc_buffers(AacCore* core, int channels);
void aac_core_reset(AacCore* core);
void aac_core_free(AacCore* core);

// Decodes one frame at data[0..length). The used word receives the bytes
// consumed (low 16 bits) and the samples per channel (high 16 bits).
int aac_core_decode_frame(AacCore* core, uint32_t* used, const uint8_t* data, size_t length);
void aac_core_map_pce_channels(AacCore* core);
// Window count, groups and band offsets from the window sequence and grouping bits.
void aac_calc_window_grouping(AacIcs* ics, int rate_index);
int aac_decode_raw_data_block(AacCore* core);

// Parses an ADTS header at the reader's position (after the sync search).
// Returns false when the bits there are not a usable header.
bool aac_parse_adts_header(AacBits* bits, AacAdtsHeader* h);
// A usable header at p (7 bytes available): sync, layer 0, rate index 0-11,
// frame length at least the header size.
bool aac_is_adts_header(const uint8_t* p, size_t avail);

// Spectral tools and filterbank (one channel).
void aac_inverse_quantize(AacCore* core, const AacIcs* ics, const int16_t* q, int32_t* spec);
// left: the left channel of a pair (keeps its raw noise); ics_l: when set, the
// right channel reuses the left's raw noise where both bands are noise and M/S says so.
void aac_noise_substitution(AacCore* core, const AacIcs* ics, int32_t* spec, bool keep_raw, const AacIcs* ics_l);
void aac_ms_stereo(AacCore* core, const AacIcs* ics, int32_t* l, int32_t* r);
void aac_intensity_stereo(AacCore* core, const AacIcs* ics_r, int32_t* l, int32_t* r);
void aac_tns_apply(const AacCore* core, const AacIcs* ics, const AacTns* tns, int32_t* spec);
void aac_drc_apply(const AacDrc* drc, int32_t* spec);
void aac_drc_init(AacDrc* drc, int cut, int boost);
void aac_inverse_filterbank(AacCore* core, const AacIcs* ics, int32_t* spec, int16_t* out, int ch);
// The same on the kernels of a given table (aac_core_kernels.h).
struct CoreKernels;
void aac_inverse_filterbank_with(const CoreKernels& k, AacCore* core, const AacIcs* ics, int32_t* spec, int16_t* out,
                                 int ch);
// Dequantised value of one quantised line (helper exposed for tests).
int32_t aac_iq_line(int x, int sf);
// aac_iq_line over the n lines of one band of scale factor sf (zero lines are
// left as they are), small values from one table at one scale.
void aac_iq_band(const int16_t* q, int n, int sf, int32_t* out);

}  // namespace aac
