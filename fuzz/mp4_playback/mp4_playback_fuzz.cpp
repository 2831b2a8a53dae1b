// Fuzz target: the player's header read, its walk over every track's sample tables
// and the conversion of each sample into the live unit forms, over the same bytes
// (the file's own bytes serve as sample data).
#include <cstdint>
#include <memory>
#include <vector>

#include "media/mp4/playback/playback_units.h"
#include "media/mp4/reader/mp4_header.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mp4io::Stream* s = mp4io::open_memory(data, size);
    if (!s)
        return 0;
    auto f = std::make_unique<Mp4hdrFile>();
    const int rc = mp4hdr_read(s, f.get());
    mp4io::close(s);
    if (rc != 0)
        return 0;
    std::vector<uint8_t> sample, unit;
    for (const PlaybackTrack& t : f->tracks) {
        PlaybackCursor c;
        c.t = &t;
        PlaybackAdts adts;
        adts.pass_through = t.codec == kMp4hdrCodecMp3;
        PlaybackSample p;
        uint32_t last_index = 0;
        for (int i = 0; i < 20000 && c.next(&p); ++i) {
            if (i > 0 && p.index != last_index + 1)
                __builtin_trap();  // samples come in order, each once
            last_index = p.index;
            if (p.offset >= size || p.size > size - p.offset)
                continue;
            sample.assign(data + p.offset, data + p.offset + p.size);
            bool idr = false;
            playback_video_unit(sample, &unit, &idr, t.nal_length_size);
            playback_audio_unit(sample, adts, &unit);
        }
        c.rewind();
        if (c.next(&p) && p.index != 0)
            __builtin_trap();
    }
    return 0;
}
