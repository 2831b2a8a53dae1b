// Wave output: a waveOut-shaped API over pluggable sinks (WAV file, null, SDL2 audio).
//
// Each open device owns one thread that plays queued headers in order: it hands each
// header's bytes to the sink, paced at the format's byte rate on the kernel clock when
// the device paces (or as fast as the sink takes them), then calls the callback with
// kWomDone; a sink with room for the next header gets it first, and the headers it has
// taken are reported together once a write has waited. The
// callback runs without any device lock held, so it may re-queue the header with
// wave_out_write(), as the audio threads do to keep their buffers in flight.
//
// wave_out_close() stops the thread, waits for a callback in progress and releases the
// headers still queued (done, no longer in the queue, no callback), because callers
// pause and unprepare without a reset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace plat {

using MmResult = uint32_t;
constexpr MmResult kMmOk = 0;
constexpr MmResult kMmError = 1;
constexpr MmResult kMmBadDeviceId = 2;
constexpr MmResult kMmInvalidHandle = 5;
constexpr MmResult kMmNoMem = 7;
constexpr MmResult kMmInvalidParam = 11;
constexpr MmResult kWaveErrBadFormat = 32;
constexpr MmResult kWaveErrStillPlaying = 33;
constexpr MmResult kWaveErrUnprepared = 34;

constexpr uint32_t kWaveMapper = 0xFFFFFFFFu;

// Callback messages.
constexpr uint32_t kWomOpen = 0x3BB;
constexpr uint32_t kWomClose = 0x3BC;
constexpr uint32_t kWomDone = 0x3BD;

// Header flags.
constexpr uint32_t kWhdrDone = 0x01;
constexpr uint32_t kWhdrPrepared = 0x02;
constexpr uint32_t kWhdrInQueue = 0x10;

constexpr uint16_t kWaveFormatPcm = 1;

struct WaveFormat {
    uint16_t format_tag = kWaveFormatPcm;
    uint16_t channels = 2;
    uint32_t samples_per_sec = 48000;
    uint32_t avg_bytes_per_sec = 192000;
    uint16_t block_align = 4;
    uint16_t bits_per_sample = 16;
};

// 16-bit PCM with the derived fields filled in.
WaveFormat pcm16_format(uint16_t channels, uint32_t rate);

struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t buffer_length = 0;
    uint32_t bytes_recorded = 0;
    uintptr_t user = 0;
    uint32_t flags = 0;
};

struct WaveOut;  // an open device
using WaveCallback = void (*)(WaveOut* device, uint32_t message, uintptr_t instance, WaveHeader* header,
                              uintptr_t param2);

// Where the played bytes go. write() may block to pace (the SDL sink does).
class AudioSink {
public:
    virtual ~AudioSink() = default;
    virtual bool open(const WaveFormat& format) = 0;
    virtual void write(const uint8_t* data, size_t size) = 0;
    virtual void close() = 0;
    // True when write() itself keeps real time; the device then does not pace.
    virtual bool paces_itself() const { return false; }
    // True when the last write returned without waiting and the sink would take the
    // next one the same way: the device then hands it the next queued header before it
    // reports the last one played, and reports both when a write has waited.
    virtual bool has_room() const { return false; }
    // Ends a wait inside write() on another thread, and every later one: the device
    // is closing.
    virtual void stop_waiting() {}
};

std::unique_ptr<AudioSink> make_null_sink();
// Writes a RIFF/WAVE file; the sizes are filled in at close. The file is written
// under a temporary name and renamed into place at close.
std::unique_ptr<AudioSink> make_wav_sink(const std::string& path);
// SDL2 audio output; nullptr when built without SDL2.
std::unique_ptr<AudioSink> make_sdl_sink();
// Why the last SDL2 sink could not open.
std::string sdl_audio_error();

// The sink used by devices opened without one (null sink unless set).
using AudioSinkFactory = std::function<std::unique_ptr<AudioSink>()>;
void set_audio_sink_factory(AudioSinkFactory factory);

struct WaveOutOptions {
    std::unique_ptr<AudioSink> sink;  // empty: the factory's sink
    bool real_time = false;           // pace at the byte rate when the sink does not
};

MmResult wave_out_open(WaveOut** device, uint32_t device_id, const WaveFormat& format, WaveCallback callback,
                       uintptr_t instance, WaveOutOptions options = {});
MmResult wave_out_prepare_header(WaveOut* device, WaveHeader* header);
MmResult wave_out_unprepare_header(WaveOut* device, WaveHeader* header);
MmResult wave_out_write(WaveOut* device, WaveHeader* header);
MmResult wave_out_pause(WaveOut* device);
MmResult wave_out_restart(WaveOut* device);
// Returns every queued header with kWomDone (on the calling thread) and empties the queue.
MmResult wave_out_reset(WaveOut* device);
// The volume scales what the device hands its sink from the next header on: the low
// word the left channel (and a mono stream), the high word the right one, 0xFFFF
// full; 0 is silence. A device opens at full volume.
MmResult wave_out_set_volume(WaveOut* device, uint32_t volume);
MmResult wave_out_get_volume(WaveOut* device, uint32_t* volume);
// Private driver messages are recorded, not interpreted. device may be null.
MmResult wave_out_message(WaveOut* device, uint32_t message, uintptr_t param1, uintptr_t param2);
// The same addressed by device id (0 .. wave_out_get_num_devs() - 1), as the driver's
// private messages are sent to every device; an id past the last is refused.
MmResult wave_out_message_to(uint32_t device_id, uint32_t message, uintptr_t param1, uintptr_t param2);
MmResult wave_out_close(WaveOut* device);
uint32_t wave_out_get_num_devs();
// The simulated phone's number of wave-out devices (1 unless told otherwise).
void wave_out_set_num_devs(uint32_t count);

inline constexpr uint32_t kWaveNoDeviceId = 0xFFFFFFFFu;
struct WaveMessage {
    bool has_device;
    uint32_t message;
    uintptr_t param1, param2;
    uint32_t device_id = kWaveNoDeviceId;  // the id it was addressed to, if any
};
// The device's volume applied to 16-bit little-endian samples: each scaled by its
// channel's gain (the low word of `volume` for the left channel and a mono stream, the
// high word for the right one) over 0xFFFF, rounded toward zero; an odd last byte
// becomes 0. The plain routine and the one the device uses give the same bytes.
void wave_apply_volume(const uint8_t* in, uint8_t* out, size_t size, uint32_t volume, uint16_t channels);
void wave_apply_volume_plain(const uint8_t* in, uint8_t* out, size_t size, uint32_t volume, uint16_t channels);

// The private messages sent so far (for tests), and clearing them.
std::vector<WaveMessage> wave_out_messages();
void wave_out_clear_messages();

}  // namespace plat
