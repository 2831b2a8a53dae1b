/*
 * Converts between the bytes of a PMT section and a Pmt value, with reading and writing following
 * the same field order. The parser builds a local value and hands it over on success, so the
 * caller's value survives a failure.
 */
#include "broadcast/si/pmt.h"

namespace si {

namespace {

constexpr size_t kFixedBytes = 16;  // table_id to program_info_length, and the CRC

}  // namespace

bool pmt_parse(const uint8_t* section, size_t size, Pmt* out)
{
    SectionReader r(nullptr, 0);
    if (!section_open(section, size, kFixedBytes, &r))
        return false;
    Pmt pmt;
    pmt.table_id = section[0];
    const SectionHead h = read_head(r);
    pmt.program_number = h.table_id_extension;
    pmt.version_number = h.version_number;
    pmt.current_next_indicator = h.current_next_indicator;
    pmt.section_number = h.section_number;
    pmt.last_section_number = h.last_section_number;
    pmt.pcr_pid = r.u16() & 0x1FFF;
    // The length is read first, then a sub-reader limited to it collects the descriptors, leaving
    // r at the first stream.
    pmt.program_info = r.sub(r.u16() & 0x0FFF).descriptors();
    // A stream entry needs at least 5 bytes: type 1, PID 2, length 2.
    while (r.remaining() >= 5) {
        Pmt::Stream s;
        s.stream_type = r.u8();
        s.elementary_pid = r.u16() & 0x1FFF;
        s.es_info = r.sub(r.u16() & 0x0FFF).descriptors();
        pmt.streams.push_back(std::move(s));
    }
    if (r.error())
        return false;
    *out = std::move(pmt);
    return true;
}

Bytes pmt_serialise(const Pmt& pmt)
{
    SectionWriter w;
    write_head(w, pmt.table_id,
               {pmt.program_number, pmt.version_number, pmt.current_next_indicator, pmt.section_number,
                pmt.last_section_number});
    w.u16(static_cast<uint16_t>(0xE000 | pmt.pcr_pid));
    // The length is known only after the descriptors are written, so the returned mark is kept for
    // end_length.
    size_t len = w.begin_length();
    w.descriptors(pmt.program_info);
    w.end_length(len);
    for (const Pmt::Stream& s : pmt.streams) {
        w.u8(s.stream_type);
        w.u16(static_cast<uint16_t>(0xE000 | s.elementary_pid));
        len = w.begin_length();
        w.descriptors(s.es_info);
        w.end_length(len);
    }
    return w.finish_section();
}

}  // namespace si
