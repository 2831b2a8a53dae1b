// Output files of the command-line tools. A regular file appears whole or not
// at all: it is written under PATH.part and renamed over PATH when finished.
// A path that names something else (/dev/null, /dev/stdout, a pipe) is written
// in place: renaming over it would replace the device with a plain file.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qvtool {

class OutFile {
public:
    explicit OutFile(std::string path) : m_path(std::move(path))
    {
        // (stat, not std::filesystem, whose run-time a tool would otherwise link
        // and start up)
        struct stat st {};
        m_in_place = (::stat(m_path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) || names_open_file(m_path);
        m_work = m_in_place ? m_path : m_path + ".part";
        f_ = std::fopen(m_work.c_str(), "wb");
        m_seekable = f_ && ::fstat(fileno(f_), &st) == 0 && S_ISREG(st.st_mode);
    }
    ~OutFile() { abandon(); }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    FILE* get() const { return f_; }
    const std::string& work_path() const { return m_work; }

    bool write(const void* data, size_t n) { return f_ && (n == 0 || std::fwrite(data, 1, n, f_) == n); }

    // Closes and puts the file in place; false (and nothing left behind) when
    // any write, the close or the rename failed.
    bool finish()
    {
        if (!f_)
            return false;
        const bool ok = !std::ferror(f_) && std::fclose(f_) == 0;
        f_ = nullptr;
        if (m_in_place)
            return ok;
        if (!ok || std::rename(m_work.c_str(), m_path.c_str()) != 0) {
            std::remove(m_work.c_str());
            return false;
        }
        return true;
    }

    // True when written bytes can be rewritten before finish(): a regular file,
    // whether written under its .part name or in place (standard output sent
    // to a file); false for devices and pipes.
    bool rewindable() const { return f_ && m_seekable; }

    // Overwrites n bytes at offset `at` of a rewindable file and goes back to
    // its end.
    bool rewrite(long at, const void* data, size_t n)
    {
        if (!rewindable())
            return false;
        const bool ok = std::fseek(f_, at, SEEK_SET) == 0 && std::fwrite(data, 1, n, f_) == n;
        return std::fseek(f_, 0, SEEK_END) == 0 && ok;
    }

    // Drops an unfinished file (a device is only closed).
    void abandon()
    {
        if (!f_)
            return;
        std::fclose(f_);
        f_ = nullptr;
        if (!m_in_place)
            std::remove(m_work.c_str());
    }

private:
    // True when the path leads through /dev or /proc: /dev/stdout and its kin
    // name a regular file when the shell sends the output to one, and a file
    // put in their place would replace the link, not fill the file.
    static bool names_open_file(std::string p)
    {
        for (int depth = 0; depth < 16; ++depth) {
            if (p.rfind("/dev/", 0) == 0 || p.rfind("/proc/", 0) == 0)
                return true;
            char target[4096];
            const ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
            if (n <= 0)
                return false;
            target[n] = 0;
            if (target[0] == '/') {
                p = target;
            } else {
                const size_t slash = p.rfind('/');
                p = (slash == std::string::npos ? std::string() : p.substr(0, slash + 1)) + target;
            }
        }
        return false;
    }

    std::string m_path, m_work;
    bool m_in_place = false;
    bool m_seekable = false;
    FILE* f_ = nullptr;
};

// The largest count of sample bytes a WAV header can state for frames of
// `block` bytes: what a header written before the sound's length is known
// says, so that a reader takes everything up to the end of the stream.
inline uint32_t wav_largest_data(uint32_t block)
{
    const uint32_t most = 0xFFFFFFFFu - 36;
    return block ? most - most % block : most;
}

// The 44-byte header of a 16-bit PCM WAV file holding `data_bytes` of samples
// (more than a header can state is stated as its largest size).
inline std::vector<uint8_t> wav_header(uint32_t rate, uint32_t channels, uint64_t data_bytes)
{
    const uint32_t data = static_cast<uint32_t>(std::min<uint64_t>(data_bytes, wav_largest_data(channels * 2)));
    std::vector<uint8_t> h;
    auto put = [&h](uint32_t x, int n) {
        for (int i = 0; i < n; ++i)
            h.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    put(36 + data, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put(data, 4);
    return h;
}

// The 16-bit PCM output of a decoding tool, as a WAV file or headerless,
// written as the sound comes so that memory does not grow with the length of
// the input. Where the output can be rewound (a regular file) the header is
// filled in at the end with the sound's length; where it cannot (a pipe, a
// device) the header says the largest length, and a reader reads to the end of
// the stream. Nothing is written before the first piece of sound or finish():
// a decode that fails at once leaves a pipe empty.
class PcmSink {
public:
    PcmSink(std::string path, bool raw, uint32_t rate, uint32_t channels)
        : m_out(std::move(path)), m_raw(raw), m_rate(rate), m_channels(channels)
    {
        m_buf = std::make_unique_for_overwrite<uint8_t[]>(kCap);
    }

    // Room for n more bytes (at most kMaxRoom), for a decoder to write into;
    // commit() takes what it wrote.
    static constexpr size_t kMaxRoom = size_t{64} << 10;
    uint8_t* room(size_t n)
    {
        if (m_len + n > kCap)
            flush();
        return m_buf.get() + m_len;
    }
    void commit(size_t n)
    {
        m_len += n;
        m_total += n;
        if (m_len >= kFlushAt)
            flush();
    }
    void put(const uint8_t* data, size_t n)
    {
        while (n) {
            const size_t k = std::min(n, kMaxRoom);
            std::memcpy(room(k), data, k);
            commit(k);
            data += k;
            n -= k;
        }
    }

    // Bytes of sound taken so far.
    uint64_t size() const { return m_total; }

    // Writes what is left and the header, and puts the file in place.
    bool finish()
    {
        flush();
        if (!m_raw && m_out.rewindable())
            m_ok = m_ok && m_out.rewrite(0, wav_header(m_rate, m_channels, m_total).data(), 44);
        return m_out.finish() && m_ok;
    }

private:
    // written out in pieces that stay in the processor's cache between the
    // decoder filling them and the write copying them; small, because every
    // page of the buffer costs a fault the first time it is written
    static constexpr size_t kFlushAt = size_t{64} << 10;
    static constexpr size_t kCap = kFlushAt + kMaxRoom;

    void flush()
    {
        if (!m_started) {
            m_started = true;
            // the length is not known yet: the largest one stands until the end
            if (!m_raw)
                m_ok = m_out.write(wav_header(m_rate, m_channels, ~uint64_t{0}).data(), 44);
        }
        m_ok = m_ok && m_out.write(m_buf.get(), m_len);
        m_len = 0;
    }

    OutFile m_out;
    bool m_raw;
    uint32_t m_rate, m_channels;
    bool m_started = false;
    bool m_ok = true;
    uint64_t m_total = 0;
    std::unique_ptr<uint8_t[]> m_buf;
    size_t m_len = 0;
};

}  // namespace qvtool
