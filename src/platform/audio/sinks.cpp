/*
 * Carries sound to one of three destinations behind the AudioSink interface: nowhere, a WAV file
 * or an SDL2 playback queue. The make_ functions pick the class, and data then passes through
 * open, write and close in that order. The file and SDL sinks also close themselves on
 * destruction, and a second close does nothing. The file sink collects its data under a temporary
 * name until it is closed, while the SDL sink holds the caller back in write to keep its queue
 * short.
 */
#include <cstdio>
#include <mutex>
#include <string>

#include "platform/audio/waveout.h"

#if defined(QV_HAVE_SDL2)
#include <SDL.h>
#include <chrono>
#include <thread>
#endif

namespace plat {

namespace {

class NullSink final : public AudioSink {
public:
    bool open(const WaveFormat&) override { return true; }
    void write(const uint8_t*, size_t) override {}
    void close() override {}
};

// Writes the low byte first whatever the host's byte order: 44100 (0xAC44) in two bytes gives 44
// AC.
void put_le(std::FILE* f, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(int((v >> (8 * i)) & 0xFF), f);
}

class WavSink final : public AudioSink {
public:
    explicit WavSink(std::string path) : m_path(std::move(path)), m_temp(m_path + ".tmp") {}
    ~WavSink() override { close(); }

    bool open(const WaveFormat& format) override
    {
        m_format = format;
        m_file = std::fopen(m_temp.c_str(), "wb");
        if (!m_file)
            return false;
        // The data size is not known yet, so this header holds the 44 bytes in front of the
        // samples until close writes it again with the real size.
        write_header(0);
        return !std::ferror(m_file);
    }
    void write(const uint8_t* data, size_t size) override
    {
        if (!m_file || !size)
            return;
        // The data chunk's size is a 32-bit field: stop before it would overflow.
        if (size > 0xFFFFFFF0u - 36 - m_data_bytes)
            return;
        if (std::fwrite(data, 1, size, m_file) == size)
            m_data_bytes += uint32_t(size);
    }
    void close() override
    {
        if (!m_file)
            return;
        // fseek leaves the stream's error flag set, where rewind would clear it, so an earlier
        // failed write still shows in the check below and the temporary file is removed.
        std::fseek(m_file, 0, SEEK_SET);
        write_header(m_data_bytes);
        const bool ok = !std::ferror(m_file);
        std::fclose(m_file);
        m_file = nullptr;
        if (ok)
            std::rename(m_temp.c_str(), m_path.c_str());
        else
            std::remove(m_temp.c_str());
    }

private:
    void write_header(uint32_t data_bytes)
    {
        std::fwrite("RIFF", 1, 4, m_file);
        // The RIFF size leaves out its own first 8 bytes: of the 44-byte header, 36 remain to be
        // added to the data.
        put_le(m_file, 36 + data_bytes, 4);
        std::fwrite("WAVEfmt ", 1, 8, m_file);
        put_le(m_file, 16, 4);
        put_le(m_file, m_format.format_tag, 2);
        put_le(m_file, m_format.channels, 2);
        put_le(m_file, m_format.samples_per_sec, 4);
        put_le(m_file, m_format.avg_bytes_per_sec, 4);
        put_le(m_file, m_format.block_align, 2);
        put_le(m_file, m_format.bits_per_sample, 2);
        std::fwrite("data", 1, 4, m_file);
        put_le(m_file, data_bytes, 4);
    }

    // m_path must stay declared before m_temp, since the constructor builds m_temp from it and
    // members are initialised in declaration order.
    std::string m_path, m_temp;
    WaveFormat m_format;
    std::FILE* m_file = nullptr;
    uint32_t m_data_bytes = 0;
};

#if defined(QV_HAVE_SDL2)
struct SdlError {
    std::mutex mutex;
    std::string text;
};
// The sound library's last error, one for the process as the library keeps it.
SdlError g_sdl_error;

class SdlSink final : public AudioSink {
public:
    ~SdlSink() override { close(); }
    bool open(const WaveFormat& format) override
    {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
            remember_error();
            return false;
        }
        // Set before the device is opened, so that close can undo the subsystem start if opening
        // fails.
        m_inited = true;
        SDL_AudioSpec want{};
        want.freq = int(format.samples_per_sec);
        want.format = AUDIO_S16SYS;
        want.channels = uint8_t(format.channels);
        want.samples = 1024;
        m_device = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (!m_device) {
            remember_error();
            close();
            return false;
        }
        // Keep about a tenth of a second queued: enough against scheduling jitter,
        // short enough that the caller's buffers set the latency.
        m_high_water = format.avg_bytes_per_sec / 10;
        // SDL opens a device paused, and a paused device would never drain the queue that write
        // waits on.
        SDL_PauseAudioDevice(m_device, 0);
        return true;
    }
    void write(const uint8_t* data, size_t size) override
    {
        if (!m_device)
            return;
        // SDL copies the samples into its queue, so the caller's buffer is free again once write
        // returns.
        SDL_QueueAudio(m_device, data, uint32_t(size));
        while (SDL_GetQueuedAudioSize(m_device) > m_high_water)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void close() override
    {
        if (m_device)
            SDL_CloseAudioDevice(m_device);
        m_device = 0;
        if (m_inited)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        m_inited = false;
    }
    bool paces_itself() const override { return true; }

private:
    static void remember_error()
    {
        std::lock_guard lock(g_sdl_error.mutex);
        g_sdl_error.text = SDL_GetError();
    }

    SDL_AudioDeviceID m_device = 0;
    bool m_inited = false;
    uint32_t m_high_water = 0;
};
#endif

}  // namespace

std::unique_ptr<AudioSink> make_null_sink() { return std::make_unique<NullSink>(); }

std::unique_ptr<AudioSink> make_wav_sink(const std::string& path) { return std::make_unique<WavSink>(path); }

std::string sdl_audio_error()
{
#if defined(QV_HAVE_SDL2)
    std::lock_guard lock(g_sdl_error.mutex);
    return g_sdl_error.text.empty() ? "unknown error" : g_sdl_error.text;
#else
    return "built without SDL2";
#endif
}

// Gives null when built without SDL2, so the result must be checked before use.
std::unique_ptr<AudioSink> make_sdl_sink()
{
#if defined(QV_HAVE_SDL2)
    return std::make_unique<SdlSink>();
#else
    return nullptr;
#endif
}

}  // namespace plat
