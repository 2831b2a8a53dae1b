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
        if (m_fd >= 0)
            ::close(m_fd);
    }
    InStream(const InStream&) = delete;
    InStream& operator=(const InStream&) = delete;

    // False when the file cannot be opened (or is a folder).
    bool open(const char* path)
    {
        m_fd = ::open(path, O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (m_fd >= 0 && fstat(m_fd, &st) == 0 && S_ISDIR(st.st_mode)) {
            ::close(m_fd);
            m_fd = -1;
        }
        return m_fd >= 0;
    }

    // Makes at least `want` bytes available, fewer only at the end of the
    // input; false on a read error.
    bool fill(size_t want)
    {
        if (avail() >= want || m_end)
            return m_ok;
        if (m_start) {
            std::memmove(m_buf.data(), m_buf.data() + m_start, avail());
            m_fill -= m_start;
            m_start = 0;
        }
        if (m_buf.size() < 2 * want)
            m_buf.resize(2 * want < kMin ? kMin : 2 * want);
        while (m_fill < want && !m_end) {
            const ssize_t n = ::read(m_fd, m_buf.data() + m_fill, m_buf.size() - m_fill);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                m_ok = false;
                m_end = true;
            } else if (n == 0) {
                m_end = true;
            } else {
                m_fill += static_cast<size_t>(n);
                m_read += static_cast<uint64_t>(n);
            }
        }
        return m_ok;
    }

    uint8_t* data() { return m_buf.data() + m_start; }
    size_t avail() const { return m_fill - m_start; }
    void take(size_t n)
    {
        m_start += n;
        m_taken += n;
    }
    // The input ended (or could not be read further) and every byte read is in
    // the buffer.
    bool at_end() const { return m_end; }
    bool ok() const { return m_ok; }
    uint64_t bytes_read() const { return m_read; }
    uint64_t bytes_taken() const { return m_taken; }

private:
    // (a larger buffer saves a few reads but costs a page fault for each of its
    // fresh pages, which is dearer)
    static constexpr size_t kMin = size_t{32} << 10;
    int m_fd = -1;
    std::vector<uint8_t> m_buf;
    size_t m_start = 0, m_fill = 0;
    uint64_t m_read = 0, m_taken = 0;
    bool m_end = false, m_ok = true;
};

}  // namespace qvtool
