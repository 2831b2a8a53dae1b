// Test-only HE-AAC writer: grafts SBR payloads (and, for a mono core, parametric
// stereo) onto the frames of an AAC-LC ADTS stream made by ffmpeg at half the
// output rate. Any legal header, grid and envelope set defines an output, so
// float decoders can decode what this writes; it needs no encoder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace aactest {

struct SbrWriterOptions {
    int start_freq = 5;
    int stop_freq = 9;
    int xover_band = 0;
    int env_value = 24;  // 1.5 dB steps (one FIXFIX envelope)
    int noise_value = 20;
    bool ps = false;          // mono cores only
    int ps_iid_mode = 0;      // 0, 1, 2 (coarse 10 / 20 / 34 bands), 3, 4, 5 (fine)
    int ps_icc_mode = 0;      // 0, 1, 2
    std::vector<int> ps_iid;  // per parameter band (empty: all 0); cycled when shorter
    std::vector<int> ps_icc;
    bool crc = false;      // extension type 14
    int header_every = 8;  // frames between headers (the first frame always has one)
    // Varied frames: FIXFIX and VARVAR grids with several envelopes and a
    // transient pointer, both delta directions, 3 dB steps, noise floors,
    // inverse filtering, sinusoids; coupling for channel pairs.
    bool rich = false;
    unsigned seed = 1;
    bool coupling = false;
    int noise_level = 10;  // centre of the noise-floor values (0-30; lower is louder)
    bool sinusoids = true;
    int limits = 0;
    // Faults for concealment tests: frames whose CRC is wrong, whose payload
    // carries one byte more than its syntax, whose payload bytes after the
    // first are replaced by pseudo-random ones; and the first frame with a header.
    std::vector<int> bad_crc, long_payload, garbage;
    // Rich frames whose first envelope (coded in frequency direction) does not
    // start where the previous frame's last one ended.
    std::vector<int> misjoin;
    // Rich frames: the header's amp_res. With 0 the same energies are sent in
    // 1.5 dB steps (every envelope value and delta doubled).
    int amp_res = 1;
    // Frames of a parametric-stereo stream that carry no PS block.
    std::vector<int> no_ps;
    // Rich pairs with `coupling`: frames written uncoupled. Across a change the
    // first envelope may still be coded in time direction, against the
    // previous values taken into the new form (a former balance channel takes
    // the level, a new level the mean of both sides, a new balance the centre).
    std::vector<int> uncoupled;
    // When set, each rich channel's envelope values as the decoder holds them
    // after delta decoding (balance values doubled), a frame and channel each.
    struct Planned {
        int frame, channel;
        std::vector<int> env;
    };
    std::vector<Planned>* planned = nullptr;
    int first_header = 0;  // 1: inverse filtering off, 2: FIXFIX grids only, 4: no time deltas, 8: no pointer
    int freq_scale = 2, alter_scale = 1, noise_bands = 2;
    int limiter_bands = 2, limiter_gains = 2, interpol_freq = 1, smoothing_mode = 1;
};

// Empty on failure, with `error` set.
std::vector<uint8_t> sbr_graft(const std::vector<uint8_t>& lc, const SbrWriterOptions& o, std::string* error);

// Element injector: puts behind the first element of every frame of an LC
// ADTS stream what ffmpeg never writes. Each field that is not asked for is
// left out.
struct InjectOptions {
    int dse_bytes = -1;       // a data stream element of this many bytes (0-510)
    bool dse_align = false;   // with data_byte_align_flag
    bool cce = false;         // a dependent coupling element (max_sfb 0) on the first element
    int drc_ctl = -1;         // a DRC fill element: one band, this dyn_rng_ctl (0-127)
    bool drc_cut = false;     // dyn_rng_sgn
    int prog_ref_level = -1;  // prog_ref_level (0-127) when present
    // One pulse in the first long-window channel stream of each frame (its
    // spectral data unchanged): start band, offset and amplitude.
    int pulse_sfb = -1, pulse_offset = 0, pulse_amp = 0;
    // Corrupt frames: a data stream element whose count claims 510 bytes
    // where only `dse_bytes` follow; a pulse whose start band (63) lies beyond
    // the bands.
    std::vector<int> overrun, bad_pulse;
    // Inverts window_shape in every ics_info of the odd frames (the decoders then
    // switch between the sine and the KBD windows).
    bool flip_window_shape = false;
    // Channel configuration 0 in the headers and a program config element in
    // front of every frame's elements, listing the coupling element when `cce`.
    bool pce = false;
    // Framing: frames with the CRC word, and `blocks` (1-4) raw data blocks a
    // frame (consecutive frames merged; a tail of fewer is left out). Frames of
    // `short_frames` (indexes after merging) lose the second half of their last
    // block: they run past their end.
    bool crc = false;
    int blocks = 1;
    std::vector<int> short_frames;
};
std::vector<uint8_t> element_inject(const std::vector<uint8_t>& lc, const InjectOptions& o, std::string* error);

// Rewrites an ADTS stream of one-block frames without CRC into frames of
// `blocks` raw data blocks, with the check words when `crc` (see InjectOptions).
std::vector<uint8_t> adts_repack(const std::vector<uint8_t>& adts, int blocks, bool crc,
                                 const std::vector<int>& short_frames = {});
// CRC-16 (x^16 + x^15 + x^2 + 1, preset all ones) of a bit string.
uint32_t crc16_reference(const std::vector<int>& bits);

// CRC-10 (x^10 + x^9 + x^5 + x^4 + x + 1) of a bit string by polynomial division,
// written independently of the decoder's.
uint32_t crc10_reference(const std::vector<int>& bits);

}  // namespace aactest
