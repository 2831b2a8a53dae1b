// qv-mpa IN OUT.wav [--raw]: decodes an MPEG audio file (Layers I, II, III) through
// the decoder's interface into a WAV file, or headerless 16-bit little-endian PCM.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "media/audio/mpa/mpa.h"
#include "media/audio/mpa/mpa_internal.h"
#include "tools/common/in_file.h"
#include "tools/common/out_file.h"

int main(int argc, char** argv)
{
    const char* in_path = nullptr;
    const char* out_path = nullptr;
    bool raw = false;
    for (int i = 1; i < argc; ++i) {
        if (!strcmp(argv[i], "--raw"))
            raw = true;
        else if (!in_path)
            in_path = argv[i];
        else if (!out_path)
            out_path = argv[i];
        else
            in_path = nullptr, out_path = nullptr, i = argc;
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
    // A pipe (or device) cannot be read twice: its start is held and probed in memory,
    // and the decoding goes on from there.
    std::error_code ec;
    MediaStream* stream = nullptr;
    if (std::filesystem::is_regular_file(in_path, ec)) {
        stream = stream_open_host_file(in_path, 1);
    } else {
        constexpr size_t kProbeBytes = size_t{64} << 10;
        while (!data.at_end() && data.avail() < kProbeBytes)
            if (!data.fill(std::min(data.avail() + 4096, kProbeBytes)))
                break;
        if (!data.ok()) {
            fprintf(stderr, "qv-mpa: cannot read %s\n", in_path);
            return 1;
        }
        stream = stream_open_memory(data.data(), static_cast<uint32_t>(data.avail()));
    }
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
    const uint32_t ch = info.channels == 1 ? 1 : 2;
    qvtool::PcmSink pcm(out_path, raw, info.rate, ch);
    // room for a few frames a call, decoded straight into the output's buffer
    // (the pieces are small: each fresh page of the buffers costs a fault)
    constexpr uint32_t kRoom = 4608 * 4;
    int status = 0;
    // What the input can carry: a frame takes at least its 4 header bytes and gives
    // at most 1152 samples of two 16-bit channels. A decoder that gives more, or
    // that takes nothing and gives nothing four calls in a row, is stopped.
    auto too_much = [&] {
        if (pcm.size() <= (data.bytes_read() / 4 + 1) * 4608)
            return false;
        fprintf(stderr, "qv-mpa: %s: the decoder gave more sound than the input can carry; stopped\n", in_path);
        return true;
    };
    // One call on `size` bytes at `at`: false when it gave up.
    struct Step {
        uint32_t used, made;
    };
    auto step = [&](const uint8_t* at, size_t size, Step* s) {
        const uint32_t chunk = static_cast<uint32_t>(std::min<size_t>(65536, size));
        MpaIoBuffer in{chunk ? const_cast<uint8_t*>(at) : nullptr, chunk, 0};
        MpaIoBuffer out{pcm.room(kRoom), kRoom, 0};
        const int r = mpa_decode_frame(dec, &in, &out);
        pcm.commit(out.used);
        *s = {in.used, out.used};
        if (r != MPA_NO_MEMORY)
            return true;
        fprintf(stderr, "qv-mpa: %s: input refused (frame too large or out of memory)\n", in_path);
        return false;
    };
    // The file, piece by piece, while more than its last piece is to come: the
    // decoder takes the frames each piece holds whole, and the rest waits in
    // the input's buffer for the next piece.
    for (int idle = 0;;) {
        if (!data.fill(16384)) {
            fprintf(stderr, "qv-mpa: cannot read %s\n", in_path);
            status = 1;
            break;
        }
        if (data.at_end())
            break;
        if (too_much()) {
            status = 1;
            break;
        }
        Step s;
        if (!step(data.data(), data.avail(), &s)) {
            status = 1;
            break;
        }
        data.take(s.used);
        idle = s.used == 0 && s.made == 0 ? idle + 1 : 0;
        if (idle == 4) {
            fprintf(stderr, "qv-mpa: %s: the decoder stopped taking input at byte %llu\n", in_path,
                    static_cast<unsigned long long>(data.bytes_taken()));
            status = 1;
            break;
        }
    }
    // The last piece, with zero bytes behind it as room for the decoder to read
    // past the last frame. Real bytes it cannot take as a whole frame are a
    // frame the file ends inside of: the decoder keeps them to itself, and says
    // it found too few bytes.
    bool cut = false;
    uint64_t cut_at = 0;
    if (status == 0) {
        std::vector<uint8_t> tail(data.data(), data.data() + data.avail());
        const size_t real = tail.size();
        tail.resize(real + 8, 0);  // what the decoder reads past a frame
        data.take(real);
        for (size_t pos = 0; pos < tail.size();) {
            if (too_much()) {
                status = 1;
                break;
            }
            Step s;
            if (!step(tail.data() + pos, tail.size() - pos, &s)) {
                status = 1;
                break;
            }
            // (bytes it skipped before such a frame are taken on their own first)
            const bool kept = s.used == tail.size() - pos && mpa_last_error(dec) == MPA_ERR_SHORT;
            if (pos < real && s.made == 0 && (s.used == 0 || kept)) {
                cut = true;
                cut_at = data.bytes_taken() - real + pos;
            }
            if (s.used == 0 && s.made == 0)
                break;
            pos += s.used;
            if (cut)
                break;
        }
    }
    // the sound the decoder still holds (until a call gives none: each empty
    // call lets it read a few zero bytes more past what it holds)
    for (Step s{0, 1}; status == 0 && s.made > 0;) {
        if (too_much() || !step(nullptr, 0, &s))
            status = 1;
    }
    mpa_destroy(dec);
    if (status)
        return status;
    if (pcm.size() == 0) {
        fprintf(stderr, "qv-mpa: %s: no frame could be decoded\n", in_path);
        return 1;
    }
    if (!pcm.finish()) {
        fprintf(stderr, "qv-mpa: cannot write %s\n", out_path);
        return 1;
    }
    if (cut) {
        // the sound before it is written, and the run still fails: the file is not whole
        fprintf(stderr, "qv-mpa: %s: the input ends inside a frame at byte %llu; the sound before it is written\n",
                in_path, static_cast<unsigned long long>(cut_at));
        return 1;
    }
    return 0;
}
