// Transport packets into the demultiplexer with every kind of filter set: the
// first bytes choose the PIDs, the rest is cut into 188-byte packets. Section
// handlers read their whole section and some remove or re-set filters.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "broadcast/core/demux.h"
#include "media/play/ring.h"

namespace {

volatile uint32_t g_sink;

void read_all(const uint8_t* s, uint16_t)
{
    const uint32_t len = 3u + ((s[1] & 0x0F) << 8 | s[2]);
    uint32_t sum = 0;
    for (uint32_t i = 0; i < len; ++i)
        sum += s[i];
    g_sink = sum;
}

void remove_self(const uint8_t* s, uint16_t pid)
{
    read_all(s, pid);
    pid_filter_remove(pid);
    if (s[0] & 1)
        pid_filter_set(pid, kPidSection, read_all);
}

void drain()
{
    static std::vector<uint8_t> buf(kRingGetBufferSize);
    AccessUnitHeader h;
    while (ring_get_video(&h, buf.data(), &media_rings().video) != 0) {}
    while (ring_get_audio(&h, buf.data(), &media_rings().audio) != 0) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 8)
        return 0;
    pid_filter_free_all();
    demux_reset();
    // Eight PIDs from the input, the low 4 bits of each so that packets hit them.
    const uint8_t types[8] = {kPidSection,         kPidSection, kPidVideo | kPidPcr, kPidAudio,
                              kPidAudio | kPidPcr, kPidPcr,     kPidVideo,           kPidSection};
    for (int i = 0; i < 8; ++i) {
        const uint32_t pid = data[i] & 0x0F;
        pid_filter_set(pid, types[i], i == 1 ? remove_self : read_all);
    }
    data += 8;
    size -= 8;
    uint8_t packet[188];
    demux_lock();
    for (size_t at = 0; at < size; at += 188) {
        const size_t n = size - at < 188 ? size - at : 188;
        std::memset(packet, 0xFF, sizeof packet);
        std::memcpy(packet, data + at, n);
        packet[0] = 0x47;
        packet[1] &= 0xE0;  // PIDs 0..255 keep the filters in reach
        demux_ts_packet(packet);
        if ((at / 188) % 16 == 15)
            drain();
    }
    demux_unlock();
    drain();
    pid_filter_free_all();
    return 0;
}
