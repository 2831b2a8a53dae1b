// Byte streams that the still-image code reads pictures from and writes them to.
// The JPEG engines touch no stream internals: they call these operations only,
// so a file, a caller's memory buffer or a growable buffer all serve.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class ImgStream {
public:
    virtual ~ImgStream() = default;
    // Bytes read into buf; 0 at the end or on failure.
    virtual int32_t read(void* buf, int32_t n) = 0;
    // Bytes written; fewer than n is a failure.
    virtual int32_t write(const void* buf, int32_t n) = 0;
    // origin 0 from the start, 1 from the end, 2 from the current position; 0 or -1.
    virtual int seek(int origin, int64_t offset) = 0;
    virtual int64_t tell() = 0;
    virtual int64_t size() = 0;
};

// A stream over a caller's buffer (which stays the caller's). With a null buffer
// the stream owns a growable one. Writes never go past the capacity of a caller's
// buffer: a write that does not fit is short.
class ImgMemoryStream final : public ImgStream {
public:
    ImgMemoryStream(void* buf, size_t capacity, size_t readable);
    ImgMemoryStream();  // growable, empty
    int32_t read(void* buf, int32_t n) override;
    int32_t write(const void* buf, int32_t n) override;
    int seek(int origin, int64_t offset) override;
    int64_t tell() override { return static_cast<int64_t>(m_pos); }
    int64_t size() override { return static_cast<int64_t>(m_size); }
    // Readable size, clamped to the capacity; 0 rewinds the stream for writing.
    void set_size(size_t size);
    const uint8_t* data() const { return m_growable ? m_own.data() : m_ext; }

private:
    uint8_t* m_ext = nullptr;
    std::vector<uint8_t> m_own;
    bool m_growable = false;
    size_t m_capacity = 0;
    size_t m_size = 0;
    size_t m_pos = 0;
};
