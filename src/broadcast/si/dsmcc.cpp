/*
 * Turns DSM-CC sections and their download message bodies into plain values and back again. A
 * section goes through dsmcc_parse first; the caller then looks at message_id and hands the
 * message bytes to the DSI, DII or DDB parser. Each parser fills a local value and moves it to the
 * output only after the readers report no error, so a failed call leaves the output as it was. The
 * serialisers write the same fields in the same order and work out the lengths from the data they
 * hold.
 */
#include "broadcast/si/dsmcc.h"

namespace si {

namespace {

// 8 bytes from table_id to last_section_number, 12 of message header and 4 of CRC.
constexpr size_t kFixedBytes = 24;  // table_id to messageLength, and the CRC

// A 16-bit length and the bytes it counts.
Bytes counted16(SectionReader& r) { return r.bytes(r.u16()); }
// The length field holds 16 bits, so b must not exceed 65535 bytes; beyond that the count would
// wrap while all the bytes were still written.
void put_counted16(SectionWriter& w, const Bytes& b)
{
    w.u16(static_cast<uint16_t>(b.size()));
    w.bytes(b);
}

}  // namespace

bool dsmcc_parse(const uint8_t* section, size_t size, DsmccSection* out)
{
    SectionReader r(nullptr, 0);
    if (!section_open(section, size, kFixedBytes, &r))
        return false;
    DsmccSection d;
    d.table_id = section[0];
    // Only the high four bits are kept, since the low four belong to section_length: 0xB0 gives
    // 0xB, and dsmcc_serialise shifts it back.
    d.syntax_bits = section[1] >> 4;
    const SectionHead h = read_head(r);
    d.table_id_extension = h.table_id_extension;
    d.version_number = h.version_number;
    d.current_next_indicator = h.current_next_indicator;
    d.section_number = h.section_number;
    d.last_section_number = h.last_section_number;
    d.protocol_discriminator = r.u8();
    d.dsmcc_type = r.u8();
    d.message_id = r.u16();
    d.transaction_id = r.u32();
    d.reserved = r.u8();
    const uint8_t adaptation_length = r.u8();
    const uint16_t message_length = r.u16();
    // The adaptation counts in messageLength; the body follows it.
    if (adaptation_length > message_length)
        return false;
    // With a message_length of 100, 60 bytes left and an adaptation of 8, the message keeps 52
    // bytes. An adaptation longer than those 60 bytes sets the error on msg and the section is
    // refused.
    SectionReader msg = r.sub(message_length);
    d.adaptation = msg.bytes(adaptation_length);
    d.message = msg.bytes(msg.remaining());
    if (r.error() || msg.error())
        return false;
    *out = std::move(d);
    return true;
}

Bytes dsmcc_serialise(const DsmccSection& d)
{
    SectionWriter w;
    write_head(
        w, d.table_id,
        {d.table_id_extension, d.version_number, d.current_next_indicator, d.section_number, d.last_section_number},
        static_cast<uint8_t>(d.syntax_bits << 4));
    w.u8(d.protocol_discriminator);
    w.u8(d.dsmcc_type);
    w.u16(d.message_id);
    w.u32(d.transaction_id);
    w.u8(d.reserved);
    // The adaptation has an 8-bit length, so it must stay within 255 bytes, and together with the
    // message within 65535.
    w.u8(static_cast<uint8_t>(d.adaptation.size()));
    w.u16(static_cast<uint16_t>(d.adaptation.size() + d.message.size()));
    w.bytes(d.adaptation);
    w.bytes(d.message);
    return w.finish_section();
}

bool dsi_parse(const Bytes& message, Dsi* out)
{
    SectionReader r(message.data(), message.size());
    Dsi dsi;
    for (uint8_t& b : dsi.server_id)
        b = r.u8();
    dsi.compatibility_descriptor = counted16(r);
    // The groups are read from their own reader, so a wrong count or length inside the private
    // data cannot run into bytes after it.
    SectionReader priv = r.sub(r.u16());
    const uint16_t count = priv.u16();
    // The error test ends the loop at the first failed read, whatever count claims; the group then
    // pushed is dropped with the rest by the final check.
    for (uint32_t g = 0; g < count && !priv.error(); ++g) {
        Dsi::Group grp;
        grp.group_id = priv.u32();
        grp.group_size = priv.u32();
        grp.group_compatibility = counted16(priv);
        const uint16_t info = priv.u16();
        // sub cuts to what is left instead of failing, so an oversized length has to be refused
        // here.
        if (info > priv.remaining())
            return false;
        grp.group_info = priv.sub(info).descriptors();
        dsi.groups.push_back(std::move(grp));
    }
    // Bytes left after the last group are kept so that dsi_serialise can put them back in the same
    // place.
    dsi.group_info_private = priv.bytes(priv.remaining());
    if (r.error() || priv.error())
        return false;
    *out = std::move(dsi);
    return true;
}

Bytes dsi_serialise(const Dsi& dsi)
{
    SectionWriter w;
    for (const uint8_t b : dsi.server_id)
        w.u8(b);
    put_counted16(w, dsi.compatibility_descriptor);
    // The private data's length is known only after the groups are written; end_length fills it
    // in, and the inner group_info length must be closed before this one.
    const size_t priv = w.begin_length(0);
    w.u16(static_cast<uint16_t>(dsi.groups.size()));
    for (const Dsi::Group& g : dsi.groups) {
        w.u32(g.group_id);
        w.u32(g.group_size);
        put_counted16(w, g.group_compatibility);
        const size_t info = w.begin_length(0);
        w.descriptors(g.group_info);
        w.end_length(info);
    }
    w.bytes(dsi.group_info_private);
    w.end_length(priv);
    return w.take();
}

bool dii_parse(const Bytes& message, Dii* out)
{
    SectionReader r(message.data(), message.size());
    Dii dii;
    dii.download_id = r.u32();
    dii.block_size = r.u16();
    dii.window_size = r.u8();
    dii.ack_period = r.u8();
    dii.t_c_download_window = r.u32();
    dii.t_c_download_scenario = r.u32();
    dii.compatibility_descriptor = counted16(r);
    const uint16_t count = r.u16();
    for (uint32_t m = 0; m < count && !r.error(); ++m) {
        Dii::Module mod;
        mod.module_id = r.u16();
        mod.module_size = r.u32();
        mod.module_version = r.u8();
        // Unlike the DSI's group info, a module's info has an 8-bit length.
        const uint8_t info = r.u8();
        if (info > r.remaining())
            return false;
        mod.module_info = r.sub(info).descriptors();
        dii.modules.push_back(std::move(mod));
    }
    if (r.remaining() >= 2)  // some senders end the message with the modules
        dii.private_data = counted16(r);
    if (r.error())
        return false;
    *out = std::move(dii);
    return true;
}

Bytes dii_serialise(const Dii& dii)
{
    SectionWriter w;
    w.u32(dii.download_id);
    w.u16(dii.block_size);
    w.u8(dii.window_size);
    w.u8(dii.ack_period);
    w.u32(dii.t_c_download_window);
    w.u32(dii.t_c_download_scenario);
    put_counted16(w, dii.compatibility_descriptor);
    w.u16(static_cast<uint16_t>(dii.modules.size()));
    for (const Dii::Module& m : dii.modules) {
        w.u16(m.module_id);
        w.u32(m.module_size);
        w.u8(m.module_version);
        // The descriptors go to a separate writer first because their one-byte length comes before
        // them; they must fit in 255 bytes.
        SectionWriter info;
        info.descriptors(m.module_info);
        const Bytes b = info.take();
        w.u8(static_cast<uint8_t>(b.size()));
        w.bytes(b);
    }
    // The length is written even when there is no private data, so a message that ended with its
    // modules comes back two zero bytes longer.
    put_counted16(w, dii.private_data);
    return w.take();
}

bool ddb_parse(const Bytes& message, Ddb* out)
{
    SectionReader r(message.data(), message.size());
    Ddb ddb;
    ddb.module_id = r.u16();
    ddb.module_version = r.u8();
    ddb.reserved = r.u8();
    ddb.block_number = r.u16();
    // The block has no length of its own: whatever follows the six fixed bytes is data, possibly
    // nothing.
    ddb.block_data = r.bytes(r.remaining());
    if (r.error())
        return false;
    *out = std::move(ddb);
    return true;
}

Bytes ddb_serialise(const Ddb& ddb)
{
    SectionWriter w;
    w.u16(ddb.module_id);
    w.u8(ddb.module_version);
    w.u8(ddb.reserved);
    w.u16(ddb.block_number);
    w.bytes(ddb.block_data);
    return w.take();
}

}  // namespace si
