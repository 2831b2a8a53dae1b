// The NAL units of an H.264 byte stream (Annex B) read from a file or pipe as
// they are decoded. A unit runs from behind its start code (00 00 01) to the
// next start code, without the zero bytes before that; the last one runs to
// the end of the input. Bytes before the first start code and empty units are
// passed over. Only the unit being decoded and the bytes read ahead of it are
// held, so memory stays with the largest unit, not the file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tools/common/in_file.h"

namespace qvtool {

// Offset of the first 00 00 01 in data[from, n), or n.
inline size_t find_start_code(const uint8_t* data, size_t from, size_t n)
{
    size_t i = from;
    while (i + 2 < n) {
        const void* z = std::memchr(data + i, 0, n - 2 - i);
        if (!z)
            return n;
        i = size_t(static_cast<const uint8_t*>(z) - data);
        if (data[i + 1] == 0 && data[i + 2] == 1)
            return i;
        ++i;
    }
    return n;
}

// Offset of the last 00 00 01 in data[0, n), or n.
inline size_t rfind_start_code(const uint8_t* data, size_t n)
{
    for (ptrdiff_t i = ptrdiff_t(n) - 3; i >= 0;) {
        if (data[i] > 1) {
            i -= 3;  // no start code holds this byte
        } else if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            return size_t(i);
        } else {
            --i;
        }
    }
    return n;
}

class AnnexBUnits {
public:
    explicit AnnexBUnits(InStream& in) : m_in(in) {}

    // The next unit (writable: a decoder may rewrite it in place); false at the
    // end of the input or on a read error (ok() tells which).
    bool next(uint8_t** unit, size_t* size)
    {
        for (;;) {
            if (m_pending) {
                m_in.take(m_pending);
                m_pending = 0;
            }
            if (!m_started) {
                // up to the first start code
                size_t from = 0;
                for (;;) {
                    const size_t at = find_start_code(m_in.data(), from, m_in.avail());
                    if (at < m_in.avail()) {
                        m_in.take(at + 3);
                        m_started = true;
                        break;
                    }
                    if (m_in.at_end())
                        return false;
                    // keep the last two bytes: a start code may straddle the refill
                    const size_t keep = m_in.avail() < 2 ? m_in.avail() : 2;
                    m_in.take(m_in.avail() - keep);
                    if (!m_in.fill(keep + kStep))
                        return false;
                    from = 0;
                }
            }
            if (m_done)
                return false;
            size_t from = 0;
            size_t end;
            for (;;) {
                end = find_start_code(m_in.data(), from, m_in.avail());
                if (end < m_in.avail() || m_in.at_end())
                    break;
                from = m_in.avail() < 2 ? 0 : m_in.avail() - 2;
                if (!m_in.fill(m_in.avail() + kStep))
                    return false;
            }
            size_t e = end;
            if (end < m_in.avail()) {
                m_pending = end + 3;  // the unit and the next start code go on the next call
                while (e > 0 && m_in.data()[e - 1] == 0)
                    --e;
            } else {
                m_done = true;  // the last unit runs to the end of the input
                m_pending = end;
            }
            m_offset = m_in.bytes_taken();
            if (e == 0)
                continue;
            *unit = m_in.data();
            *size = e;
            return true;
        }
    }

    // The input's offset of the unit last returned.
    uint64_t offset() const { return m_offset; }
    bool ok() const { return m_in.ok(); }

private:
    static constexpr size_t kStep = size_t{64} << 10;
    InStream& m_in;
    size_t m_pending = 0;
    uint64_t m_offset = 0;
    bool m_started = false, m_done = false;
};

}  // namespace qvtool
