// Output files of the command-line tools. A regular file appears whole or not
// at all: it is written under PATH.part and renamed over PATH when finished.
// A path that names something else (/dev/null, /dev/stdout, a pipe) is written
// in place: renaming over it would replace the device with a plain file.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace qvtool {

class OutFile {
public:
    explicit OutFile(std::string path) : path_(std::move(path)) {
        // (stat, not std::filesystem, whose run-time a tool would otherwise link
        // and start up)
        struct stat st {};
        in_place_ = ::stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode);
        work_ = in_place_ ? path_ : path_ + ".part";
        f_ = std::fopen(work_.c_str(), "wb");
    }
    ~OutFile() { abandon(); }
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    FILE* get() const { return f_; }
    const std::string& work_path() const { return work_; }

    bool write(const void* data, size_t n) { return f_ && (n == 0 || std::fwrite(data, 1, n, f_) == n); }

    // Closes and puts the file in place; false (and nothing left behind) when
    // any write, the close or the rename failed.
    bool finish() {
        if (!f_) return false;
        const bool ok = !std::ferror(f_) && std::fclose(f_) == 0;
        f_ = nullptr;
        if (in_place_) return ok;
        if (!ok || std::rename(work_.c_str(), path_.c_str()) != 0) {
            std::remove(work_.c_str());
            return false;
        }
        return true;
    }

    // True when written bytes can be rewritten before finish() (a regular
    // file, written under its .part name); false for devices and pipes.
    bool rewindable() const { return f_ && !in_place_; }

    // Overwrites n bytes at offset `at` of a rewindable file and goes back to
    // its end.
    bool rewrite(long at, const void* data, size_t n) {
        if (!rewindable()) return false;
        const bool ok = std::fseek(f_, at, SEEK_SET) == 0 && std::fwrite(data, 1, n, f_) == n;
        return std::fseek(f_, 0, SEEK_END) == 0 && ok;
    }

    // Drops an unfinished file (a device is only closed).
    void abandon() {
        if (!f_) return;
        std::fclose(f_);
        f_ = nullptr;
        if (!in_place_) std::remove(work_.c_str());
    }

private:
    std::string path_, work_;
    bool in_place_ = false;
    FILE* f_ = nullptr;
};

// The 44-byte header of a 16-bit PCM WAV file holding `data_bytes` of samples.
inline std::vector<uint8_t> wav_header(uint32_t rate, uint32_t channels, uint32_t data_bytes) {
    std::vector<uint8_t> h;
    auto put = [&h](uint32_t x, int n) {
        for (int i = 0; i < n; ++i) h.push_back(static_cast<uint8_t>(x >> (8 * i)));
    };
    h.insert(h.end(), {'R', 'I', 'F', 'F'});
    put(36 + data_bytes, 4);
    h.insert(h.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put(16, 4);
    put(1, 2);
    put(channels, 2);
    put(rate, 4);
    put(rate * channels * 2, 4);
    put(channels * 2, 2);
    put(16, 2);
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    put(data_bytes, 4);
    return h;
}

// The 16-bit PCM output of a decoding tool, as a WAV file or headerless. A
// regular file is written as the sound comes, with its header filled in at the
// end, so that memory does not grow with the length of the input. A device or a
// pipe cannot be rewound to its header, so there the sound is kept until the end
// and nothing is written when the decode fails.
class PcmSink {
public:
    PcmSink(std::string path, bool raw) : out_(std::move(path)), raw_(raw) {
        streaming_ = out_.rewindable();
        if (streaming_) {
            grow(kFlushAt + 65536);
            if (!raw_) ok_ = out_.write(wav_header(0, 0, 0).data(), 44);
        }
    }

    // Room for n more bytes, for a decoder to write into; commit() takes what it
    // wrote.
    uint8_t* room(size_t n) {
        if (len_ + n > cap_) grow(len_ + n);
        return buf_.get() + len_;
    }
    void commit(size_t n) {
        len_ += n;
        total_ += n;
        if (streaming_ && len_ >= kFlushAt) flush();
    }
    void put(const uint8_t* data, size_t n) {
        if (n) std::memcpy(room(n), data, n);
        commit(n);
    }

    // Bytes of sound taken so far.
    size_t size() const { return total_; }

    // Writes what is left and the header, and puts the file in place.
    bool finish(uint32_t rate, uint32_t channels) {
        const auto h = wav_header(rate, channels, uint32_t(total_));
        if (streaming_) {
            flush();
            if (!raw_) ok_ = ok_ && out_.rewrite(0, h.data(), h.size());
        } else {
            if (!raw_) ok_ = ok_ && out_.write(h.data(), h.size());
            ok_ = ok_ && out_.write(buf_.get(), len_);
        }
        return out_.finish() && ok_;
    }

private:
    // written out in pieces that stay in the processor's cache between the
    // decoder filling them and the write copying them; small, because every
    // page of the buffer costs a fault the first time it is written
    static constexpr size_t kFlushAt = size_t{64} << 10;

    void grow(size_t need) {
        size_t cap = cap_ ? cap_ : 65536;
        while (cap < need) cap *= 2;
        auto nb = std::make_unique_for_overwrite<uint8_t[]>(cap);
        if (len_) std::memcpy(nb.get(), buf_.get(), len_);
        buf_ = std::move(nb);
        cap_ = cap;
    }

    void flush() {
        ok_ = ok_ && out_.write(buf_.get(), len_);
        len_ = 0;
    }

    OutFile out_;
    bool raw_;
    bool streaming_ = false;
    bool ok_ = true;
    size_t total_ = 0;
    std::unique_ptr<uint8_t[]> buf_;
    size_t cap_ = 0, len_ = 0;
};

}  // namespace qvtool
