// Fuzz target of the AAC decoder. The first byte picks the path:
//  even: a file (ADTS or ADIF) probed with scan limit 0 or 1 and decoded through
//        the interface in the audio thread's call pattern;
//  odd:  an AudioSpecificConfig (its length in the second byte) followed by raw
//        access units, each preceded by a 16-bit length.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/audio/aac/aacdec.h"
#include "media/runtime/stream.h"

namespace {

void decode_all(aac::AacDecoder* d, const uint8_t* p, size_t n, size_t out_size)
{
    std::vector<uint8_t> out(out_size);
    for (int guard = 0; guard < 4096; ++guard) {
        aac::AacIo in{const_cast<uint8_t*>(p), n, 0};
        aac::AacIo o{out.data(), out.size(), 0};
        uint32_t frames;
        int r = aac::aacdec_decode_frame(d, &in, &o, &frames);
        if (in.used > n)
            __builtin_trap();
        if (o.used > out.size())
            __builtin_trap();
        p += in.used;
        n -= in.used;
        if (n == 0 && r != 1)
            break;
        if (in.used == 0 && o.used == 0 && r != 1) {
            ++p;
            --n;
            if (n == 0)
                break;
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    const uint8_t sel = data[0];
    data += 1;
    size -= 1;
    aac::AacStreamInfo info{};
    aac::AacPce pce{};
    aac::AacConfig cfg{};
    info.pce = &pce;
    info.config = &cfg;
    if ((sel & 1) == 0) {
        MediaStream* s = stream_open_memory(const_cast<uint8_t*>(data), static_cast<uint32_t>(size));
        const int r = aac::aacdec_open(1, s, &info, (sel >> 1) & 1, (sel >> 2) % 3);
        stream_close(s);
        if (r != 0)
            return 0;
        aac::AacOutputConfig oc{(sel >> 4) % 3, (sel & 0x40) ? 22050 : 0};
        aac::AacDecoder* d = aac::aacdec_create(&info, &oc);
        if (!d)
            return 0;
        if (info.header_offset < size)
            decode_all(d, data + info.header_offset, size - info.header_offset, (sel & 0x80) ? 1000 : 8192);
        aac::aacdec_destroy(d);
        return 0;
    }
    const size_t asc_len = data[0];
    data += 1;
    size -= 1;
    if (asc_len == 0 || asc_len > size)
        return 0;
    aac::AacConfigInput ci{data, static_cast<int>(asc_len), 10, nullptr, 0};
    if (aac::aacdec_open(0, &ci, &info, 0, (sel >> 1) % 3) != 0)
        return 0;
    aac::AacDecoder* d = aac::aacdec_create(&info, nullptr);
    if (!d)
        return 0;
    const uint8_t* p = data + asc_len;
    size_t n = size - asc_len;
    std::vector<uint8_t> out(8192);
    while (n >= 2) {
        size_t len = static_cast<size_t>(p[0] << 8 | p[1]);
        p += 2;
        n -= 2;
        if (len > n)
            len = n;
        std::vector<uint8_t> unit(p, p + len);  // exactly sized: overreads show
        aac::AacIo in{unit.data(), unit.size(), 0};
        aac::AacIo o{out.data(), out.size(), 0};
        uint32_t frames;
        aac::aacdec_decode_frame(d, &in, &o, &frames);
        p += len;
        n -= len;
    }
    aac::aacdec_destroy(d);
    return 0;
}
