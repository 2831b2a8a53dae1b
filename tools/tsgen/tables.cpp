/*
 * Builds the binary sections of the stream: programme and service tables, the event guide, time,
 * messages and the data carousel. A builder writes its body into a Writer and hands it to a
 * section function together with table id, extension, version and section numbers. Loops and
 * descriptors carry their length in front, so they are either built in a Writer of their own or
 * given a placeholder that is patched afterwards. Nothing is kept between calls: the output
 * depends on the arguments alone, and callers decide how services, events and blocks are spread
 * over sections.
 */
#include "tables.h"

#include <algorithm>
#include <stdexcept>

namespace tsgen {

namespace {

// Table ids and descriptor tags of the multiplex.
constexpr uint8_t kTidPat = 0x00, kTidPmt = 0x02, kTidSdt = 0x42, kTidTot = 0x73;
constexpr uint8_t kTidPmtList = 0xA0, kTidServiceList = 0xA2, kTidDataPointer = 0xC3, kTidMessages = 0xC4;
constexpr uint8_t kTidDsmccMessage = 0x3B, kTidDsmccData = 0x3C;
constexpr uint8_t kDescService = 0x48, kDescPrivateService1 = 0xA1, kDescPrivateService2 = 0xA2;
constexpr uint8_t kDescServicePid = 0xA3, kDescShortEvent = 0x4D, kDescExtendedEvent = 0x4E;
constexpr uint8_t kDescContent = 0x54, kDescRating = 0x55, kDescTelephone = 0x57;
constexpr uint8_t kDescEventInfo = 0xBF, kDescEventValue = 0xBB, kDescMessageList = 0xBE;
constexpr uint8_t kDescName = 0x02;     // name descriptor of the data carousel
constexpr uint8_t kKoreanTable = 0x12;  // character-table selector for KS X 1001 text

// The length field is one byte, so a longer body throws instead of wrapping. Builders that prefer
// shortened text cut it before they get here.
void descriptor(Writer& w, uint8_t tag, const Bytes& body)
{
    if (body.size() > 255)
        throw std::runtime_error("descriptor too long");
    w.u8(tag);
    w.u8(unsigned(body.size()));
    w.bytes(body);
}

std::string cut(const std::string& s, size_t n) { return s.size() <= n ? s : s.substr(0, n); }

// Empty text stays empty, so no field consists of the prefix byte alone. Otherwise the result is
// one byte longer, and that byte counts towards the callers' length limits.
std::string prefixed(const Scenario& sc, const std::string& text)
{
    if (sc.text_prefix < 0 || text.empty())
        return text;
    return std::string(1, char(sc.text_prefix)) + text;
}

// Shared by the PAT and table 0xA0, which differ in table id alone. 0xE000 sets the three reserved
// bits above the 13-bit PID, so PID 0x100 is sent as 0xE100.
Bytes pat_like(uint8_t tid, uint16_t tsid, uint8_t version, const std::vector<PatEntry>& entries)
{
    Writer w;
    for (const auto& e : entries) {
        w.u16(e.program);
        w.u16(0xE000 | e.pid);
    }
    return long_section(tid, tsid, version, 0, 0, w.b);
}

void service_entry(Writer& w, const Service& s, uint8_t name_tag, bool eit_flags)
{
    w.u16(s.number);
    // The six high bits are reserved and set. Bit 1 announces the schedule and bit 0
    // present/following, so a service with the schedule alone gets 0xFE.
    unsigned flags = 0xFC;
    if (eit_flags)
        flags |= (s.eit_schedule ? 2 : 0) | (s.eit_pf ? 1 : 0);
    w.u8(flags);
    Writer d;
    descriptor(d, name_tag, service_descriptor(name_tag, s.type, s.provider, s.name));
    if (s.a3_pid >= 0) {
        Writer p;
        p.u16(0xE000 | unsigned(s.a3_pid));
        descriptor(d, kDescServicePid, p.b);
    }
    // running_status 4 (running), not scrambled.
    w.u16(0x8000 | unsigned(d.size()));
    w.bytes(d.b);
}

}  // namespace

uint8_t bcd(int v) { return uint8_t((v / 10) << 4 | (v % 10)); }

// Counts years from March, which puts the leap day at the end of the year and lets one formula
// serve all months. For 2026-01-01 the year becomes 2025, era 5, yoe 25, doy 306 and doe 9437;
// that is 20454 days after 1970-01-01, so the result is 61041.
unsigned mjd_of(int y, int m, int d)
{
    // Days from 1970-01-01 (proleptic Gregorian), then MJD 40587 is that day.
    y -= m <= 2;
    int era = (y >= 0 ? y : y - 399) / 400;
    int yoe = y - era * 400;
    // Month lengths from March repeat in groups of five months with 153 days, which the integer
    // division reproduces. The month index is 0 for March and 11 for February.
    int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    long days = long(era) * 146097 + doe - 719468;
    return unsigned(days + 40587);
}

Bytes pat_section(uint16_t tsid, uint8_t version, const std::vector<PatEntry>& entries)
{
    return pat_like(kTidPat, tsid, version, entries);
}

Bytes a0_section(uint16_t tsid, uint8_t version, const std::vector<PatEntry>& entries)
{
    return pat_like(kTidPmtList, tsid, version, entries);
}

Bytes pmt_section(uint16_t program, uint8_t version, uint16_t pcr_pid, const std::vector<PmtStream>& streams)
{
    Writer w;
    w.u16(0xE000 | pcr_pid);
    w.u16(0xF000);  // no programme descriptors
    for (const auto& s : streams) {
        w.u8(s.type);
        w.u16(0xE000 | s.pid);
        w.u16(0xF000 | unsigned(s.descriptors.size()));
        w.bytes(s.descriptors);
    }
    return long_section(kTidPmt, program, version, 0, 0, w.b);
}

// Returns the body without tag and length; callers wrap it with descriptor(). Each name is cut to
// 120 bytes and gains a selector byte unless it is empty, so the body is at most 1 + 122 + 122 =
// 245 bytes and fits one descriptor.
Bytes service_descriptor(uint8_t, uint8_t type, const std::string& provider, const std::string& name)
{
    Writer w;
    w.u8(type);
    std::string p = provider.empty() ? "" : std::string(1, char(kKoreanTable)) + cut(provider, 120);
    std::string n = name.empty() ? "" : std::string(1, char(kKoreanTable)) + cut(name, 120);
    w.u8(unsigned(p.size()));
    w.bytes(p);
    w.u8(unsigned(n.size()));
    w.bytes(n);
    return w.b;
}

Bytes sdt_section(const Scenario& sc, uint8_t section_number, uint8_t last_section,
                  const std::vector<const Service*>& services)
{
    Writer w;
    w.u16(sc.original_network_id);
    w.u8(0xFF);
    for (const Service* s : services)
        service_entry(w, *s, kDescService, true);
    return long_section(kTidSdt, sc.transport_stream_id, uint8_t(sc.sdt_version), section_number, last_section, w.b);
}

// Table 0xA2: SDT-like bytes 8-10 (original_network_id, reserved), a 12-bit
// first-loop length, SDT-like entries with descriptors 0xA1/0xA3, then a
// 12-bit second-loop length and entries {service number, 0xFFFF, 12-bit
// descriptor length} with descriptor 0xA2.
Bytes a2_section(const Scenario& sc, const std::vector<const Service*>& first,
                 const std::vector<const Service*>& second)
{
    Writer w;
    w.u16(sc.original_network_id);
    w.u8(0xFF);
    // Remembers where the loop length goes, since it is known only after the entries are written.
    // The later subtraction of 2 leaves out the field itself: with len1 at 3 and 40 bytes of
    // entries, 45 - 3 - 2 gives 40.
    size_t len1 = w.size();
    w.u16(0);
    for (const Service* s : first)
        service_entry(w, *s, kDescPrivateService1, true);
    w.patch16(len1, 0xF000 | unsigned(w.size() - len1 - 2));
    size_t len2 = w.size();
    w.u16(0);
    for (const Service* s : second) {
        w.u16(s->number);
        w.u16(0xFFFF);
        Writer d;
        descriptor(d, kDescPrivateService2, service_descriptor(kDescPrivateService2, s->type, s->provider, s->name));
        w.u16(0xF000 | unsigned(d.size()));
        w.bytes(d.b);
    }
    w.patch16(len2, 0xF000 | unsigned(w.size() - len2 - 2));
    return long_section(kTidServiceList, sc.transport_stream_id, uint8_t(sc.sdt_version), 0, 0, w.b);
}

// Table 0xC3: four free bytes (zero), then the data service's number in 13 bits.
Bytes c3_section(uint16_t data_service_number)
{
    Writer w;
    w.u32(0);
    w.u16(0xE000 | (data_service_number & 0x1FFF));
    return long_section(kTidDataPointer, 1, 1, 0, 0, w.b);
}

// Table 0xC4: a 12-bit descriptor loop length, one descriptor 0xBE per message
// ({title length, title, body length, body}), an empty entry loop, CRC.
Bytes c4_section(const Scenario& sc)
{
    Writer loop;
    for (const Message& m : sc.messages) {
        std::string t = prefixed(sc, m.title), b = prefixed(sc, m.body);
        // The sizes include the prefix bytes, and 2 stands for the two length bytes. A title of
        // 100 bytes leaves room for a body of 153.
        if (t.size() + b.size() + 2 > 255)
            throw std::runtime_error("message too long for one descriptor");
        Writer d;
        d.u8(unsigned(t.size()));
        d.bytes(t);
        d.u8(unsigned(b.size()));
        d.bytes(b);
        descriptor(loop, kDescMessageList, d.b);
    }
    Writer w;
    w.u16(0xF000 | unsigned(loop.size()));
    w.bytes(loop.b);
    return long_section(kTidMessages, 1, uint8_t(sc.msg_version), 0, 0, w.b);
}

// Returns the whole descriptor loop of one event. The short event descriptor is present even when
// name and text are empty; the others appear when their field is set.
Bytes event_descriptors(const Scenario& sc, const Event& e)
{
    Writer w;
    {
        Writer d;
        d.bytes(std::string("kor"));
        std::string name = cut(prefixed(sc, e.name), 120);
        // The 5 covers the language code and two length bytes. A 120-byte name therefore leaves
        // 130 bytes for the text, which fills the descriptor to 255.
        std::string text = cut(prefixed(sc, e.text), 255 - 5 - name.size());
        d.u8(unsigned(name.size()));
        d.bytes(name);
        d.u8(unsigned(text.size()));
        d.bytes(text);
        descriptor(w, kDescShortEvent, d.b);
    }
    if (!e.items.empty()) {
        Writer items;
        for (const auto& [desc, item] : e.items) {
            std::string dd = cut(desc, 40), it = cut(item, 120);
            // Stops at the first pair that does not fit and leaves out those after it. The cap of
            // 240 plus 6 bytes of other fields keeps the descriptor at 246 bytes; one pair takes
            // at most 162, so the first one fits.
            if (items.size() + dd.size() + it.size() + 2 > 240)
                break;
            items.u8(unsigned(dd.size()));
            items.bytes(dd);
            items.u8(unsigned(it.size()));
            items.bytes(it);
        }
        Writer d;
        d.u8(0x00);  // descriptor 0 of 0
        d.bytes(std::string("kor"));
        d.u8(unsigned(items.size()));
        d.bytes(items.b);
        d.u8(0);  // no free text
        descriptor(w, kDescExtendedEvent, d.b);
    }
    if (e.genre >= 0) {
        Writer d;
        d.u8(unsigned(e.genre));
        d.u8(0);
        descriptor(w, kDescContent, d.b);
    }
    if (e.rating >= 0) {
        Writer d;
        d.bytes(std::string("KOR"));
        d.u8(unsigned(e.rating));
        descriptor(w, kDescRating, d.b);
    }
    if (!e.phone.empty()) {
        // The core number length has four bits, hence the cut to 15; 11 digits give a length byte
        // of 0x8B.
        std::string core = cut(e.phone, 15);
        Writer d;
        d.u8(0xC0 | 0x20 | 0x01);  // foreign availability, connection type 1
        d.u8(0x80);                // no country prefix, area or operator codes
        d.u8(0x80 | unsigned(core.size()));
        d.bytes(core);
        descriptor(w, kDescTelephone, d.b);
    }
    if (!e.info.empty()) {
        std::string t = cut(e.info, 200);
        Writer d;
        d.u8(1);
        d.u8(unsigned(t.size()));
        d.bytes(t);
        descriptor(w, kDescEventInfo, d.b);
    }
    if (e.bb >= 0) {
        // Bytes 2..12 zero, byte 13 bit 0 set, bytes 14..17 the value little-endian.
        Writer d;
        // Byte positions count from the descriptor's tag, so these zeros follow tag and length.
        // The value is written low byte first, unlike the multi-byte fields around it: 0x12345678
        // goes out as 78 56 34 12.
        d.zeros(11);
        d.u8(1);
        for (int k = 0; k < 4; ++k)
            d.u8(unsigned(e.bb) >> (8 * k));
        descriptor(w, kDescEventValue, d.b);
    }
    return w.b;
}

Bytes eit_section(const Scenario& sc, const Service& svc, uint8_t table_id, uint8_t section_number,
                  uint8_t last_section_number, uint8_t segment_last, uint8_t last_table_id,
                  const std::vector<EitEventRef>& events)
{
    Writer w;
    w.u16(sc.transport_stream_id);
    w.u16(sc.original_network_id);
    w.u8(segment_last);
    w.u8(last_table_id);
    for (const EitEventRef& r : events) {
        const Event& e = *r.event;
        // Depends on service number and start minute, not on table or section, so an event keeps
        // its id wherever it is listed. Service 1 at 12:00 on MJD 61041 gives 97 + 720 + 87899040,
        // whose low 16 bits are 0x3ED1.
        w.u16(unsigned((svc.number * 97 + r.start_sec / 60 + r.mjd * 1440) & 0xFFFF));  // stable event id
        w.u16(r.mjd);
        int s = r.start_sec;
        w.u8(bcd(s / 3600));
        w.u8(bcd(s / 60 % 60));
        w.u8(bcd(s % 60));
        w.u8(bcd(e.duration_min / 60));
        w.u8(bcd(e.duration_min % 60));
        w.u8(0);
        Bytes d = event_descriptors(sc, e);
        // Pads the loop towards pad_to with descriptors of up to 255 stuffing bytes. From 100
        // bytes to 600, the first adds 257 with its header and the second 243. With fewer than two
        // bytes left no header fits and the loop ends; a pad_to below the current size changes
        // nothing.
        while (r.pad_to >= d.size() + 2) {
            const size_t n = std::min<size_t>(r.pad_to - d.size() - 2, 255);
            d.push_back(0x42);  // stuffing descriptor
            d.push_back(uint8_t(n));
            d.insert(d.end(), n, 0xFF);
        }
        w.u16(r.status << 12 | unsigned(d.size()));
        w.bytes(d);
    }
    return long_section(table_id, svc.number, uint8_t(sc.eit_version), section_number, last_section_number, w.b);
}

Bytes tot_section(unsigned mjd, int sec)
{
    Writer w;
    w.u16(mjd);
    w.u8(bcd(sec / 3600));
    w.u8(bcd(sec / 60 % 60));
    w.u8(bcd(sec % 60));
    w.u16(0xF000);  // no descriptors: the time is already local
    return short_section_with_crc(kTidTot, w.b);
}

uint32_t CarouselGroupData::size() const
{
    uint32_t n = 0;
    for (const auto& m : modules)
        n += uint32_t(m.data.size());
    return n;
}

namespace {

// dsmccMessageHeader (12 bytes) + body, as one section.
Bytes dsmcc_section(uint8_t table_id, uint16_t extension, uint8_t version, uint8_t sec, uint8_t last,
                    uint16_t message_id, uint32_t transaction_id, const Bytes& body)
{
    Writer w;
    w.u8(0x11);  // protocolDiscriminator
    w.u8(0x03);  // dsmccType: download
    w.u16(message_id);
    w.u32(transaction_id);
    w.u8(0xFF);  // reserved
    w.u8(0);     // adaptationLength
    w.u16(unsigned(body.size()));
    w.bytes(body);
    return long_section(table_id, extension, version, sec, last, w.b);
}

void name_descriptor(Writer& w, const std::string& name)
{
    Writer d;
    d.bytes(cut(name, 255));
    w.u8(kDescName);
    w.u8(unsigned(d.size()));
    w.bytes(d.b);
}

// Group ids from the scenario parser start at 0x80000001, so the DSI shares neither its
// transaction id nor its table extension, 0, with the first groups' DII messages.
constexpr uint32_t kDsiTransaction = 0x80000000u;

}  // namespace

Bytes dsi_section(const std::vector<CarouselGroupData>& groups)
{
    Writer body;
    for (int i = 0; i < 20; ++i)
        body.u8(0xFF);  // serverId
    body.u16(0);        // compatibilityDescriptor: empty
    // Start of the private data length, which counts from the group count to the final zero field,
    // without its own two bytes. With no groups it is 4.
    size_t pd = body.size();
    body.u16(0);  // privateDataLength, patched below
    body.u16(unsigned(groups.size()));
    for (const auto& g : groups) {
        body.u32(g.id);
        body.u32(g.size());
        body.u16(0);  // GroupCompatibility: empty
        Writer info;
        name_descriptor(info, g.name);
        body.u16(unsigned(info.size()));
        body.bytes(info.b);
    }
    body.u16(0);  // no further private data
    body.patch16(pd, unsigned(body.size() - pd - 2));
    return dsmcc_section(kTidDsmccMessage, uint16_t(kDsiTransaction), 1, 0, 0, 0x1006, kDsiTransaction, body.b);
}

// The group id doubles as transaction id, and its low 16 bits as table extension, so group
// 0x80000002 uses extension 2. download_id and block_size must match those given to ddb_section,
// because a receiver places blocks by them.
Bytes dii_section(const CarouselGroupData& group, uint32_t download_id, unsigned block_size)
{
    Writer body;
    body.u32(download_id);
    body.u16(block_size);
    body.u8(0);   // windowSize
    body.u8(0);   // ackPeriod
    body.u32(0);  // tCDownloadWindow
    body.u32(0);  // tCDownloadScenario
    body.u16(0);  // compatibilityDescriptor: empty
    body.u16(unsigned(group.modules.size()));
    for (const auto& m : group.modules) {
        body.u16(m.id);
        body.u32(uint32_t(m.data.size()));
        body.u8(1);  // moduleVersion
        Writer info;
        name_descriptor(info, m.name);
        body.u8(unsigned(info.size()));
        body.bytes(info.b);
    }
    body.u16(0);  // privateDataLength
    return dsmcc_section(kTidDsmccMessage, uint16_t(group.id), 1, 0, 0, 0x1002, group.id, body.b);
}

// Cuts one block out of a module; the last may be shorter. A 2500-byte module in blocks of 1024
// has 3 blocks, and block 2 carries bytes 2048 to 2499. block_number must not start past the end
// of the data. An empty module has a block 0 without data.
Bytes ddb_section(uint32_t download_id, const CarouselModule& m, unsigned block_size, unsigned block_number)
{
    size_t begin = size_t(block_number) * block_size;
    size_t end = std::min(m.data.size(), begin + block_size);
    unsigned blocks = unsigned((m.data.size() + block_size - 1) / block_size);
    Writer body;
    body.u16(m.id);
    body.u8(1);     // moduleVersion
    body.u8(0xFF);  // reserved
    body.u16(block_number);
    body.b.insert(body.b.end(), m.data.begin() + long(begin), m.data.begin() + long(end));
    return dsmcc_section(kTidDsmccData, m.id, 1, uint8_t(block_number), uint8_t(blocks ? blocks - 1 : 0), 0x1003,
                         download_id, body.b);
}

}  // namespace tsgen
