// Input files of the decoding tools, read whole into memory. A regular file's
// size is known: its buffer is mapped with all its pages made at once and the
// file read into it in large reads, which spares a page fault per 4 KB and the
// zeroing of a growing vector. A pipe or a device is read to its end into a
// growing buffer. What follows a regular file's known size (it grew while being
// read) is read too.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvtool {

class InFile {
public:
    InFile() = default;
    ~InFile() { release(); }
    InFile(const InFile&) = delete;
    InFile& operator=(const InFile&) = delete;

    // False when the file cannot be opened or read.
    bool read(const char* path) {
        release();
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        struct stat st {};
        bool ok = fstat(fd, &st) == 0;
        if (ok && S_ISREG(st.st_mode) && st.st_size > 0) {
            const size_t want = static_cast<size_t>(st.st_size);
            void* p = mmap(nullptr, want, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
            if (p != MAP_FAILED) {
                map_ = static_cast<uint8_t*>(p);
                map_size_ = want;
                size_ = 0;
                ok = fill(fd, map_, want, &size_);
            }
        }
        // anything beyond the mapped part (or all of a pipe)
        if (ok) {
            uint8_t buf[65536];
            for (;;) {
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n < 0 && errno == EINTR) continue;
                if (n < 0) {
                    ok = false;
                    break;
                }
                if (n == 0) break;
                if (extra_.empty() && map_) extra_.assign(map_, map_ + size_);
                extra_.insert(extra_.end(), buf, buf + n);
            }
        }
        ::close(fd);
        if (!extra_.empty() || !map_) {
            release_map();
            size_ = extra_.size();
        }
        return ok;
    }

    uint8_t* data() { return map_ ? map_ : extra_.data(); }
    size_t size() const { return size_; }

private:
    // Reads up to `want` bytes into p; false on a read error.
    static bool fill(int fd, uint8_t* p, size_t want, size_t* got) {
        while (*got < want) {
            const ssize_t n = ::read(fd, p + *got, want - *got);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return false;
            if (n == 0) break;   // the file shrank
            *got += static_cast<size_t>(n);
        }
        return true;
    }

    void release_map() {
        if (map_) munmap(map_, map_size_);
        map_ = nullptr;
        map_size_ = 0;
    }
    void release() {
        release_map();
        extra_.clear();
        size_ = 0;
    }

    uint8_t* map_ = nullptr;
    size_t map_size_ = 0;
    size_t size_ = 0;
    std::vector<uint8_t> extra_;
};

}  // namespace qvtool
