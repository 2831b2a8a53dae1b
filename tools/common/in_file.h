// Input files of the decoding tools, read as they are decoded: a small buffer
// holds the bytes not yet taken and is refilled from the file (or pipe) when
// the decoder needs more. The buffer stays in the processor's cache, and no
// memory the size of the file is made (fresh pages cost more to make than the
// reading itself).
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvtool {

class InStream {
public:
    InStream() = default;
    ~InStream()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;

    // False when the file cannot be opened (or is a folder).
    bool open(const char* path)
    {
        fd_ = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ >= 0 && fstat(fd_, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(fd_);
            fd_ = -1;
        }
        return fd_ >= 0;
    }

    // Makes at least `want` bytes available, fewer only at the end of the
    // input; false on a read error.
    bool fill(size_t want)
    {
        if (avail() >= want || end_)
            return ok_;
        if (start_) {
            std::memmove(buf_.data(), buf_.data() + start_, avail());
            fill_ -= start_;
            start_ = 0;
        }
        if (buf_.size() < 2 * want)
            buf_.resize(2 * want < kMin ? kMin : 2 * want);
        while (fill_ < want && !end_) {
            const ssize_t n = ::read(fd_, buf_.data() + fill_, buf_.size() - fill_);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                ok_ = false;
                end_ = true;
            } else if (n == 0) {
                end_ = true;
            } else {
                fill_ += static_cast<size_t>(n);
                read_ += static_cast<uint64_t>(n);
            }
        }
        return ok_;
    }

    uint8_t* data() { return buf_.data() + start_; }
    size_t avail() const { return fill_ - start_; }
    void take(size_t n)
    {
        start_ += n;
        taken_ += n;
    }
    // The input ended (or could not be read further) and every byte read is in
    // the buffer.
    bool at_end() const { return end_; }
    bool ok() const { return ok_; }
    uint64_t bytes_read() const { return read_; }
    uint64_t bytes_taken() const { return taken_; }

private:
    // (a larger buffer saves a few reads but costs a page fault for each of its
    // fresh pages, which is dearer)
    static constexpr size_t kMin = size_t{32} << 10;
    int fd_ = -1;
    std::vector<uint8_t> buf_;
    size_t start_ = 0, fill_ = 0;
    uint64_t read_ = 0, taken_ = 0;
    bool end_ = false, ok_ = true;
};

}  // namespace qvtool
