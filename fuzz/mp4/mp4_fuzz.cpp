// Fuzz target: the MP4/3GP reader (open, information calls, every frame, seeks)
// and the player's header reader, over the same bytes.
#include <cstdint>
#include <memory>
#include <vector>

#include "media/mp4/reader/mp4_header.h"
#include "media/mp4/reader/mp4_reader.h"

namespace {

void read_movie(mp4io::Stream* s)
{
    Mp4Reader* r = nullptr;
    if (mp4r_open_stream(s, u"fuzz.mp4", &r) == 0) {
        Mp4MediaInfo m;
        Mp4VideoInfo v;
        Mp4AudioInfo a;
        mp4r_get_info(r, &m);
        mp4r_get_video_info(r, &v);
        mp4r_get_audio_info(r, &a);
        uint32_t largest = 0;
        mp4r_read_video_frame(r, nullptr, 0, &largest, nullptr, nullptr, nullptr);
        std::vector<uint8_t> buffer(largest > (1u << 20) ? (1u << 20) : largest + 1);
        for (int i = 0; i < 2000; ++i) {
            uint32_t size = 0, ts = 0, dur = 0, sync = 0;
            int rc = mp4r_read_video_frame(r, buffer.data(), uint32_t(buffer.size()), &size, &ts, &dur, &sync);
            if ((rc == MP4ERR_BAD_ARG || rc == MP4ERR_OVERFLOW) && size > buffer.size() && size <= (4u << 20)) {
                buffer.resize(size);
                continue;
            }
            if (rc)
                break;
        }
        for (uint64_t t : {0ull, 1000ull, 123456ull})
            mp4r_seek_time(r, t, 0x736F756E /* soun */);
        mp4r_time_to_sample(r, 500, 4500);
        mp4r_build_second_offsets(r);
    }
    mp4r_close(r);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    mp4io::Stream* s = mp4io::open_memory(data, size);
    if (!s)
        return 0;
    read_movie(s);
    auto hdr = std::make_unique<Mp4hdrFile>();
    mp4io::seek(s, mp4io::kFromStart, 0);
    mp4hdr_read(s, hdr.get());
    mp4io::close(s);
    return 0;
}
