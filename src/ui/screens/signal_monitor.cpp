/*
 * Shows the receiver's signal figures in rotated labels over part of the main window and writes a
 * shorter report to a serial port. Digit sequences fed to on_digit() switch the panel on and off,
 * but the drawing happens later: on_digit() posts an event to the main window, and
 * on_signal_status() does the painting and reporting. The figures are read from tune_state() at
 * the moment of drawing, except coverage, which draw_coverage() computes and keeps for the report.
 * init() must come first, as it makes the brushes and places the labels, and free() gives back
 * brushes and port.
 */
#include "ui/screens/signal_monitor.h"

#include <cstdio>
#include <cstring>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "media/play/media.h"
#include "platform/kernel/text.h"
#include "platform/serial/serial.h"
#include "system/app_state.h"
#include "system/regstate.h"

namespace ui {

namespace gdi = plat::gdi;

namespace {

constexpr uint32_t kMediaPlaying = 2;
constexpr uint32_t kVersionOffset = 256;
constexpr int kCodeChannels = 10;

std::u16string wide(const char* text) { return plat::utf8_to_u16(text); }

template <typename... Args>
std::u16string format(const char* fmt, Args... args)
{
    // snprintf cuts a longer result at 127 characters plus the terminator, so no argument can
    // overrun the buffer.
    char buf[128];
    std::snprintf(buf, sizeof buf, fmt, args...);
    return wide(buf);
}

// Portrait position of a line of rotated text. The reader's "down" is a smaller x, and y runs
// along the line: RSSI at x 420 stands above coverage at 378 and BER at 336.
struct Place {
    int32_t room, x, y;  // room along the line
};

void place(CTextLabel* l, const Place& p, int32_t font)
{
    l->init();
    l->set_style(0xFFFFFF, 0, u"Tahoma", 0xFFFFFF);
    l->set_size(font, p.room, font);
    l->set_pos(p.x, p.y);
}

void draw(CTextLabel* l, gdi::Hdc dc, std::u16string_view text)
{
    l->set_text(text);
    l->draw(dc, 0, -1, 0, 0);
}

void post(plat::win::Hwnd main_window, uint32_t code, intptr_t arg)
{
    // Without a main window the event is dropped.
    if (main_window)
        plat::win::post_message(main_window, WM_DMB_EVENT, code, arg);
}

// The text of a BER or PER row for a code channel, and the BER row's colour.
std::u16string ber_row(int c)
{
    // The status block holds ten code channels. The two Walsh numbers come from tuning and can lie
    // beyond them, so such a channel gets a text instead of a read past the table.
    return c >= kCodeChannels ? u"Invalid Walsh Info." : format("%d-[%05d]", c, int(tune_state().signal.ber(c)));
}
std::u16string per_row(int c)
{
    return c >= kCodeChannels ? u"Invalid Walsh Info." : format("%d-[%04d]", c, int(tune_state().signal.per(c)));
}
gdi::ColorRef ber_colour(int c)
{
    // A channel outside the table counts as 0 and so takes the good colour. The limit is
    // exclusive: 999 is good, 1000 is bad.
    const int ber = c >= kCodeChannels ? 0 : int(tune_state().signal.ber(c));
    return ber < 1000 ? kSigmonBerGood : kSigmonBerBad;
}

// A BER value for the report; a channel outside the block's ten reads as 0.
int report_ber(int c) { return c < kCodeChannels ? int(tune_state().signal.ber(c)) : 0; }

// The serial port set up for the report, or 0.
plat::Handle open_port()
{
    namespace serial = plat::serial;
    const plat::Handle h = serial::open_port(kSigmonPort);
    if (!h)
        return 0;
    // The port's present state is read first, so fields not set below keep their values when it is
    // written back.
    serial::CommState s;
    serial::get_comm_state(h, &s);
    s.baud_rate = kSigmonBaud;
    s.byte_size = 8;
    s.parity = serial::kNoParity;
    s.stop_bits = serial::kOneStopBit;
    s.check_parity = false;
    s.null_strip = false;
    serial::set_comm_state(h, s);
    serial::CommTimeouts t;
    t.read_interval = serial::kMaxDword;
    serial::set_comm_timeouts(h, t);
    return h;
}

}  // namespace

int32_t sigmon_coverage_of(uint32_t good, uint32_t bad)
{
    // The result is in tenths of a percent, cut off rather than rounded: 1 good and 2 bad give
    // 333, shown as 33.3. Nothing counted yet reads as 1000, full coverage. The sums are 64-bit
    // because good * 1000 would overflow 32 bits from about 4.3 million on.
    const uint64_t total = uint64_t(good) + bad;
    return total == 0 ? 1000 : int32_t(uint64_t(good) * 1000 / total);
}

std::string sigmon_version_text(const uint8_t* bytes, size_t size)
{
    // strnlen keeps to the given size when the bytes hold no terminator.
    std::string text(reinterpret_cast<const char*>(bytes), strnlen(reinterpret_cast<const char*>(bytes), size));
    const size_t plus = text.rfind('+');
    if (plus == std::string::npos)
        return text;
    // Takes what follows the last '+' and the one character after it: "A+ 1.2" gives "1.2", while
    // "A+x" has nothing left and gives an empty text. Text with no '+' is returned whole above.
    return plus + 2 >= text.size() ? std::string() : text.substr(plus + 2);
}

std::u16string sigmon_faults_text(int line)
{
    // Each call reads the counters anew, so the two lines may reflect slightly different moments.
    const SectionFaults f = demux_faults();
    return line == 0 ? format("CRC %u LEN %u CC %u", f.crc, f.length, f.continuity)
                     : format("VER %u CUT %u", f.version, f.truncation);
}

void CSignalMonitor::init(plat::res::Module module, plat::win::Hwnd main_window, int32_t compact)
{
    m_main_window = main_window;
    m_module = module;
    m_compact = compact ? 1 : 0;
    // The compact panel is visible from the start; the full one stays hidden until its digit
    // sequence is entered.
    m_shown = m_compact;
    m_key_pos = 0;
    m_last_match = -1;
    std::fill(std::begin(m_digits), std::end(m_digits), 0);
    m_coverage = 1000;
    // Port and brushes are overwritten without being released, so call free() before a second
    // init().
    m_port = 0;
    m_key_brush = gdi::create_solid_brush(0xFF00FF);
    m_black_brush = gdi::create_solid_brush(0x000000);
    for (auto& l : m_labels)
        l.init();
    if (!m_compact) {
        m_rect = gdi::Rect{70, 400, 420, 795};
        const int32_t f = 30;
        place(&m_labels[kSmRssi], {300, 420, 404}, f);
        place(&m_labels[kSmBer], {300, 336, 404}, f);
        place(&m_labels[kSmBerRows], {300, 336, 478}, f);
        place(&m_labels[kSmCoverage], {300, 378, 404}, f);
        place(&m_labels[kSmPer], {300, 260, 404}, f);
        place(&m_labels[kSmPerRows], {300, 260, 478}, f);
        place(&m_labels[kSmVersion], {385, 186, 404}, f);
        place(&m_labels[kSmFaults], {385, 146, 404}, f);
        place(&m_labels[kSmFaults2], {385, 106, 404}, f);
    } else {
        // Only three labels are placed for the compact panel; paint() and draw_coverage() test
        // m_compact before drawing the others.
        m_rect = gdi::Rect{180, 440, 420, 795};
        const int32_t f = 38;
        place(&m_labels[kSmRssi], {350, 420, 444}, f);
        place(&m_labels[kSmBer], {300, 372, 444}, f);
        place(&m_labels[kSmBerRows], {300, 372, 545}, f);
    }
    m_labels[kSmCoverage].set_text(u"Coverage: 100.0");
}

void CSignalMonitor::free()
{
    if (m_port)
        plat::serial::close_port(m_port);
    m_port = 0;
    if (m_key_brush)
        gdi::delete_object(m_key_brush);
    if (m_black_brush)
        gdi::delete_object(m_black_brush);
    // The handles are zeroed so that a second call releases nothing twice.
    m_key_brush = m_black_brush = 0;
}

// Answers 0 for a digit that fits no sequence at the current position, which also restarts the
// entry, 1 for a digit taken, and 2 when the fourth digit completes a sequence and its event has
// been posted.
int32_t CSignalMonitor::on_digit(int32_t digit)
{
    static const uint16_t* const sequences[3] = {kSigmonToggle, kSigmonTestReception, kSigmonThird};
    const int32_t p = m_key_pos & 3;
    int32_t matched = -1;
    for (int32_t s = 0; s < 3 && matched < 0; ++s)
        if (digit == sequences[s][p])
            matched = s;
    if (matched < 0) {
        m_key_pos = 0;
        return 0;
    }
    m_digits[p] = uint16_t(digit);
    m_last_match = matched;
    m_key_pos = p + 1;
    if (m_key_pos < 4)
        return 1;
    m_key_pos = 0;
    switch (matched) {
    case 0:
        // The state is changed before the event is posted, so the handler already sees the new
        // one. Showing the panel restarts both counters, and coverage then describes only the time
        // since the panel came up.
        if (m_shown.load()) {
            m_shown = 0;
            post(m_main_window, DMBEVT_SIGNAL_STATUS, 0);
        } else {
            m_shown = 1;
            tune_state().good_count = 0;
            tune_state().bad_count = 0;
            m_coverage = 1000;
            m_labels[kSmCoverage].set_text(u"Coverage: 100.0");
            post(m_main_window, DMBEVT_SIGNAL_STATUS, 1);
        }
        break;
    case 1: post(m_main_window, DMBEVT_TEST_RECEPTION, 0); break;
    default: post(m_main_window, kEventSigmonSequence3, 0); break;
    }
    return 2;
}

void CSignalMonitor::draw_coverage(gdi::Hdc dc)
{
    if (media_state() != kMediaPlaying)
        return;
    // Computed even when the panel is hidden or compact, since log_report() prints the stored
    // value.
    m_coverage = sigmon_coverage_of(tune_state().good_count, tune_state().bad_count);
    if (!m_shown || m_compact)
        return;
    CTextLabel* l = &m_labels[kSmCoverage];
    l->set_text(format("Coverage: %d.%d", m_coverage / 10, m_coverage % 10));
    const gdi::Rect box = l->get_rect_rotated();
    // The old text is blacked out first, as the new one would otherwise be drawn on top of it.
    gdi::fill_rect(dc, box, m_black_brush);
    l->draw(dc, 0, -1, 0, 0);
}

void CSignalMonitor::paint(gdi::Hdc dc, int32_t invalidate)
{
    if (!m_shown) {
        // While hidden, the panel's area is filled with the key colour, which wipes what was drawn
        // there.
        gdi::fill_rect(dc, m_rect, m_key_brush);
    } else {
        gdi::fill_rect(dc, m_rect, m_black_brush);
        const SdmbSignalStatus& st = tune_state().signal;
        draw(&m_labels[kSmRssi], dc, format("RSSI: [%d] [%d]", int(st.rssi1()), int(st.rssi2())));
        draw(&m_labels[kSmBer], dc, u"BER:");
        // Channels 0 and 1 are fixed; the other two follow the current tuning.
        const int channels[4] = {0, 1, tune_state().walsh1, tune_state().walsh2};
        CTextLabel* ber = &m_labels[kSmBerRows];
        if (!m_compact) {
            m_labels[kSmCoverage].draw(dc, 0, -1, 0, 0);
            draw(&m_labels[kSmPer], dc, u"PER:");
            CTextLabel* per = &m_labels[kSmPerRows];
            for (int i = 0; i < 4; ++i) {
                // One label serves four cells, two by two. Cell 3 gets dx -40, one line down for
                // the reader, and dy 160, one column along.
                const int dx = -(i / 2) * 40, dy = (i % 2) * 160;
                ber->set_offset(dx, dy);
                per->set_offset(dx, dy);
                ber->set_colour(ber_colour(channels[i]));
                draw(ber, dc, ber_row(channels[i]));
                draw(per, dc, per_row(channels[i]));
            }
            per->set_offset(0, 0);
            // The length passed is what remains of the status block after the offset, so the
            // search for the terminator stays inside it.
            const std::string version =
                sigmon_version_text(st.bytes + kVersionOffset, kSignalStatusSize - kVersionOffset);
            draw(&m_labels[kSmVersion], dc, u"VERSION: " + plat::cp949_to_u16(version));
            draw(&m_labels[kSmFaults], dc, sigmon_faults_text(0));
            draw(&m_labels[kSmFaults2], dc, sigmon_faults_text(1));
        } else {
            for (int i = 0; i < 4; ++i) {
                // The compact panel has a single column, each row 45 pixels below the last.
                ber->set_offset(-45 * i, 0);
                ber->set_colour(ber_colour(channels[i]));
                draw(ber, dc, ber_row(channels[i]));
            }
        }
        ber->set_offset(0, 0);
    }
    if (invalidate && m_main_window)
        plat::win::invalidate_rect(m_main_window, &m_rect, false);
}

void CSignalMonitor::log_line(std::u16string_view line)
{
    // The port is opened by the first line that needs it and then stays open until free().
    if (!m_port)
        m_port = open_port();
    if (!m_port)
        return;  // dropped; the next line tries the port again
    std::string bytes = plat::u16_to_cp949(line);
    if (bytes.size() > kSigmonLineBytes) {
        // Cut at a character boundary.
        size_t keep = 0;
        for (size_t i = 0; i < bytes.size();) {
            // In CP949 a byte from 0x80 up starts a two-byte character. A pair whose second byte
            // would pass the limit is left out whole, so the line may end one byte short of it.
            const size_t n = (uint8_t(bytes[i]) >= 0x80 && i + 1 < bytes.size()) ? 2 : 1;
            if (i + n > kSigmonLineBytes)
                break;
            i += n;
            keep = i;
        }
        bytes.resize(keep);
    }
    uint32_t written = 0;
    plat::serial::write_port(m_port, bytes.data(), uint32_t(bytes.size()), &written);
}

void CSignalMonitor::log_report()
{
    const std::u16string rule(49, u'=');
    const SdmbSignalStatus& st = tune_state().signal;
    const int c3 = tune_state().walsh1, c4 = tune_state().walsh2;
    log_line(rule + u"\r\n");
    log_line(format("RSSI: [%d] [%d]\r\n", int(st.rssi1()), int(st.rssi2())));
    // The value last stored by draw_coverage(), which stands still while no media is playing.
    log_line(format("Coverage: %d.%d\r\n", m_coverage / 10, m_coverage % 10));
    // A Walsh number beyond the table is still printed, with 00000 as its BER.
    log_line(format("BER: 0-[%05d] 1-[%05d] %d-[%05d] %d-[%05d]\r\n", report_ber(0), report_ber(1), c3, report_ber(c3),
                    c4, report_ber(c4)));
    log_line(rule + u"\r\n\r\n");
}

void CSignalMonitor::on_signal_status(gdi::Hdc dc, intptr_t arg)
{
    // An arg of 0 always paints, which is how the panel's area is wiped after it has been switched
    // off. Other values paint only while the panel is shown.
    if (!(arg != 0 && !m_shown))
        paint(dc, 1);
    // The report depends on the registry setting alone and goes out even when the panel is hidden.
    if (reg_get_dm_info() == 1)
        log_report();
}

}  // namespace ui
