// qv-aac IN OUT.wav: decodes an ADTS or ADIF file through the decoder's
// interface into a 16-bit WAV file. The probe reads the file through a stream
// of its own; the decoding reads it again piece by piece, so that a long file
// starts at once and the memory used stays the same whatever its length.
// A pipe is read whole first.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/audio/aac/aacdec.h"
#include "media/runtime/stream.h"
#include "tools/common/in_file.h"
#include "tools/common/out_file.h"

namespace {

const char* header_name(int t) { return t == 1 ? "ADTS" : t == 2 ? "ADIF" : "raw"; }

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qv-aac IN.aac OUT.wav\n");
        return 2;
    }
    qvtool::InStream data;
    if (!data.open(argv[1])) {
        std::fprintf(stderr, "qv-aac: cannot read %s\n", argv[1]);
        return 1;
    }
    // A pipe (or device) cannot be read twice: its start is held and probed in memory,
    // and the decoding goes on from there as the rest arrives.
    constexpr size_t kProbeBytes = size_t{1} << 20;
    std::error_code ec;
    MediaStream* stream = nullptr;
    bool counted = true;  // the probe saw the whole input
    if (std::filesystem::is_regular_file(argv[1], ec)) {
        stream = stream_open_host_file(argv[1], 1);
    } else {
        while (!data.at_end() && data.avail() < kProbeBytes)
            if (!data.fill(std::min(data.avail() + 65536, kProbeBytes)))
                break;
        if (!data.ok()) {
            std::fprintf(stderr, "qv-aac: cannot read %s\n", argv[1]);
            return 1;
        }
        counted = data.at_end();
        stream = stream_open_memory(data.data(), static_cast<uint32_t>(data.avail()));
    }
    aac::AacStreamInfo info{};
    aac::AacPce pce{};
    info.pce = &pce;
    int r = stream ? aac::aacdec_open(1, stream, &info, 0, 1) : 14;
    stream_close(stream);
    if (r != 0) {
        std::fprintf(stderr, "qv-aac: %s is not an ADTS or ADIF AAC stream (probe error %d)\n", argv[1], r);
        return 1;
    }
    // The summary goes to standard error when the sound itself goes to standard
    // output (written through a stream of its own, the two would mix).
    struct stat out_st {
    }, std_st{};
    const bool sound_on_stdout = ::fstat(1, &std_st) == 0 && ::stat(argv[2], &out_st) == 0 &&
                                 out_st.st_dev == std_st.st_dev && out_st.st_ino == std_st.st_ino;
    if (counted)
        std::fprintf(sound_on_stdout ? stderr : stdout,
                     "rate %d Hz, channels %d, object type %d, %s, %d kbit/s, %u frames\n", info.sample_rate,
                     info.channels, info.object_type, header_name(info.header_type), info.bit_rate, info.frame_count);
    else  // a stream read as it comes: its frames are not counted ahead
        std::fprintf(sound_on_stdout ? stderr : stdout, "rate %d Hz, channels %d, object type %d, %s, %d kbit/s\n",
                     info.sample_rate, info.channels, info.object_type, header_name(info.header_type), info.bit_rate);
    aac::AacDecoder* dec = aac::aacdec_create(&info, nullptr);
    if (!dec) {
        std::fprintf(stderr, "qv-aac: this stream cannot be decoded (object type %d, %d Hz)\n", info.object_type,
                     info.sample_rate);
        return 1;
    }
    auto fail = [&](const char* what) {
        aac::aacdec_destroy(dec);
        std::fprintf(stderr, "qv-aac: %s %s\n", what, argv[1]);
        return 1;
    };
    // Each call sees at least this much of the input (all that is left near its
    // end): far more than a frame or a raw block can take, so that the decoder
    // never meets the end of the piece where the file goes on.
    constexpr size_t kAhead = 65536;
    for (uint64_t skip = info.header_offset; skip > 0;) {
        if (!data.fill(kAhead))
            return fail("cannot read");
        if (data.avail() == 0)
            break;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(skip, data.avail()));
        data.take(n);
        skip -= n;
    }
    qvtool::PcmSink pcm(argv[2], false, uint32_t(info.sample_rate), uint32_t(aac::aacdec_output_channels(dec)));
    constexpr size_t kOut = 8192;
    int errors = 0;
    bool cut = false;
    // What the input can carry: an ADTS frame takes at least 7 bytes and holds at
    // most 4 blocks, a raw block at least a byte; a block is at most 2048 samples
    // of at most two 16-bit channels. Output beyond that is a decoder fault, and
    // the decode stops rather than run on.
    for (;;) {
        if (!data.fill(kAhead))
            return fail("cannot read");
        if (data.avail() == 0)
            break;
        const uint64_t audio = data.bytes_read() - std::min<uint64_t>(info.header_offset, data.bytes_read());
        const uint64_t max_blocks = info.header_type == 1 ? (audio / 7 + 1) * 4 : audio + 1;
        if (pcm.size() > max_blocks * 2048 * 2 * 2) {
            std::fprintf(stderr, "qv-aac: %s: the decoder gave more sound than %llu bytes can carry; stopped\n",
                         argv[1], static_cast<unsigned long long>(audio));
            aac::aacdec_destroy(dec);
            return 1;
        }
        aac::AacIo in{data.data(), data.avail(), 0};
        aac::AacIo o{pcm.room(kOut), kOut, 0};
        uint32_t frames = 0;
        int res = aac::aacdec_decode_frame(dec, &in, &o, &frames);
        pcm.commit(o.used);
        data.take(std::min(in.used, data.avail()));
        if (res != 0 && res != 1)
            ++errors;
        if (in.used == 0 && o.used == 0 && res != 1) {
            if (res == 5) {  // the file ends inside its last frame
                cut = true;
                break;
            }
            data.take(1);  // step over what cannot be decoded
        }
    }
    // what is still pending after the input ended
    for (int drain = 0; drain < 64; ++drain) {
        aac::AacIo in{nullptr, 0, 0};
        aac::AacIo o{pcm.room(kOut), kOut, 0};
        uint32_t frames = 0;
        int res = aac::aacdec_decode_frame(dec, &in, &o, &frames);
        pcm.commit(o.used);
        if (res != 1)
            break;
    }
    const uint64_t cut_at = data.bytes_taken();
    aac::aacdec_destroy(dec);
    if (!pcm.finish()) {
        std::fprintf(stderr, "qv-aac: cannot write %s\n", argv[2]);
        return 1;
    }
    if (pcm.size() == 0) {
        // nothing decoded is a failed run, whatever the probe said
        std::fprintf(stderr, "qv-aac: %s: no sound decoded (%d frames could not be decoded)\n", argv[1], errors);
        return 1;
    }
    if (errors > (cut ? 1 : 0))
        std::fprintf(stderr, "qv-aac: %d frames could not be decoded\n", errors - (cut ? 1 : 0));
    if (cut) {
        // the sound before it is written, and the run still fails: the file is not whole
        std::fprintf(stderr, "qv-aac: %s: the input ends inside a frame at byte %llu; the sound before it is written\n",
                     argv[1], static_cast<unsigned long long>(cut_at));
        return 1;
    }
    return 0;
}
