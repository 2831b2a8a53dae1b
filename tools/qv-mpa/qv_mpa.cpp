// qv-mpa IN OUT.wav [--raw]: decodes an MPEG audio file (Layers I, II, III) through
// the decoder's interface into a WAV file, or headerless 16-bit little-endian PCM.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "media/audio/mpa/mpa.h"
#include "tools/common/in_file.h"
#include "tools/common/out_file.h"

int main(int argc, char** argv) {
    const char* in_path = nullptr;
    const char* out_path = nullptr;
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--raw")) raw = true;
        else if (!in_path) in_path = argv[i];
        else if (!out_path) out_path = argv[i];
        else in_path = nullptr, out_path = nullptr, i = argc;
    }
    if (!in_path || !out_path) {
        fprintf(stderr, "usage: qv-mpa IN OUT.wav [--raw]\n");
        return 2;
    }
    qvtool::InStream data;
    if (!data.open(in_path)) {
        fprintf(stderr, "qv-mpa: cannot read %s\n", in_path);
        return 1;
    }
    // the probe looks at the first frames through a stream of its own (their
    // layer, channels and rate are all the decoder needs); the decoding reads the
    // file piece by piece
    MpaStreamInfo info{};
    MediaStream* stream = stream_open_host_file(in_path, 1);
    const int probed = stream ? mpa_probe(stream, &info, 10) : -1;
    stream_close(stream);
    if (probed != 0) {
        fprintf(stderr, "qv-mpa: %s: no MPEG audio frames found\n", in_path);
        return 1;
    }
    MpaOutputParams params{0, 0};
    MpaDecoder* dec = mpa_create(&info, &params);
    if (!dec) {
        fprintf(stderr, "qv-mpa: out of memory\n");
        return 1;
    }
    qvtool::PcmSink pcm(out_path, raw);
    // room for a few frames a call, decoded straight into the output's buffer
    // (the pieces are small: each fresh page of the buffers costs a fault)
    constexpr uint32_t kRoom = 4608 * 4;
    int idle = 0;
    int status = 0;
    // What the input can carry: a frame takes at least its 4 header bytes and gives
    // at most 1152 samples of two 16-bit channels. A decoder that gives more, or
    // that takes nothing and gives nothing four calls in a row, is stopped.
    while (idle < 4) {
        if (!data.fill(16384)) {
            fprintf(stderr, "qv-mpa: cannot read %s\n", in_path);
            status = 1;
            break;
        }
        if (pcm.size() > (data.bytes_read() / 4 + 1) * 4608) {
            fprintf(stderr, "qv-mpa: %s: the decoder gave more sound than the input can carry; stopped\n", in_path);
            status = 1;
            break;
        }
        const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(65536, data.avail()));
        MpaIoBuffer in{chunk ? data.data() : nullptr, chunk, 0};
        MpaIoBuffer out{pcm.room(kRoom), kRoom, 0};
        int r = mpa_decode_frame(dec, &in, &out);
        data.take(in.used);
        pcm.commit(out.used);
        if (r == MPA_NO_MEMORY) {
            fprintf(stderr, "qv-mpa: %s: input refused (frame too large or out of memory)\n", in_path);
            status = 1;
            break;
        }
        if (in.used == 0 && out.used == 0) ++idle;
        else idle = 0;
    }
    if (status == 0 && (data.avail() > 0 || !data.at_end())) {
        fprintf(stderr, "qv-mpa: %s: the decoder stopped taking input at byte %llu\n", in_path,
                static_cast<unsigned long long>(data.bytes_taken()));
        status = 1;
    }
    mpa_destroy(dec);
    if (status) return status;
    if (pcm.size() == 0) {
        fprintf(stderr, "qv-mpa: %s: no frame could be decoded\n", in_path);
        return 1;
    }
    const uint32_t ch = info.channels == 1 ? 1 : 2;
    if (!pcm.finish(info.rate, ch)) {
        fprintf(stderr, "qv-mpa: cannot write %s\n", out_path);
        return 1;
    }
    return 0;
}
