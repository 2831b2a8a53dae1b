/*
 * Gives the reader one read-only byte stream over either a regular file or a block of memory. The
 * open functions fix the size once, and reads and seeks then work on a position kept in the stream
 * itself. Reads are cut at that size and seeks may go beyond it, so running off the end shows up
 * as a short count and not as a failed seek. A stream must be handed to the close function to
 * release it.
 */
#include "media/mp4/reader/mp4_io.h"

#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace mp4io {

struct Stream {
    int fd = -1;                    // file stream when >= 0
    const uint8_t* mem = nullptr;   // memory stream otherwise
    uint64_t size = 0;
    uint64_t pos = 0;
    uint64_t calls = 0;
};

bool utf16_to_utf8(const char16_t* text, char* out, size_t capacity)
{
    size_t n = 0;
    auto put = [&](char c) {
        // Keeps one byte free for the terminator.
        if (n + 1 >= capacity)
            return false;
        out[n++] = c;
        return true;
    };
    for (size_t i = 0; text[i]; ++i) {
        uint32_t c = text[i];
        // A surrogate pair becomes one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600. Looking at the next unit is in bounds, since at worst it is the terminator.
        if (c >= 0xD800 && c <= 0xDBFF && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        bool ok;
        if (c < 0x80) {
            ok = put(char(c));
        } else if (c < 0x800) {
            ok = put(char(0xC0 | (c >> 6))) && put(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            ok = put(char(0xE0 | (c >> 12))) && put(char(0x80 | ((c >> 6) & 0x3F))) &&
                 put(char(0x80 | (c & 0x3F)));
        } else {
            ok = put(char(0xF0 | (c >> 18))) && put(char(0x80 | ((c >> 12) & 0x3F))) &&
                 put(char(0x80 | ((c >> 6) & 0x3F))) && put(char(0x80 | (c & 0x3F)));
        }
        if (!ok)
            return false;
    }
    if (capacity == 0)
        return false;
    out[n] = 0;
    return true;
}

Stream* open_file(const char16_t* path)
{
    if (!path)
        return nullptr;
    char name[4096];
    if (!utf16_to_utf8(path, name, sizeof name))
        return nullptr;
    int fd = ::open(name, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    struct stat st {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return nullptr;
    }
    auto* s = new (std::nothrow) Stream;
    if (!s) {
        ::close(fd);
        return nullptr;
    }
    s->fd = fd;
    s->size = uint64_t(st.st_size);
    return s;
}

Stream* open_memory(const uint8_t* data, size_t size)
{
    auto* s = new (std::nothrow) Stream;
    if (!s)
        return nullptr;
    s->mem = data;
    // Null data gets size 0, so a read returns before it could copy from the null pointer.
    s->size = data ? size : 0;
    return s;
}

void close(Stream* s)
{
    if (!s)
        return;
    if (s->fd >= 0)
        ::close(s->fd);
    delete s;
}

uint64_t get_size(Stream* s)
{
    return s ? s->size : 0;
}

size_t read(Stream* s, void* buffer, size_t n)
{
    if (!s || !buffer || n == 0 || s->pos >= s->size)
        return 0;
    ++s->calls;
    uint64_t avail = s->size - s->pos;
    if (n > avail)
        n = size_t(avail);
    if (s->fd < 0) {
        std::memcpy(buffer, s->mem + s->pos, n);
        s->pos += n;
        return n;
    }
    size_t done = 0;
    while (done < n) {
        // Reads at an explicit offset and leaves the descriptor's own position alone; the loop
        // goes on after partial reads, and an error or end of file gives a short count.
        ssize_t got = ::pread(s->fd, static_cast<uint8_t*>(buffer) + done, n - done,
                              off_t(s->pos + done));
        if (got <= 0)
            break;
        done += size_t(got);
    }
    s->pos += done;
    return done;
}

int seek(Stream* s, int origin, int64_t offset)
{
    if (!s)
        return -1;
    int64_t base;
    switch (origin) {
    case kFromStart: base = 0; break;
    case kFromEnd: base = int64_t(s->size); break;
    case kFromCurrent: base = int64_t(s->pos); break;
    default: return -1;
    }
    int64_t target = base + offset;
    if (target < 0)
        return -1;
    // A target behind the end is accepted; the next read then returns 0.
    s->pos = uint64_t(target);
    return 0;
}

int64_t tell(Stream* s)
{
    return s ? int64_t(s->pos) : -1;
}

uint64_t read_calls(const Stream* s)
{
    return s ? s->calls : 0;
}

}  // namespace mp4io
