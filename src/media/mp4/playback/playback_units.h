// The player's walk over a track's sample tables and its conversion of stored
// samples into the live unit forms (kept apart from the reader thread so that they
// can be checked on their own).
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "media/mp4/reader/mp4_header.h"

struct PlaybackSample {
    uint64_t offset = 0;
    uint32_t size = 0;
    uint32_t time_ms = 0;
    uint32_t index = 0;  // 0-based
};

// A walk over one track's sample tables. Every index is checked against its table;
// a table that runs out ends the track.
struct PlaybackCursor {
    const PlaybackTrack* t = nullptr;
    uint32_t sample = 0;
    uint32_t chunk = 0;
    bool chunk_open = false;
    uint32_t left_in_chunk = 0;
    uint32_t stsc_entry = 0;
    uint64_t offset = 0;
    uint32_t stts_entry = 0, stts_used = 0;
    uint64_t time = 0;  // media units

    void rewind()
    {
        const PlaybackTrack* keep = t;
        *this = PlaybackCursor{};
        t = keep;
    }
    uint32_t count() const { return t->fixed_sample_size ? t->sample_count : uint32_t(t->sample_sizes.size()); }
    bool next(PlaybackSample* out)
    {
        if (!t || t->time_scale == 0 || sample >= count() || t->stsc.empty())
            return false;
        for (uint32_t guard = 0; left_in_chunk == 0; ++guard) {
            if (chunk_open)
                ++chunk;
            chunk_open = true;
            if (chunk >= t->chunk_offsets.size() || guard > t->chunk_offsets.size())
                return false;
            while (stsc_entry + 1 < t->stsc.size() && t->stsc[stsc_entry + 1].first_chunk <= chunk + 1)
                ++stsc_entry;
            left_in_chunk = t->stsc[stsc_entry].samples_per_chunk;
            offset = t->chunk_offsets[chunk];
        }
        out->index = sample;
        out->offset = offset;
        out->size = t->fixed_sample_size ? t->fixed_sample_size : t->sample_sizes[sample];
        out->time_ms = uint32_t(std::min<uint64_t>(time * 1000 / t->time_scale, 0xFFFFFFFFu));
        if (stts_entry < std::min(t->stts_counts.size(), t->stts_deltas.size())) {
            time += t->stts_deltas[stts_entry];
            if (++stts_used >= t->stts_counts[stts_entry])
                ++stts_entry, stts_used = 0;
        }
        offset += out->size;
        ++sample;
        --left_in_chunk;
        return true;
    }
};

// The largest unit a track's samples become in the rings: the largest sample,
// plus what the live form adds (a 4-byte start code for each NAL length field
// of fewer bytes, at most one every 2 bytes; an ADTS header of 7 bytes).
inline uint32_t playback_largest_unit(const PlaybackTrack& t, bool audio)
{
    uint64_t largest = t.fixed_sample_size;
    for (uint32_t s : t.sample_sizes)
        largest = std::max<uint64_t>(largest, s);
    if (audio)
        largest += 7;
    else if (t.codec == kMp4hdrCodecAvc && t.nal_length_size < 4)
        largest += (largest / (t.nal_length_size + 1) + 1) * (4 - t.nal_length_size);
    return uint32_t(std::min<uint64_t>(largest, 0xFFFFFFFFu));
}

namespace aac {
class AacBlockFinder;
}

// How raw AAC access units get their ADTS header (pass_through: MPEG audio). With a
// block finder, a sample of several raw data blocks (as files recorded before each
// block became a sample hold them) gets a header that says how many it has.
struct PlaybackAdts {
    bool pass_through = false;
    uint32_t profile = 1, sfi = 0, channels = 2;
    aac::AacBlockFinder* blocks = nullptr;
};

// Length-prefixed NAL units (length fields of length_size bytes: 1, 2 or 4) -> Annex B, starting at the first slice
// as live units do; a sample that is Annex B already passes. *idr: some NAL unit is
// an IDR slice. False for a damaged sample.
bool playback_video_unit(const std::vector<uint8_t>& in, std::vector<uint8_t>* out, bool* idr,
                         uint32_t length_size = 4);
// A stored audio sample -> the unit the audio threads take.
bool playback_audio_unit(const std::vector<uint8_t>& in, const PlaybackAdts& adts, std::vector<uint8_t>* out);
