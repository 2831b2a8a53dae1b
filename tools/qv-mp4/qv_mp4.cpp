// qv-mp4: shows what the MP4/3GP reader makes of a file.
//   qv-mp4 info FILE            the media, video and audio information records
//   qv-mp4 frames FILE [OUT]    one line per video frame: time in ms, size, sync;
//                               with OUT, the frames are also written there
// A file the reader refuses exits with status 1 and prints its MP4ERR code.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/mp4/reader/mp4_reader.h"

namespace {

std::u16string widen(const char* s)
{
    std::u16string out;
    const auto* p = reinterpret_cast<const unsigned char*>(s);
    while (*p) {
        uint32_t c = *p++;
        int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
        if (extra)
            c &= 0x3F >> extra;
        for (int i = 0; i < extra && (*p & 0xC0) == 0x80; ++i)
            c = c << 6 | (*p++ & 0x3F);
        if (c >= 0x10000) {
            c -= 0x10000;
            out.push_back(char16_t(0xD800 + (c >> 10)));
            out.push_back(char16_t(0xDC00 + (c & 0x3FF)));
        } else {
            out.push_back(char16_t(c));
        }
    }
    return out;
}

std::string fourcc(uint32_t v)
{
    if (v == 0)
        return "0";
    std::string s(4, ' ');
    for (int i = 0; i < 4; ++i) {
        char c = char(v >> (24 - 8 * i));
        s[size_t(i)] = (c >= 32 && c < 127) ? c : '?';
    }
    return s;
}

int fail(const char* what, int code)
{
    std::fprintf(stderr, "qv-mp4: error: %s: %s (%d)\n", what, mp4_error_name(code), code);
    return 1;
}

int info(Mp4Reader* r)
{
    Mp4MediaInfo m;
    if (int rc = mp4r_get_info(r, &m))
        return fail("info", rc);
    std::printf("brand: %s\nduration_ms: %u\nwidth: %u\nheight: %u\nbit_rate: %u\nframe_interval_ms: %u\n"
                "has_audio: %u\nhas_video: %u\nhas_text: %u\n",
                fourcc(m.brand).c_str(), m.duration_ms, m.width, m.height, m.bit_rate, m.frame_interval_ms, m.has_audio,
                m.has_video, m.has_text);
    Mp4VideoInfo v;
    if (mp4r_get_video_info(r, &v) == 0)
        std::printf("video.codec: %s\nvideo.duration_ms: %u\nvideo.width: %u\nvideo.height: %u\n"
                    "video.frame_rate: %u\nvideo.largest_sample_size: %u\n",
                    fourcc(v.codec).c_str(), v.duration_ms, v.width, v.height, v.frame_rate, v.largest_sample_size);
    Mp4AudioInfo a;
    if (mp4r_get_audio_info(r, &a) == 0)
        std::printf("audio.codec: %s\naudio.duration_ms: %u\naudio.channels: %u\naudio.bits_per_sample: %u\n"
                    "audio.sample_rate: %u\naudio.pcm_bit_rate: %u\naudio.largest_sample_size: %u\n",
                    fourcc(a.codec).c_str(), a.duration_ms, a.channels, a.bits_per_sample, a.sample_rate,
                    a.pcm_bit_rate, a.largest_sample_size);
    return 0;
}

// Samples are read into memory no larger than the file: a table that claims a larger
// sample is not believed.
int frames(Mp4Reader* r, const char* out_path, uint64_t file_size)
{
    uint32_t largest = 0;
    if (int rc = mp4r_read_video_frame(r, nullptr, 0, &largest, nullptr, nullptr, nullptr))
        return fail("frames", rc);
    std::vector<uint8_t> buffer(std::max<uint64_t>(std::min<uint64_t>(largest, file_size), 1));
    FILE* out = nullptr;
    if (out_path && !(out = std::fopen(out_path, "wb"))) {
        std::fprintf(stderr, "qv-mp4: error: cannot write %s\n", out_path);
        return 1;
    }
    int status = 0;
    for (;;) {
        uint32_t size = 0, ts = 0, dur = 0, sync = 0;
        int rc = mp4r_read_video_frame(r, buffer.data(), uint32_t(buffer.size()), &size, &ts, &dur, &sync);
        if ((rc == MP4ERR_BAD_ARG || rc == MP4ERR_OVERFLOW) && size > buffer.size()) {
            if (size > file_size) {
                std::fprintf(stderr, "qv-mp4: error: frames: a sample of %u bytes is larger than the file\n", size);
                status = 1;
                break;
            }
            buffer.resize(size);  // a sample larger than announced: grow and read it again
            continue;
        }
        if (rc == MP4ERR_NO_SAMPLE_TABLE || rc == MP4ERR_NO_MORE_SAMPLES)
            break;
        if (rc) {
            status = fail("frames", rc);
            break;
        }
        std::printf("%u %u %u\n", ts, size, sync);
        if (out && std::fwrite(buffer.data(), 1, size, out) != size) {
            std::fprintf(stderr, "qv-mp4: error: cannot write %s\n", out_path);
            status = 1;
            break;
        }
    }
    if (out && std::fclose(out) != 0 && status == 0) {
        std::fprintf(stderr, "qv-mp4: error: cannot write %s\n", out_path);
        status = 1;
    }
    return status;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3 || (std::strcmp(argv[1], "info") != 0 && std::strcmp(argv[1], "frames") != 0)) {
        std::fprintf(stderr, "usage: qv-mp4 info FILE | qv-mp4 frames FILE [OUT]\n");
        return 2;
    }
    // A host path: the tool reads files anywhere, not only in the phone's folders.
    std::u16string name = widen(argv[2]);
    mp4io::Stream* file = mp4io::open_host_file(argv[2]);
    Mp4Reader* r = nullptr;
    int rc = file ? mp4r_open_stream(file, name.c_str(), &r) : MP4ERR_OPEN;
    int status;
    if (rc)
        status = fail("open", rc);
    else if (std::strcmp(argv[1], "info") == 0)
        status = info(r);
    else
        status = frames(r, argc > 3 ? argv[3] : nullptr, mp4io::get_size(file));
    mp4r_close(r);
    mp4io::close(file);
    return status;
}
