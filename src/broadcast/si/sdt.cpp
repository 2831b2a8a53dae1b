/*
 * Converts a service description section from bytes to an Sdt and back. Parsing reads the head,
 * the network id and then service entries until too little is left; serialising writes the same
 * fields in the same order, so the entry reader and writer must change together.
 */
#include "broadcast/si/sdt.h"

namespace si {

namespace {

// Three bytes up to the length, five more of the head, two of network id, one reserved and four of
// CRC.
constexpr size_t kFixedBytes = 15;  // table_id to the reserved byte after original_network_id, and the CRC

}  // namespace

Sdt::Service read_sdt_service(SectionReader& r)
{
    Sdt::Service s;
    s.service_id = r.u16();
    const uint8_t eit = r.u8();
    s.eit_schedule_flag = (eit & 2) != 0;
    s.eit_present_following_flag = (eit & 1) != 0;
    // One word holds three bits of running status, the free_CA bit and a 12-bit descriptor length:
    // 0x8014 means status 4, bit clear and 20 bytes of descriptors.
    const uint16_t loop = r.u16();
    s.running_status = static_cast<uint8_t>(loop >> 13);
    s.free_ca_mode = (loop & 0x1000) != 0;
    s.descriptors = r.sub(loop & 0x0FFF).descriptors();
    return s;
}

void write_sdt_service(SectionWriter& w, const Sdt::Service& s)
{
    w.u16(s.service_id);
    // The six reserved bits are written as ones.
    w.u8(static_cast<uint8_t>(0xFC | (s.eit_schedule_flag ? 2 : 0) | (s.eit_present_following_flag ? 1 : 0)));
    const size_t len = w.begin_length(static_cast<uint8_t>((s.running_status & 7) << 1 | (s.free_ca_mode ? 1 : 0)));
    w.descriptors(s.descriptors);
    w.end_length(len);
}

// Builds the table in a local value and moves it to out only at the end, so a rejected section
// leaves out unchanged.
bool sdt_parse(const uint8_t* section, size_t size, Sdt* out)
{
    SectionReader r(nullptr, 0);
    if (!section_open(section, size, kFixedBytes, &r))
        return false;
    Sdt sdt;
    sdt.table_id = section[0];
    sdt.syntax_bits = section[1] >> 4;
    const SectionHead h = read_head(r);
    sdt.transport_stream_id = h.table_id_extension;
    sdt.version_number = h.version_number;
    sdt.current_next_indicator = h.current_next_indicator;
    sdt.section_number = h.section_number;
    sdt.last_section_number = h.last_section_number;
    sdt.original_network_id = r.u16();
    r.u8();  // reserved_future_use
    // An entry without descriptors takes five bytes, so one to four bytes left over are ignored.
    while (r.remaining() >= 5)
        sdt.services.push_back(read_sdt_service(r));
    if (r.error())
        return false;
    *out = std::move(sdt);
    return true;
}

Bytes sdt_serialise(const Sdt& sdt)
{
    SectionWriter w;
    write_head(w, sdt.table_id,
               {sdt.transport_stream_id, sdt.version_number, sdt.current_next_indicator, sdt.section_number,
                sdt.last_section_number},
               static_cast<uint8_t>(sdt.syntax_bits << 4));
    w.u16(sdt.original_network_id);
    // The reserved byte is not kept by sdt_parse, so it is written as all ones whatever was
    // received.
    w.u8(0xFF);
    for (const Sdt::Service& s : sdt.services)
        write_sdt_service(w, s);
    return w.finish_section();
}

}  // namespace si
