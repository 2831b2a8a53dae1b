// qv-aac IN OUT.wav: decodes an ADTS or ADIF file through the decoder's
// interface into a 16-bit WAV file.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio/aac/aacdec.h"
#include "media/runtime/stream.h"
#include "tools/common/out_file.h"

namespace {

bool read_all(const char* path, std::vector<uint8_t>& out) {
    FILE* f = std::fopen(path, "rb");
    if (!f) return false;
    // one read of the whole file when its size is known, then whatever follows
    if (std::fseek(f, 0, SEEK_END) == 0) {
        const long size = std::ftell(f);
        std::fseek(f, 0, SEEK_SET);
        if (size > 0) {
            out.resize(static_cast<size_t>(size));
            out.resize(std::fread(out.data(), 1, out.size(), f));
        }
    }
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof(buf), f)) > 0) out.insert(out.end(), buf, buf + n);
    bool ok = !std::ferror(f);
    std::fclose(f);
    return ok;
}

const char* header_name(int t) { return t == 1 ? "ADTS" : t == 2 ? "ADIF" : "raw"; }

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: qv-aac IN.aac OUT.wav\n");
        return 2;
    }
    std::vector<uint8_t> data;
    if (!read_all(argv[1], data)) {
        std::fprintf(stderr, "qv-aac: cannot read %s\n", argv[1]);
        return 1;
    }
    MediaStream* stream = stream_open_memory(const_cast<uint8_t*>(data.data()), static_cast<uint32_t>(data.size()));
    aac::AacStreamInfo info{};
    aac::AacPce pce{};
    info.pce = &pce;
    int r = aac::aacdec_open(1, stream, &info, 0, 1);
    stream_close(stream);
    if (r != 0) {
        std::fprintf(stderr, "qv-aac: %s is not an ADTS or ADIF AAC stream (probe error %d)\n", argv[1], r);
        return 1;
    }
    std::printf("rate %d Hz, channels %d, object type %d, %s, %d kbit/s, %u frames\n", info.sample_rate,
                info.channels, info.object_type, header_name(info.header_type), info.bit_rate, info.frame_count);
    aac::AacDecoder* dec = aac::aacdec_create(&info, nullptr);
    if (!dec) {
        std::fprintf(stderr, "qv-aac: this stream cannot be decoded (object type %d, %d Hz)\n", info.object_type,
                     info.sample_rate);
        return 1;
    }
    qvtool::PcmSink pcm(argv[2], false);
    size_t pos = info.header_offset;
    constexpr size_t kOut = 8192;
    int errors = 0;
    // What the input can carry: an ADTS frame takes at least 7 bytes and holds at
    // most 4 blocks, a raw block at least a byte; a block is at most 2048 samples
    // of at most two 16-bit channels. Output beyond that is a decoder fault, and
    // the decode stops rather than run on.
    const size_t audio = data.size() - std::min<size_t>(pos, data.size());
    const size_t max_blocks = info.header_type == 1 ? (audio / 7 + 1) * 4 : audio + 1;
    const size_t max_pcm = max_blocks * 2048 * 2 * 2;
    while (pos < data.size()) {
        if (pcm.size() > max_pcm) {
            std::fprintf(stderr, "qv-aac: %s: the decoder gave more sound than %zu bytes can carry; stopped\n",
                         argv[1], audio);
            return 1;
        }
        aac::AacIo in{data.data() + pos, data.size() - pos, 0};
        aac::AacIo o{pcm.room(kOut), kOut, 0};
        uint32_t frames = 0;
        int res = aac::aacdec_decode_frame(dec, &in, &o, &frames);
        pcm.commit(o.used);
        pos += in.used;
        if (res != 0 && res != 1) ++errors;
        if (in.used == 0 && o.used == 0 && res != 1) {
            if (res == 5) break;                       // a truncated last frame
            ++pos;                                     // step over what cannot be decoded
        }
    }
    // what is still pending after the input ended
    for (int drain = 0; drain < 64; ++drain) {
        aac::AacIo in{nullptr, 0, 0};
        aac::AacIo o{pcm.room(kOut), kOut, 0};
        uint32_t frames = 0;
        int res = aac::aacdec_decode_frame(dec, &in, &o, &frames);
        pcm.commit(o.used);
        if (res != 1) break;
    }
    const int channels = aac::aacdec_output_channels(dec);
    aac::aacdec_destroy(dec);
    if (!pcm.finish(uint32_t(info.sample_rate), uint32_t(channels))) {
        std::fprintf(stderr, "qv-aac: cannot write %s\n", argv[2]);
        return 1;
    }
    if (errors) std::fprintf(stderr, "qv-aac: %d frames could not be decoded\n", errors);
    return 0;
}
