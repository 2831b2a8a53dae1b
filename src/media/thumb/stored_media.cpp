#include "media/thumb/stored_media.h"

#include <vector>

#include "media/image/pic/pic_ops.h"
#include "media/mp4/reader/box_stream.h"
#include "media/mp4/reader/mp4_header.h"
#include "media/mp4/reader/mp4_reader.h"
#include "media/video/sw/h264dec.h"

namespace {

// Pictures larger than this are not recordings of the phone; their buffers
// are not worth the memory.
constexpr uint32_t kMaxThumbnailSide = 4096;
// The first sample carries the parameter sets in front of it, so it may be
// larger than the largest sample the track's table gives; this caps the retry.
constexpr uint32_t kMaxSampleSize = 16u << 20;

struct ReaderHold {
    Mp4Reader* r = nullptr;
    ~ReaderHold()
    {
        if (r)
            mp4r_close(r);
    }
};

struct DecoderHold {
    H264Dec* d = h264dec_create();
    ~DecoderHold()
    {
        if (d)
            h264dec_destroy(d);
    }
};

// The first video sample into `in` (grown when the sample is larger); its length, or 0.
// The reader reports an overflow with the size of what it has read up to the part that
// did not fit (a parameter set, then the next one, then the sample): each try grows the
// buffer to that, and the sizes only grow, so a few tries reach the whole sample.
uint32_t read_first_sample(Mp4Reader* r, std::vector<uint8_t>& in)
{
    for (int attempt = 0; attempt < 8; ++attempt) {
        uint32_t size = 0, ms = 0, duration = 0, sync = 0;
        int rc = mp4r_read_video_frame(r, in.data(), static_cast<uint32_t>(in.size()), &size, &ms, &duration, &sync);
        if (rc == 0)
            return size <= in.size() ? size : 0;
        if ((rc != MP4ERR_BAD_ARG && rc != MP4ERR_OVERFLOW) || size <= in.size() || size > kMaxSampleSize)
            return 0;
        in.resize(size);
    }
    return 0;
}

}  // namespace

void pic_thumbnail_from_mp4(const char16_t* path, uint8_t* target, int32_t width, int32_t height)
{
    if (!path)
        return;
    ReaderHold reader;
    Mp4MediaInfo info{};
    Mp4VideoInfo video{};
    if (mp4r_open(path, &reader.r) != 0 || mp4r_get_info(reader.r, &info) != 0 || !info.has_video ||
        mp4r_get_video_info(reader.r, &video) != 0)
        return;
    if (video.codec != mp4_fourcc("264 "))
        return;
    uint32_t w = video.width, h = video.height;
    if (w < 2 || h < 2 || w > kMaxThumbnailSide || h > kMaxThumbnailSide)
        return;
    const size_t picture = static_cast<size_t>(w) * h * 3 / 2;
    std::vector<uint8_t> in(video.largest_sample_size ? video.largest_sample_size : picture);
    std::vector<uint8_t> out(picture);
    DecoderHold decoder;
    if (!decoder.d)
        return;
    const uint32_t immediate_output = 1;
    h264dec_set_param(decoder.d, H264DEC_PARAM_OUTPUT_OPTION, &immediate_output);
    uint32_t length = read_first_sample(reader.r, in);
    if (length == 0)
        return;
    H264DecIo io{out.data(), static_cast<uint32_t>(out.size()), in.data(), length, 0};
    int32_t rc = h264dec_decode(decoder.d, &io);
    if (rc == 0) {
        // The unit was taken but no picture came out yet: ask for what is held.
        H264DecIo flush{out.data(), static_cast<uint32_t>(out.size()), nullptr, 0, 0};
        rc = h264dec_decode(decoder.d, &flush);
    }
    // Only a picture that was written into the buffer is shown; anything else
    // would be an empty buffer drawn as a picture.
    if (rc != H264DEC_PICTURE_READY)
        return;
    uint8_t* planes[3] = {out.data(), out.data() + static_cast<size_t>(w) * h,
                          out.data() + static_cast<size_t>(w) * h * 5 / 4};
    int32_t pitches[3] = {static_cast<int32_t>(w), static_cast<int32_t>(w / 2), static_cast<int32_t>(w / 2)};
    if (target) {
        if (width > 0 && height > 0)
            pic_convert_rect(planes, pitches, static_cast<int32_t>(h), target, 0, 0, width, height, 2);
    } else {
        pic_show_video_frame(planes[0], planes[1], planes[2], pitches[0], pitches[1], pitches[2],
                             static_cast<int32_t>(h), 2);
    }
}

int32_t pic_stored_file_kind(const char16_t* path)
{
    if (!path)
        return kStoredKindNone;
    int32_t kind = kStoredKindNone;
    {
        ReaderHold reader;
        Mp4MediaInfo info{};
        if (mp4r_open(path, &reader.r) != 0 || mp4r_get_info(reader.r, &info) != 0)
            return kStoredKindNone;
        if (info.has_video) {
            Mp4VideoInfo video{};
            if (mp4r_get_video_info(reader.r, &video) != 0)
                return kStoredKindNone;
            kind = kStoredKindVideo;
        }
        if (info.has_audio) {
            Mp4AudioInfo audio{};
            if (mp4r_get_audio_info(reader.r, &audio) != 0)
                return kind;
            kind |= kStoredKindAudio;
        }
    }
    // The music probe opens the file again, once the reader has let it go.
    if (kind == kStoredKindAudio && mp4hdr_is_music(path))
        kind = kStoredKindMusic;
    return kind;
}
