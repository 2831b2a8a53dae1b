// Messages from the receiver: raw bytes in its command ring, read by the command
// reader as the reader thread would, whatever framing they carry. Byte 0 picks the
// tuning mode; the rest goes into the ring in pieces cut before each 0x7F byte (the message marker), each piece
// read before the next is written (so that the ring never overflows and the reader
// meets both whole and split messages).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "broadcast/core/device.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "platform/sdmb/sdmb.h"
#include "platform/sdmb/sim.h"

namespace sd = plat::sdmb;
namespace sim = plat::sdmb::sim;

namespace {

void ignore_event(EventTarget, uint32_t, uint32_t) {}

void setup()
{
    const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/qv-device-fuzz-" +
                             std::to_string(getpid()) + ".ts";
    {
        // Ten null packets: the device needs a broadcast to open.
        std::ofstream f(path, std::ios::binary);
        std::vector<uint8_t> p(188, 0xFF);
        p[0] = 0x47, p[1] = 0x1F, p[2] = 0xFF, p[3] = 0x10;
        for (int i = 0; i < 10; ++i)
            f.write(reinterpret_cast<const char*>(p.data()), 188);
    }
    sim::Config c;
    c.source = path;
    sim::configure(c);
    if (sd::open(0) == 0)
        std::abort();
    std::remove(path.c_str());
    broadcast_set_event_sink(ignore_event);
}

void drain()
{
    for (int i = 0; i < 4096 && sdmb_cmd_reader_step(); ++i) {}
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = (setup(), true);
    (void)once;
    if (size < 1)
        return 0;
    sdmb_reset_state();
    media_set_state(MEDIA_IDLE);
    static const uint8_t kModes[] = {0, kTuneVideo, kTuneScan, kTuneWalsh | kTuneVideo, kTuneAudio};
    tune_state().mode_flags = kModes[data[0] % (sizeof kModes)];
    size_t at = 1;
    while (at < size) {
        size_t end = at + 1;
        while (end < size && data[end] != 0x7F && end - at < 2048)
            ++end;
        sim::inject_raw(std::vector<uint8_t>(data + at, data + end));
        drain();
        at = end;
    }
    drain();
    sim::clear_call_log();
    media_stop(0);
    media_set_state(MEDIA_IDLE);
    return 0;
}
