// SBR side information: the CRC-10 of protected payloads, sbr_header() with its
// reset rule, the frequency band tables it defines, and the channel data
// (grid, delta directions, inverse filtering, envelopes, noise floors,
// sinusoids, extended data with parametric stereo). The reconstruction that
// uses them (QMF banks, HF generation and adjustment) is in aac_sbr_dec.cpp.
#pragma once

#include <cstdint>

#include "media/audio/aac/aac_bits.h"

namespace aac {

struct SbrPayload;
struct PsFrame;

struct SbrHeader {
    int status;  // 0 none, 1 default header, 2 valid header
    int error;   // waiting for a frame that decodes without the previous one
    int prev_error;
    int amp_res;
    int32_t rate;      // SBR output rate
    int channel_mode;  // 0 undetermined, 1 mono, 2 stereo, 3 parametric stereo
    int start_freq, stop_freq, xover_band;
    int freq_scale, alter_scale, noise_bands;
    int limiter_bands, limiter_gains, interpol_freq, smoothing_mode;
};

struct SbrFreqTables {
    int n_master, n_high, n_low, n_q;
    int kx, k0, k2;
    uint8_t master[50];
    uint8_t high[50];
    uint8_t low[50];
    uint8_t noise[6];
};

struct SbrFrameData {
    int frame_class;
    int num_env;  // L_E 1-5
    int t_env[6];
    int freq_res[5];
    int pointer_la;  // -1 when none
    int num_noise;   // L_Q 1-2
    int t_noise[3];
    int num_values;
    int dtdf_env[5];
    int dtdf_noise[2];
    int invf[5];
    int amp_res;
    int coupling;  // 0 none, 1 left of a coupled pair, 2 right (balance)
    uint8_t add_harmonic[48];
    int16_t env[240];
    int16_t noise[10];
};

// The initial header record for an SBR output rate.
void sbr_header_init(SbrHeader* h, int32_t out_rate);
// CRC over `bits` bits after the 10 CRC bits; 1 when it matches.
int sbr_check_crc(AacBits* b, int bits);
// Returns 1 when the decoder must be reset (new tables), else 0.
int sbr_parse_header(SbrHeader* h, AacBits* b, bool cpe);
// 0, or -1 when the header's values give no usable tables.
int sbr_calc_tables(const SbrHeader* h, SbrFreqTables* t);
// 1 on success, 0 on failure. `ps_found` (may be null) is set when the
// extended data carries parametric stereo.
int sbr_parse_sce(SbrHeader* h, const SbrFreqTables* t, SbrFrameData* f, bool ps_allowed, AacBits* b,
                  PsFrame* ps = nullptr);
int sbr_parse_cpe(SbrHeader* h, const SbrFreqTables* t, SbrFrameData* f0, SbrFrameData* f1, AacBits* b);

// The payload-level check of one frame: CRC, header, tables, channel data and the
// length rule. Keeps the header and tables across frames.
struct SbrParser {
    SbrHeader header;
    SbrFreqTables tables;
    SbrFrameData frame[2];
    int tables_valid;
    int tables_changed;  // set when a payload built new tables (cleared by the caller)
    PsFrame* ps;         // receives parametric-stereo data when set
};
void sbr_parser_init(SbrParser* p, int32_t out_rate);
// Returns 1 when the payload was good.
int sbr_parse_payload(SbrParser* p, const SbrPayload* payload, int slot);

}  // namespace aac
