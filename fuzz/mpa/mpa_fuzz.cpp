// Fuzz target of the MPEG audio decoder: the probe over the input, then a decoder made
// for the layer and channel count the first byte picks, fed in chunks of a size the
// second byte picks, into outputs of a size and format the third byte picks.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "media/audio/mpa/mpa.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const uint8_t sel = data[0], chunk_sel = data[1], out_sel = data[2];
    data += 3;
    size -= 3;

    MediaStream* stream = stream_open_memory(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
    MpaStreamInfo info{};
    if (stream)
        mpa_probe(stream, &info, sel & 0x80 ? 10 : 0);
    stream_close(stream);

    MpaStreamInfo mk{};
    mk.layer = 1 + (sel % 3);
    mk.channels = (sel & 4) ? 1 : 2;
    mk.rate = 48000;
    static const uint32_t kRates[] = {0, 22050, 16000, 44100, 8000, 24000, 96000, 11025};
    MpaOutputParams params{(out_sel >> 7) & 1u, kRates[(out_sel >> 4) & 7]};
    MpaDecoder* dec = mpa_create(&mk, (sel & 8) ? nullptr : &params);
    if (!dec)
        return 0;
    static const uint32_t kChunks[] = {1, 3, 17, 100, 417, 1000, 4096, 70000};
    static const uint32_t kOuts[] = {4, 6, 100, 1152, 2304, 4608, 9216, 20000};
    const uint32_t chunk = kChunks[chunk_sel & 7];
    std::vector<uint8_t> out(kOuts[out_sel & 7]);
    size_t pos = 0;
    int idle = 0;
    for (int calls = 0; calls < 20000 && idle < 3; ++calls) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, size - pos));
        MpaIoBuffer in{n ? const_cast<uint8_t*>(data) + pos : nullptr, n, 0};
        MpaIoBuffer o{out.data(), static_cast<uint32_t>(out.size()), 0};
        int r = mpa_decode_frame(dec, &in, &o);
        if (in.used > n || o.used > out.size())
            __builtin_trap();
        pos += in.used;
        if (r == MPA_NO_MEMORY)
            break;
        if (n == 0 && o.used == 0)
            ++idle;
        else
            idle = 0;
    }
    mpa_destroy(dec);
    return 0;
}
