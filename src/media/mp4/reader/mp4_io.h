// The MP4 reader's view of a media stream: the runtime's stream operations with
// 64-bit positions, so that a corrupt offset past what the stream can address is
// a failed seek rather than a wrapped one.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>

#include "media/runtime/stream.h"

namespace mp4io {

using Stream = MediaStream;

constexpr int kFromStart = kSeekStart;
constexpr int kFromEnd = kSeekEnd;
constexpr int kFromCurrent = kSeekCurrent;

// Opens a phone path for reading (shared).
inline Stream* open_file(const char16_t* path) { return path ? stream_open_file(path, 1) : nullptr; }
// Opens a host path for reading (tools and tests).
inline Stream* open_host_file(const std::string& path) { return stream_open_host_file(path, 1); }
// A stream over the caller's bytes, which must outlive it.
inline Stream* open_memory(const uint8_t* data, size_t size)
{
    if (size > uint64_t(std::numeric_limits<int32_t>::max()))
        return nullptr;
    return stream_open_memory(const_cast<uint8_t*>(data), uint32_t(size));
}
inline void close(Stream* s)
{
    if (s)
        stream_close(s);
}
inline uint64_t get_size(Stream* s)
{
    int32_t n = s ? stream_get_size(s) : -1;
    return n < 0 ? 0 : uint64_t(n);
}
inline size_t read(Stream* s, void* buffer, size_t n)
{
    if (!s || n == 0)
        return 0;
    size_t done = 0;
    while (done < n) {
        uint32_t part = uint32_t(std::min<size_t>(n - done, 1u << 30));
        int32_t got = stream_read(s, static_cast<uint8_t*>(buffer) + done, part);
        if (got <= 0)
            break;
        done += size_t(got);
        if (uint32_t(got) < part)
            break;
    }
    return done;
}
// 0, or -1 when the target cannot be reached.
inline int seek(Stream* s, int origin, int64_t offset)
{
    if (!s || offset < std::numeric_limits<int32_t>::min() || offset > std::numeric_limits<int32_t>::max())
        return -1;
    return stream_seek(s, origin, int32_t(offset)) == 0 ? 0 : -1;
}
inline size_t write(Stream* s, const void* buffer, size_t n)
{
    if (!s || n == 0 || n > size_t(std::numeric_limits<int32_t>::max()))
        return 0;
    int32_t put = stream_write(s, buffer, uint32_t(n));
    return put < 0 ? 0 : size_t(put);
}
inline int64_t tell(Stream* s) { return s ? stream_tell(s) : -1; }

}  // namespace mp4io
