/*
 * Converts between the bytes of a PAT-layout section and a Pat value. Parsing fills a local value
 * and moves it to the caller once the reader reports no error, so a failed parse leaves the
 * caller's value alone.
 */
#include "broadcast/si/pat.h"

namespace si {

namespace {

constexpr size_t kFixedBytes = 12;  // table_id to last_section_number, and the CRC

}  // namespace

bool pat_parse(const uint8_t* section, size_t size, Pat* out)
{
    SectionReader r(nullptr, 0);
    if (!section_open(section, size, kFixedBytes, &r))
        return false;
    Pat pat;
    pat.table_id = section[0];
    const SectionHead h = read_head(r);
    pat.transport_stream_id = h.table_id_extension;
    pat.version_number = h.version_number;
    pat.current_next_indicator = h.current_next_indicator;
    pat.section_number = h.section_number;
    pat.last_section_number = h.last_section_number;
    // Whole entries only: a tail shorter than one is not read.
    while (r.remaining() >= 4) {
        Pat::Program p;
        p.program_number = r.u16();
        // The upper three bits are not part of the PID and are dropped here; pat_serialise writes
        // them as ones, so PID 0x0100 is stored as 0xE100.
        p.pid = r.u16() & 0x1FFF;
        pat.programs.push_back(p);
    }
    if (r.error())
        return false;
    *out = std::move(pat);
    return true;
}

Bytes pat_serialise(const Pat& pat)
{
    SectionWriter w;
    write_head(w, pat.table_id,
               {pat.transport_stream_id, pat.version_number, pat.current_next_indicator, pat.section_number,
                pat.last_section_number});
    for (const Pat::Program& p : pat.programs) {
        w.u16(p.program_number);
        w.u16(static_cast<uint16_t>(0xE000 | p.pid));
    }
    return w.finish_section();
}

}  // namespace si
