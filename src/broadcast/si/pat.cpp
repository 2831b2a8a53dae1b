#include "broadcast/si/pat.h"

namespace si {

namespace {

// A bounded big-endian reader: a read past the end gives 0 and sets the error, which
// stays set.
class SectionReader {
public:
    SectionReader(const uint8_t* p, size_t size) : p_(p), size_(size) {}
    uint8_t u8()
    {
        if (error_ || at_ + 1 > size_) {
            error_ = true;
            return 0;
        }
        return p_[at_++];
    }
    uint16_t u16()
    {
        const uint16_t hi = u8();
        return static_cast<uint16_t>(hi << 8 | u8());
    }
    size_t remaining() const { return error_ ? 0 : size_ - at_; }
    bool error() const { return error_; }

private:
    const uint8_t* p_;
    size_t size_;
    size_t at_ = 0;
    bool error_ = false;
};

constexpr size_t kFixedBytes = 8;  // table_id to last_section_number
constexpr size_t kCrcBytes = 4;

}  // namespace

bool pat_parse(const uint8_t* section, size_t size, Pat* out)
{
    if (section == nullptr || size < 3)
        return false;
    const size_t total = 3 + ((section[1] & 0x0Fu) << 8 | section[2]);
    if (total > size || total < kFixedBytes + kCrcBytes)
        return false;
    SectionReader r(section, total - kCrcBytes);
    Pat pat;
    pat.table_id = r.u8();
    r.u16();  // section_syntax_indicator, section_length
    pat.transport_stream_id = r.u16();
    const uint8_t v = r.u8();
    pat.version_number = (v >> 1) & 0x1F;
    pat.current_next_indicator = (v & 1) != 0;
    pat.section_number = r.u8();
    pat.last_section_number = r.u8();
    // Whole entries only: a tail shorter than one is not read.
    while (r.remaining() >= 4 && !r.error()) {
        Pat::Program p;
        p.program_number = r.u16();
        p.pid = r.u16() & 0x1FFF;
        pat.programs.push_back(p);
    }
    if (r.error())
        return false;
    *out = std::move(pat);
    return true;
}

}  // namespace si
