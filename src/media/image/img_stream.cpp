/*
 * One position serves both reads and writes, over a caller's fixed buffer or an owned vector that
 * grows. Reads stop at the readable size; writes stop at the capacity or extend the vector.
 * Writing past the readable size raises it, so seeking back makes the new bytes readable.
 */
#include "media/image/img_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

ImgMemoryStream::ImgMemoryStream(void* buf, size_t capacity, size_t readable)
    : m_ext(static_cast<uint8_t*>(buf)), m_capacity(capacity), m_size(std::min(readable, capacity))
{}

ImgMemoryStream::ImgMemoryStream() : m_growable(true) {}

int32_t ImgMemoryStream::read(void* buf, int32_t n)
{
    if (n <= 0 || !buf || m_pos >= m_size)
        return 0;
    size_t k = std::min(static_cast<size_t>(n), m_size - m_pos);
    std::memcpy(buf, data() + m_pos, k);
    m_pos += k;
    return static_cast<int32_t>(k);
}

int32_t ImgMemoryStream::write(const void* buf, int32_t n)
{
    if (n <= 0 || !buf)
        return 0;
    size_t k = static_cast<size_t>(n);
    if (m_growable) {
        if (m_own.size() < m_pos + k)
            m_own.resize(m_pos + k);
    } else {
        if (m_pos >= m_capacity)
            return 0;
        // With capacity 8 and position 6, a 4-byte write copies 2 bytes and returns 2.
        k = std::min(k, m_capacity - m_pos);
    }
    std::memcpy((m_growable ? m_own.data() : m_ext) + m_pos, buf, k);
    m_pos += k;
    m_size = std::max(m_size, m_pos);
    return static_cast<int32_t>(k);
}

int ImgMemoryStream::seek(int origin, int64_t offset)
{
    int64_t base = origin == 0   ? 0
                   : origin == 1 ? static_cast<int64_t>(m_size)
                   : origin == 2 ? static_cast<int64_t>(m_pos)
                                 : -1;
    if (base < 0)
        return -1;
    int64_t p = base + offset;
    int64_t limit = m_growable ? std::numeric_limits<int32_t>::max() : static_cast<int64_t>(m_capacity);
    if (p < 0 || p > limit)
        return -1;
    m_pos = static_cast<size_t>(p);
    // The gap is filled with zeros but m_size stays, so reads there return 0 until a write raises
    // it.
    if (m_growable && m_own.size() < m_pos)
        m_own.resize(m_pos);
    return 0;
}

void ImgMemoryStream::set_size(size_t size)
{
    // The growable limit is the vector's length, which is not shrunk here.
    m_size = m_growable ? std::min(size, m_own.size()) : std::min(size, m_capacity);
    if (size == 0)
        m_pos = 0;
    m_pos = std::min(m_pos, m_size);
}
