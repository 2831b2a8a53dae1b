/*
 * Turns the bytes of one EIT section into an Eit value and back. Both directions go through the
 * fields in the same order: the section head, the EIT's own fixed fields, then the event loop, so
 * a field added to one must be added to the other. Parsing fills a local value and moves it to the
 * caller at the end, so a refused section leaves the output as it was.
 */
#include "broadcast/si/eit_table.h"

namespace si {

namespace {

// 8 bytes of section head, 6 of EIT fields and 4 of CRC make the 18.
constexpr size_t kFixedBytes = 18;  // table_id to last_table_id, and the CRC

}  // namespace

bool eit_parse(const uint8_t* section, size_t size, Eit* out)
{
    SectionReader r(nullptr, 0);
    if (!section_open(section, size, kFixedBytes, &r))
        return false;
    Eit eit;
    eit.table_id = section[0];
    eit.syntax_bits = section[1] >> 4;
    const SectionHead h = read_head(r);
    eit.service_id = h.table_id_extension;
    eit.version_number = h.version_number;
    eit.current_next_indicator = h.current_next_indicator;
    eit.section_number = h.section_number;
    eit.last_section_number = h.last_section_number;
    eit.transport_stream_id = r.u16();
    eit.original_network_id = r.u16();
    eit.segment_last_section_number = r.u8();
    eit.last_table_id = r.u8();
    // The fixed part of an event takes 2 + 5 + 3 + 2 = 12 bytes.
    while (r.remaining() >= 12) {
        Eit::Event e;
        e.event_id = r.u16();
        for (uint8_t& b : e.start_time)
            b = r.u8();
        for (uint8_t& b : e.duration)
            b = r.u8();
        // One word holds three fields: 0x8123 gives running status 4, free_ca_mode false and a
        // descriptor loop of 0x123 = 291 bytes.
        const uint16_t loop = r.u16();
        e.running_status = static_cast<uint8_t>(loop >> 13);
        e.free_ca_mode = (loop & 0x1000) != 0;
        e.descriptors = r.sub(loop & 0x0FFF).descriptors();
        eit.events.push_back(std::move(e));
    }
    if (r.error())
        return false;
    *out = std::move(eit);
    return true;
}

Bytes eit_serialise(const Eit& eit)
{
    SectionWriter w;
    write_head(
        w, eit.table_id,
        {eit.service_id, eit.version_number, eit.current_next_indicator, eit.section_number, eit.last_section_number},
        static_cast<uint8_t>(eit.syntax_bits << 4));
    w.u16(eit.transport_stream_id);
    w.u16(eit.original_network_id);
    w.u8(eit.segment_last_section_number);
    w.u8(eit.last_table_id);
    for (const Eit::Event& e : eit.events) {
        w.u16(e.event_id);
        w.bytes(e.start_time.data(), e.start_time.size());
        w.bytes(e.duration.data(), e.duration.size());
        // The four bits above the loop length: status 4 with free_ca_mode set gives 9. The length
        // itself is settled by end_length, after the descriptors are written.
        const size_t len = w.begin_length(static_cast<uint8_t>((e.running_status & 7) << 1 | (e.free_ca_mode ? 1 : 0)));
        w.descriptors(e.descriptors);
        w.end_length(len);
    }
    return w.finish_section();
}

}  // namespace si
