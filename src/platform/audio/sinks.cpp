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

void put_le(std::FILE* f, uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i)
        std::fputc(int((v >> (8 * i)) & 0xFF), f);
}

class WavSink final : public AudioSink {
public:
    explicit WavSink(std::string path) : path_(std::move(path)), temp_(path_ + ".tmp") {}
    ~WavSink() override { close(); }

    bool open(const WaveFormat& format) override
    {
        format_ = format;
        file_ = std::fopen(temp_.c_str(), "wb");
        if (!file_)
            return false;
        write_header(0);
        return !std::ferror(file_);
    }
    void write(const uint8_t* data, size_t size) override
    {
        if (!file_ || !size)
            return;
        // The data chunk's size is a 32-bit field: stop before it would overflow.
        if (size > 0xFFFFFFF0u - 36 - data_bytes_)
            return;
        if (std::fwrite(data, 1, size, file_) == size)
            data_bytes_ += uint32_t(size);
    }
    void close() override
    {
        if (!file_)
            return;
        std::fseek(file_, 0, SEEK_SET);
        write_header(data_bytes_);
        const bool ok = !std::ferror(file_);
        std::fclose(file_);
        file_ = nullptr;
        if (ok)
            std::rename(temp_.c_str(), path_.c_str());
        else
            std::remove(temp_.c_str());
    }

private:
    void write_header(uint32_t data_bytes)
    {
        std::fwrite("RIFF", 1, 4, file_);
        put_le(file_, 36 + data_bytes, 4);
        std::fwrite("WAVEfmt ", 1, 8, file_);
        put_le(file_, 16, 4);
        put_le(file_, format_.format_tag, 2);
        put_le(file_, format_.channels, 2);
        put_le(file_, format_.samples_per_sec, 4);
        put_le(file_, format_.avg_bytes_per_sec, 4);
        put_le(file_, format_.block_align, 2);
        put_le(file_, format_.bits_per_sample, 2);
        std::fwrite("data", 1, 4, file_);
        put_le(file_, data_bytes, 4);
    }

    std::string path_, temp_;
    WaveFormat format_;
    std::FILE* file_ = nullptr;
    uint32_t data_bytes_ = 0;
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
        inited_ = true;
        SDL_AudioSpec want{};
        want.freq = int(format.samples_per_sec);
        want.format = AUDIO_S16SYS;
        want.channels = uint8_t(format.channels);
        want.samples = 1024;
        device_ = SDL_OpenAudioDevice(nullptr, 0, &want, nullptr, 0);
        if (!device_) {
            remember_error();
            close();
            return false;
        }
        // Keep about a tenth of a second queued: enough against scheduling jitter,
        // short enough that the caller's buffers set the latency.
        high_water_ = format.avg_bytes_per_sec / 10;
        SDL_PauseAudioDevice(device_, 0);
        return true;
    }
    void write(const uint8_t* data, size_t size) override
    {
        if (!device_)
            return;
        SDL_QueueAudio(device_, data, uint32_t(size));
        while (SDL_GetQueuedAudioSize(device_) > high_water_)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void close() override
    {
        if (device_)
            SDL_CloseAudioDevice(device_);
        device_ = 0;
        if (inited_)
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        inited_ = false;
    }
    bool paces_itself() const override { return true; }

private:
    static void remember_error()
    {
        std::lock_guard lock(g_sdl_error.mutex);
        g_sdl_error.text = SDL_GetError();
    }

    SDL_AudioDeviceID device_ = 0;
    bool inited_ = false;
    uint32_t high_water_ = 0;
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

std::unique_ptr<AudioSink> make_sdl_sink()
{
#if defined(QV_HAVE_SDL2)
    return std::make_unique<SdlSink>();
#else
    return nullptr;
#endif
}

}  // namespace plat
