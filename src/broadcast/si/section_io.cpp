/*
 * Turns the bytes of a table section into typed values and back. section_open checks the length
 * field and hands out a reader over the data, read_head takes the head from it, and a table's own
 * parser goes on from there with sub and descriptors. Writing runs the other way: write_head
 * leaves the length empty, the body is appended, and finish_section fills the length and adds the
 * CRC.
 */
#include "broadcast/si/section_io.h"

#include <algorithm>

#include "dsp/crc32_mpeg.h"

namespace si {

const Descriptor* find_descriptor(const Descriptors& loop, uint8_t tag)
{
    for (const Descriptor& d : loop)
        if (d.tag == tag)
            return &d;
    return nullptr;
}

uint8_t SectionReader::u8()
{
    if (m_error || m_at + 1 > m_size) {
        m_error = true;
        return 0;
    }
    return m_p[m_at++];
}

uint16_t SectionReader::u16()
{
    // The high byte is read in its own statement: C++ does not fix the order of two u8() calls
    // within one expression.
    const uint16_t hi = u8();
    return static_cast<uint16_t>(hi << 8 | u8());
}

uint32_t SectionReader::u24()
{
    const uint32_t hi = u16();
    return hi << 8 | u8();
}

uint32_t SectionReader::u32()
{
    const uint32_t hi = u16();
    return hi << 16 | u16();
}

Bytes SectionReader::bytes(size_t n)
{
    // m_at never passes m_size, so this subtraction cannot wrap, while m_at + n could for a huge
    // `n`.
    if (m_error || n > m_size - m_at) {
        m_error = true;
        return {};
    }
    Bytes b(m_p + m_at, m_p + m_at + n);
    m_at += n;
    return b;
}

SectionReader SectionReader::sub(size_t n)
{
    const size_t take = std::min(n, remaining());
    // After an error remaining() is 0, so the new reader is empty and carries the error on.
    SectionReader r(m_error ? nullptr : m_p + m_at, take);
    r.m_error = m_error;
    if (!m_error)
        m_at += take;
    return r;
}

Descriptors SectionReader::descriptors()
{
    Descriptors loop;
    while (remaining() >= 2) {
        const uint8_t tag = m_p[m_at];
        const size_t len = m_p[m_at + 1];
        // A cut descriptor ends the loop with m_at still on its tag and no error set.
        if (2 + len > remaining())
            break;
        m_at += 2;
        loop.push_back(Descriptor{tag, Bytes(m_p + m_at, m_p + m_at + len)});
        m_at += len;
    }
    return loop;
}

void SectionWriter::u16(uint16_t v)
{
    u8(static_cast<uint8_t>(v >> 8));
    u8(static_cast<uint8_t>(v));
}

void SectionWriter::u24(uint32_t v)
{
    u8(static_cast<uint8_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
}

void SectionWriter::u32(uint32_t v)
{
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
}

void SectionWriter::descriptors(const Descriptors& loop)
{
    for (const Descriptor& d : loop) {
        const size_t n = std::min<size_t>(d.data.size(), 255);
        u8(d.tag);
        u8(static_cast<uint8_t>(n));
        bytes(d.data.data(), n);
    }
}

size_t SectionWriter::begin_length(uint8_t high_bits)
{
    const size_t at = m_out.size();
    u16(static_cast<uint16_t>(high_bits << 12));
    return at;
}

void SectionWriter::end_length(size_t at)
{
    // The field's own two bytes are not counted: begun at 10 with 30 bytes now written, the length
    // is 18.
    const size_t n = std::min<size_t>(m_out.size() - at - 2, 0xFFF);
    m_out[at] = static_cast<uint8_t>((m_out[at] & 0xF0) | n >> 8);
    m_out[at + 1] = static_cast<uint8_t>(n);
}

Bytes SectionWriter::finish_section()
{
    if (m_out.size() < 3)
        m_out.resize(3);
    // section_length leaves out the first three bytes but counts the CRC still to come: 20 bytes
    // written give 21. It is filled in before the CRC is computed, because the CRC covers it.
    const size_t n = std::min<size_t>(m_out.size() - 3 + 4, 0xFFF);
    m_out[1] = static_cast<uint8_t>((m_out[1] & 0xF0) | n >> 8);
    m_out[2] = static_cast<uint8_t>(n);
    u32(dsp::crc32_mpeg(m_out.data(), m_out.size()));
    return std::move(m_out);
}


bool section_open(const uint8_t* section, size_t size, size_t fixed, SectionReader* data)
{
    constexpr size_t kCrcBytes = 4;
    if (section == nullptr || size < 3)
        return false;
    // Length bytes 0xB0 0x11 give 3 + 17 = 20 in total, of which the reader gets 13.
    const size_t total = 3 + ((section[1] & 0x0Fu) << 8 | section[2]);
    if (total > size || total < fixed)
        return false;
    *data = SectionReader(section + 3, total - 3 - kCrcBytes);
    return true;
}

SectionHead read_head(SectionReader& r)
{
    SectionHead h;
    h.table_id_extension = r.u16();
    const uint8_t v = r.u8();
    h.version_number = (v >> 1) & 0x1F;
    h.current_next_indicator = (v & 1) != 0;
    h.section_number = r.u8();
    h.last_section_number = r.u8();
    return h;
}

void write_head(SectionWriter& w, uint8_t table_id, const SectionHead& head, uint8_t flags)
{
    w.u8(table_id);
    w.u8(flags);
    w.u8(0);
    w.u16(head.table_id_extension);
    // Version 1 with the current flag gives 0xC3; read_head drops the two top bits.
    w.u8(static_cast<uint8_t>(0xC0 | (head.version_number & 0x1F) << 1 | (head.current_next_indicator ? 1 : 0)));
    w.u8(head.section_number);
    w.u8(head.last_section_number);
}

}  // namespace si
