// The bytes of a table section: a bounded big-endian reader whose error stays set once a
// read goes past its end, a writer that closes a section with its length and CRC, and
// the descriptor loops every table carries (kept whole, tag and bytes, so that a table
// read and written again gives back the bytes it came in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace si {

using Bytes = std::vector<uint8_t>;

struct Descriptor {
    uint8_t tag = 0;
    Bytes data;  // the descriptor_length bytes after tag and length
    bool operator==(const Descriptor&) const = default;
};
using Descriptors = std::vector<Descriptor>;

// The first descriptor with `tag` in a loop, or null.
const Descriptor* find_descriptor(const Descriptors& loop, uint8_t tag);

class SectionReader {
public:
    SectionReader(const uint8_t* p, size_t size) : m_p(p), m_size(size) {}
    uint8_t u8();
    uint16_t u16();
    uint32_t u24();
    uint32_t u32();
    // `n` bytes (none, and the error, when fewer are left).
    Bytes bytes(size_t n);
    // A reader over the next `n` bytes, cut to those left (a loop whose length field
    // reaches past the section is read to the section's end); this one moves past them.
    SectionReader sub(size_t n);
    // Whole descriptors to the end: a last one longer than the bytes left is not read.
    Descriptors descriptors();
    size_t remaining() const { return m_error ? 0 : m_size - m_at; }
    bool error() const { return m_error; }

private:
    const uint8_t* m_p;
    size_t m_size;
    size_t m_at = 0;
    bool m_error = false;
};

class SectionWriter {
public:
    void u8(uint8_t v) { m_out.push_back(v); }
    void u16(uint16_t v);
    void u24(uint32_t v);
    void u32(uint32_t v);
    void bytes(const Bytes& b) { m_out.insert(m_out.end(), b.begin(), b.end()); }
    void bytes(const uint8_t* p, size_t n) { m_out.insert(m_out.end(), p, p + n); }
    // Each descriptor's tag, length (the first 255 bytes of its data) and data.
    void descriptors(const Descriptors& loop);
    // A 12-bit length under four high bits, to be filled by end_length().
    size_t begin_length(uint8_t high_bits = 0xF);
    // Fills the length begun at `at` with the bytes written since.
    void end_length(size_t at);
    size_t size() const { return m_out.size(); }
    // Fills section_length (the flags of byte 1 kept), appends the CRC, and gives the
    // section. The first three bytes (table_id and the length field) must be written.
    Bytes finish_section();
    // The bytes written, as they are (a part of a section, no length or CRC added).
    Bytes take() { return std::move(m_out); }

private:
    Bytes m_out;
};


// The fields that open every long-form section, after table_id and section_length.
struct SectionHead {
    uint16_t table_id_extension = 0;
    uint8_t version_number = 0;
    bool current_next_indicator = false;
    uint8_t section_number = 0;
    uint8_t last_section_number = 0;
};

// Checks the section's length field against the bytes held and the table's fixed
// bytes (`fixed`, table_id to the CRC), and gives a reader over its data after the
// first three bytes and before the CRC. False when it does not fit.
bool section_open(const uint8_t* section, size_t size, size_t fixed, SectionReader* data);
SectionHead read_head(SectionReader& r);
// table_id, the section length to be filled (byte 1 as `flags` gives it, 0xB0 for a
// standard long-form section) and the head.
void write_head(SectionWriter& w, uint8_t table_id, const SectionHead& head, uint8_t flags = 0xB0);

}  // namespace si
