// Elementary-stream readers: H.264 Annex B byte streams cut into access units
// (with every start code rewritten to 4 bytes) and AAC ADTS frames (with the
// MPEG-2 identifier set).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "mpegts.h"

namespace tsgen {

struct VideoUnit {
    Bytes data;        // NAL units, each behind 00 00 00 01
    bool idr = false;  // holds an IDR slice
};

// Cuts an Annex B stream into access units: a new unit starts at an access
// unit delimiter, SPS, PPS or SEI that follows a slice, or at a slice whose
// first_mb_in_slice is 0. Throws on a stream without slices.
std::vector<VideoUnit> h264_access_units(const Bytes& annexb);

struct AudioFrame {
    Bytes data;           // the whole ADTS frame, header included
    unsigned blocks = 1;  // raw data blocks in it (1024 samples each)
};

struct AudioInfo {
    unsigned sample_rate = 0;
    unsigned channels = 0;
    unsigned sampling_index = 0;
};

// Splits an ADTS stream into frames and sets the ID bit (MPEG-2) in each
// header. Throws when the stream loses sync.
std::vector<AudioFrame> adts_frames(const Bytes& adts, AudioInfo* info);

// True when the 7 header bytes are one of the ADTS headers the receiver's
// framing accepts (MPEG-2 AAC LC at 12, 16, 22.05, 24 or 48 kHz in the
// combinations it lists, frames shorter than 2048 bytes).
bool adts_header_accepted(const uint8_t* h);

Bytes read_binary(const std::string& path);

}  // namespace tsgen
