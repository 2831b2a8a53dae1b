/*
 * Turns three kinds of private table section into structs and back. A parse function opens the
 * section against a minimum size, takes the common header, reads the table's own fields in wire
 * order, and fills the caller's struct only if the reader reports no error. Its serialise partner
 * writes the same fields in the same order, header first, and ends with finish_section.
 */
#include "broadcast/si/private_tables.h"

namespace si {

namespace {

// table_id to the fixed fields' end, and the CRC.
constexpr size_t kServiceListFixed = 17;  // to the first loop's length
// 8 header bytes, 4 reserved, 2 for the number and 4 of CRC make 18.
constexpr size_t kDataPointerFixed = 18;  // to data_service_number
constexpr size_t kMessagesFixed = 14;     // to the descriptor loop's length

// The extension goes through its own reference because the structs store it under different names.
template <typename T>
void take_head(const uint8_t* section, SectionReader& r, T& t, uint16_t& extension)
{
    t.table_id = section[0];
    t.syntax_bits = section[1] >> 4;
    const SectionHead h = read_head(r);
    extension = h.table_id_extension;
    t.version_number = h.version_number;
    t.current_next_indicator = h.current_next_indicator;
    t.section_number = h.section_number;
    t.last_section_number = h.last_section_number;
}

template <typename T>
void put_head(SectionWriter& w, const T& t, uint16_t extension)
{
    // syntax_bits returns to the upper half of its byte: 0xB becomes 0xB0, the reverse of the
    // shift in take_head.
    write_head(w, t.table_id,
               {extension, t.version_number, t.current_next_indicator, t.section_number, t.last_section_number},
               static_cast<uint8_t>(t.syntax_bits << 4));
}

}  // namespace

bool private_service_list_parse(const uint8_t* section, size_t size, PrivateServiceList* out)
{
    SectionReader r(nullptr, 0);
    if (!section_open(section, size, kServiceListFixed, &r))
        return false;
    PrivateServiceList t;
    take_head(section, r, t, t.transport_stream_id);
    t.original_network_id = r.u16();
    r.u8();  // reserved
    // The length is the low 12 bits: 0xF02A gives 42 bytes.
    SectionReader first = r.sub(r.u16() & 0x0FFF);
    while (first.remaining() >= 5)
        t.services.push_back(read_sdt_service(first));
    // The second loop may be absent, which leaves t.second empty and is no error.
    if (r.remaining() >= 2) {
        SectionReader second = r.sub(r.u16() & 0x0FFF);
        // An entry has 6 fixed bytes (id, reserved, descriptor length), so a shorter tail is left
        // unread.
        while (second.remaining() >= 6) {
            PrivateServiceList::Entry e;
            e.service_id = second.u16();
            e.reserved = second.u16();
            e.descriptors = second.sub(second.u16() & 0x0FFF).descriptors();
            t.second.push_back(std::move(e));
        }
    }
    if (r.error())
        return false;
    *out = std::move(t);
    return true;
}

Bytes private_service_list_serialise(const PrivateServiceList& t)
{
    SectionWriter w;
    put_head(w, t, t.transport_stream_id);
    w.u16(t.original_network_id);
    // The parser drops this byte, so 0xFF is written whatever was received.
    w.u8(0xFF);
    size_t len = w.begin_length();
    for (const Sdt::Service& s : t.services)
        write_sdt_service(w, s);
    w.end_length(len);
    len = w.begin_length();
    for (const PrivateServiceList::Entry& e : t.second) {
        w.u16(e.service_id);
        w.u16(e.reserved);
        // The inner length must be closed before the next entry starts and before the outer one is
        // closed.
        const size_t dl = w.begin_length();
        w.descriptors(e.descriptors);
        w.end_length(dl);
    }
    w.end_length(len);
    return w.finish_section();
}

bool data_service_pointer_parse(const uint8_t* section, size_t size, DataServicePointer* out)
{
    SectionReader r(nullptr, 0);
    if (!section_open(section, size, kDataPointerFixed, &r))
        return false;
    DataServicePointer t;
    take_head(section, r, t, t.table_id_extension);
    t.reserved = r.u32();
    t.data_service_number = r.u16() & 0x1FFF;
    if (r.error())
        return false;
    *out = t;
    return true;
}

Bytes data_service_pointer_serialise(const DataServicePointer& t)
{
    SectionWriter w;
    put_head(w, t, t.table_id_extension);
    w.u32(t.reserved);
    // The top three bits are set to ones, not kept from the input: 0x0123 is written as 0xE123.
    // The number must fit in 13 bits.
    w.u16(static_cast<uint16_t>(0xE000 | t.data_service_number));
    return w.finish_section();
}

bool message_table_parse(const uint8_t* section, size_t size, MessageTable* out)
{
    SectionReader r(nullptr, 0);
    if (!section_open(section, size, kMessagesFixed, &r))
        return false;
    MessageTable t;
    take_head(section, r, t, t.table_id_extension);
    t.descriptors = r.sub(r.u16() & 0x0FFF).descriptors();
    // On failure the caller's table keeps its old contents.
    if (r.error())
        return false;
    *out = std::move(t);
    return true;
}

Bytes message_table_serialise(const MessageTable& t)
{
    SectionWriter w;
    put_head(w, t, t.table_id_extension);
    const size_t len = w.begin_length();
    w.descriptors(t.descriptors);
    w.end_length(len);
    return w.finish_section();
}

}  // namespace si
