#include "app/live/sound_sink.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>

#include "app/live/report.h"
#include "platform/kernel/clock.h"

namespace live {

namespace {

using plat::AudioSink;
using plat::WaveFormat;

// The program's clock in microseconds (its resolution is the millisecond).
uint64_t now_us() { return plat::clock_now_ms() * 1000; }

// Plays at the format's byte rate: the bytes of a write start when the previous ones
// have ended (or now, after a gap). The call returns at once while they start within
// twice their length of now, and otherwise when they start: a device that takes two
// buffers while it plays the one before, so that the wave device's thread (which hands
// it the next header while it has room) wakes once for every three buffers rather than
// for each. Time is the program's clock, so that a test's virtual clock paces it.
class RealTimeSink : public AudioSink {
public:
    RealTimeSink(std::unique_ptr<AudioSink> inner, std::filesystem::path log)
        : m_inner(std::move(inner)), m_log_path(std::move(log))
    {}
    ~RealTimeSink() override { close(); }

    bool open(const WaveFormat& format) override
    {
        m_format = format;
        m_open = m_inner ? m_inner->open(format) : true;
        m_started = false;
        m_room = false;
        {
            std::lock_guard lock(m_wait_lock);
            m_stop = false;
        }
        if (m_open && !m_log_path.empty()) {
            m_log = std::fopen(m_log_path.c_str(), "w");
            if (m_log)
                std::fprintf(m_log, "rate %u channels %u\nopen %llu\n", format.samples_per_sec,
                             unsigned(format.channels), static_cast<unsigned long long>(report_now_ms()));
        }
        return m_open;
    }

    void write(const uint8_t* data, size_t size) override
    {
        if (!m_open || size == 0)
            return;
        const uint64_t now = now_us();
        if (!m_started) {
            m_started = true;
            m_end = now;
            if (m_log)
                std::fprintf(m_log, "first %llu\n", static_cast<unsigned long long>(report_now_ms()));
        } else if (m_end < now) {
            // Nothing was queued when the previous bytes ended: the speaker was silent.
            const uint64_t gap = now - m_end;
            if (m_log && gap >= 1000)
                std::fprintf(m_log, "gap %llu us after %llu frames\n", static_cast<unsigned long long>(gap),
                             static_cast<unsigned long long>(m_frames));
            m_end = now;
        }
        const uint64_t start = m_end;
        const uint32_t rate = m_format.avg_bytes_per_sec ? m_format.avg_bytes_per_sec : 1;
        const uint64_t length = uint64_t(size) * 1000000 / rate;
        m_end += length;
        if (m_inner)
            m_inner->write(data, size);
        const uint64_t frames = m_format.block_align ? size / m_format.block_align : 0;
        m_frames += frames;
        report_sound(frames);
        const uint64_t after = now_us();
        m_room = start <= after + 2 * length;
        if (!m_room) {
            const uint32_t ms = uint32_t((start - after + 999) / 1000);
            // A closing device ends the wait. A virtual clock that only moves when slept
            // on (a test's) is slept on instead.
            plat::Clock& clock = plat::current_clock();
            if (clock.is_virtual() && !clock.is_driven()) {
                plat::sleep_ms(ms);
            } else {
                std::unique_lock lock(m_wait_lock);
                plat::wait_on_clock(lock, m_wake, ms, [this] { return m_stop; });
            }
        }
    }

    bool has_room() const override { return m_room; }

    void stop_waiting() override
    {
        std::lock_guard lock(m_wait_lock);
        m_stop = true;
        m_wake.notify_all();
    }

    void close() override
    {
        if (!m_open)
            return;
        m_open = false;
        if (m_inner)
            m_inner->close();
        if (m_log) {
            std::fprintf(m_log, "frames %llu\n", static_cast<unsigned long long>(m_frames));
            std::fclose(m_log);
            m_log = nullptr;
        }
    }

    bool paces_itself() const override { return true; }

private:
    std::unique_ptr<AudioSink> m_inner;
    std::filesystem::path m_log_path;
    std::FILE* m_log = nullptr;
    WaveFormat m_format{};
    bool m_open = false;
    bool m_started = false;
    uint64_t m_end = 0;  // when the bytes written so far have played (us)
    uint64_t m_frames = 0;
    bool m_room = false;  // the last write returned without waiting
    std::mutex m_wait_lock;
    std::condition_variable m_wake;
    bool m_stop = false;  // a closing device ends the waits
};

// The loudspeaker: SDL's default output device. When none can be opened the program
// plays on silently, at the pace a device would take the sound, and says so once.
class SpeakerSink : public AudioSink {
public:
    bool open(const WaveFormat& format) override
    {
        m_block = format.block_align;
        if (!m_silent) {
            auto sdl = plat::make_sdl_sink();
            std::string why = "built without SDL2";
            if (sdl && sdl->open(format)) {
                m_inner = std::move(sdl);
                return true;
            }
            if (sdl)
                why = plat::sdl_audio_error();
            m_silent = true;
            // Said once for the run, however often the wave device opens again.
            static std::atomic<bool> said{false};
            if (!said.exchange(true))
                std::fprintf(stderr, "qv: no sound device (%s): playing silently\n", why.c_str());
        }
        m_inner = std::make_unique<RealTimeSink>(nullptr, std::filesystem::path());
        return m_inner->open(format);
    }
    void write(const uint8_t* data, size_t size) override
    {
        if (!m_inner)
            return;
        m_inner->write(data, size);
        if (!m_silent)
            report_sound(m_block ? size / m_block : 0);
    }
    void close() override
    {
        if (m_inner)
            m_inner->close();
        m_inner.reset();
    }
    bool paces_itself() const override { return true; }
    bool has_room() const override { return m_inner && m_inner->has_room(); }
    void stop_waiting() override
    {
        if (m_inner)
            m_inner->stop_waiting();
    }

private:
    std::unique_ptr<AudioSink> m_inner;
    uint32_t m_block = 0;
    bool m_silent = false;
};

}  // namespace

std::unique_ptr<AudioSink> make_speaker_sink() { return std::make_unique<SpeakerSink>(); }

std::unique_ptr<AudioSink> make_realtime_wav_sink(const std::filesystem::path& wav, const std::filesystem::path& log)
{
    return std::make_unique<RealTimeSink>(plat::make_wav_sink(wav.string()), log);
}

std::unique_ptr<AudioSink> make_realtime_null_sink()
{
    return std::make_unique<RealTimeSink>(nullptr, std::filesystem::path());
}

}  // namespace live
