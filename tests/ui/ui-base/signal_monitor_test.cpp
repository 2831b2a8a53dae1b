// The signal monitor: the hidden sequences and what they post, coverage, the drawn
// report with the fault counts, and the five-line serial report on the simulated "COM1:".
#include <gtest/gtest.h>

#include <cstring>

#include "broadcast/core/demux.h"
#include "broadcast/core/device.h"
#include "fixture.h"
#include "media/play/media.h"
#include "platform/registry/registry.h"
#include "platform/serial/serial.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "ui/screens/signal_monitor.h"

using namespace ui;
using plat::gdi::Rect;
using uitest::Canvas;

namespace {

namespace win = plat::win;
namespace serial = plat::serial;

// Stores value as two bytes in the machine's own order at a byte offset of the shared signal
// block. The memcpy avoids any alignment demand on the offset. Nothing checks the range, so offset
// + 2 must stay inside the block.
void put16(int offset, int value)
{
    const int16_t v = int16_t(value);
    std::memcpy(tune_state().signal.bytes + offset, &v, 2);
}

// The registry value outlives the monitor that reads it, so the serial test writes 0 again at its
// end.
void set_dm_info(uint32_t v)
{
    plat::registry::set_dword(plat::registry::Root::CurrentUser, u"Software\\Quorind\\DMB", u"DmInfo", v);
}

// A receiver status: RSSI -71/-74, BER 12 and 3 on channels 0 and 1, 1500 on 3 and 20
// on 4; PER 7, 8, 9, 10; driver version "SDMB+ R2.07".
void fill_status()
{
    // The block is shared by the tests, so it is zeroed before the fields are filled in.
    std::memset(tune_state().signal.bytes, 0, sizeof tune_state().signal.bytes);
    put16(106, -71);
    put16(108, -74);
    const int ber[10] = {12, 3, 0, 1500, 20, 0, 0, 0, 0, 0};
    // Entries are two bytes apart: channel 3 has its BER 1500 at 130 + 6 = 136 and its PER 10 at
    // 174 + 6 = 180. PER is 0 from channel 4 on.
    for (int k = 0; k < 10; ++k) {
        put16(130 + 2 * k, ber[k]);
        put16(174 + 2 * k, k < 4 ? 7 + k : 0);
    }
    // Copies the 11 characters without a terminator; the zero that ends them comes from the memset
    // above.
    std::memcpy(tune_state().signal.bytes + 256, "SDMB+ R2.07", 11);
    // These two choose which channels are reported after 0 and 1. Tests change walsh2 to 10 or 12
    // to get a channel outside the ten.
    tune_state().walsh1 = 3;
    tune_state().walsh2 = 4;
}

// The main window the monitor posts to, and what reached its queue.
struct MainWindow {
    MainWindow()
    {
        win::register_class({u"SigmonMain", win::def_window_proc});
        hwnd = win::create_window(u"SigmonMain", u"", 0, 0, 0, 480, 800, 0);
    }
    // Undoes the constructor in reverse: the window goes before the class it was made from.
    ~MainWindow()
    {
        win::destroy_window(hwnd);
        win::unregister_class(u"SigmonMain");
    }
    // Removes the monitor's events from the queue and returns them as pairs of event code and
    // argument. Since they are removed, a second call returns only what was posted in between. The
    // filter leaves other messages queued.
    std::vector<std::pair<uint32_t, intptr_t>> events()
    {
        std::vector<std::pair<uint32_t, intptr_t>> out;
        win::Msg m;
        while (win::peek_message(&m, hwnd, WM_DMB_EVENT, WM_DMB_EVENT, true))
            out.emplace_back(uint32_t(m.wparam), m.lparam);
        return out;
    }
    win::Hwnd hwnd = 0;
};

using Events = std::vector<std::pair<uint32_t, intptr_t>>;

// One monitor runs through all the cases, so their order matters: each starts with the shown state
// the last one left. on_digit answers 1 for a digit that fits its place, 2 for one that completes
// a sequence and 0 for a miss.
TEST(SignalMonitor, HiddenSequences)
{
    MainWindow main;
    CSignalMonitor sm;
    sm.init(0, main.hwnd, 0);
    EXPECT_EQ(sm.shown(), 0);
    // Counts other than zero, so that the reset checked at the end can be seen.
    tune_state().good_count = 40;
    tune_state().bad_count = 2;

    // Digits are matched by place, not against one chosen sequence. 8 9 0 8 is accepted because 8
    // and 0 fit 8 3 0 5 and 9 fits 2 9 5 8; the final 8 ends 2 9 5 8, so that one acts. After 2 9,
    // an 8 is a miss and does not begin 8 3 0 5, so 3 0 5 miss too.
    struct Case {
        const char* what;
        std::vector<int> digits;
        std::vector<int> results;
        Events posted;
        int shown;
    } cases[] = {
        {"toggle on", {2, 9, 5, 8}, {1, 1, 1, 2}, {{DMBEVT_SIGNAL_STATUS, 1}}, 1},
        {"toggle off", {2, 9, 5, 8}, {1, 1, 1, 2}, {{DMBEVT_SIGNAL_STATUS, 0}}, 0},
        {"a wrong digit restarts and is not a first digit", {2, 9, 8, 3, 0, 5}, {1, 1, 0, 0, 0, 0}, {}, 0},
        {"after a restart the sequence works", {1, 2, 9, 5, 8}, {0, 1, 1, 1, 2}, {{DMBEVT_SIGNAL_STATUS, 1}}, 1},
        {"test reception", {8, 3, 0, 5}, {1, 1, 1, 2}, {{DMBEVT_TEST_RECEPTION, 0}}, 1},
        {"the third sequence", {7, 0, 6, 2}, {1, 1, 1, 2}, {{kEventSigmonSequence3, 0}}, 1},
        {"the last digit's sequence acts", {8, 9, 0, 8}, {1, 1, 1, 2}, {{DMBEVT_SIGNAL_STATUS, 0}}, 0},
    };
    for (const auto& c : cases) {
        for (size_t i = 0; i < c.digits.size(); ++i)
            EXPECT_EQ(sm.on_digit(c.digits[i]), c.results[i]) << c.what << ", digit " << i;
        // An empty list is checked as well: the case with the wrong digit must post nothing.
        EXPECT_EQ(main.events(), c.posted) << c.what;
        EXPECT_EQ(sm.shown(), c.shown) << c.what;
    }
    EXPECT_EQ(tune_state().good_count, 0u) << "showing resets the counters";
    EXPECT_EQ(tune_state().bad_count, 0u);
    sm.free();
}

TEST(SignalMonitor, Coverage)
{
    // Coverage is in tenths of a percent, rounded down: 2 good and 1 bad give 2000 / 3 = 666. With
    // nothing counted it is 1000. In the last case the sum, 5000000000, does not fit 32 bits, so
    // the arithmetic has to be wider than the counters.
    struct Case {
        uint32_t good, bad;
        int want;
    } cases[] = {{0, 0, 1000}, {3, 1, 750}, {2, 1, 666}, {0, 5, 0}, {4000000000u, 1000000000u, 800}};
    for (const auto& c : cases)
        EXPECT_EQ(sigmon_coverage_of(c.good, c.bad), c.want) << c.good << "/" << c.bad;

    MainWindow main;
    CSignalMonitor sm;
    sm.init(0, main.hwnd, 0);
    Canvas canvas(480, 800);
    tune_state().good_count = 2;
    tune_state().bad_count = 1;
    media_set_state(0);
    sm.draw_coverage(canvas.dc);
    EXPECT_EQ(sm.coverage(), 1000) << "counted only while playing";
    media_set_state(2);
    plat::gdi::set_text_log(true);
    // Empties the log, so that only texts drawn from here on are checked.
    plat::gdi::take_text_log();
    sm.draw_coverage(canvas.dc);
    EXPECT_EQ(sm.coverage(), 666);
    EXPECT_TRUE(plat::gdi::take_text_log().empty()) << "hidden: counted, not drawn";
    // set_shown leaves the counters alone, unlike the digit sequence. Had it cleared them, the
    // text below would read 100.0 and not 66.6.
    sm.set_shown(1);
    sm.draw_coverage(canvas.dc);
    auto log = plat::gdi::take_text_log();
    plat::gdi::set_text_log(false);
    // The media state is shared, so it is put back before the assertions, which may leave the test
    // early.
    media_set_state(0);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].utf8, "Coverage: 66.6");
    EXPECT_EQ(log[0].x, 378);
    EXPECT_EQ(log[0].y, 404);
    sm.free();
}

TEST(SignalMonitor, PaintsTheReportOrClearsToTheKey)
{
    MainWindow main;
    fill_status();
    CSignalMonitor sm;
    sm.init(0, main.hwnd, 0);
    Canvas c(480, 800, 0x123456);
    sm.paint(c.dc, 0);
    // The cleared box takes in its left and top edges but not its right and bottom ones: 70 and
    // 419 are filled across, 69 and 420 are not, and 794 is filled down while 795 is not.
    EXPECT_EQ(c.rgb(70, 400), 0xFF00FFu);
    EXPECT_EQ(c.rgb(419, 794), 0xFF00FFu);
    EXPECT_EQ(c.rgb(69, 400), 0x123456u);
    EXPECT_EQ(c.rgb(420, 400), 0x123456u);
    EXPECT_EQ(c.rgb(149, 795), 0x123456u);

    sm.set_shown(1);
    tune_state().walsh2 = 10;  // not a code channel of the block
    // The demultiplexer's fault record, each counter at its own value.
    demux_faults_reset();
    // Five different counts, so that two counters swapped in the drawn text would be noticed.
    const std::pair<SectionFault, int> faults[] = {{SectionFault::Crc, 1},
                                                   {SectionFault::Length, 2},
                                                   {SectionFault::Continuity, 3},
                                                   {SectionFault::Version, 4},
                                                   {SectionFault::Truncation, 5}};
    for (const auto& [fault, n] : faults)
        for (int i = 0; i < n; ++i)
            demux_count_fault(fault);
    plat::gdi::set_text_log(true);
    plat::gdi::take_text_log();
    sm.paint(c.dc, 0);
    auto log = plat::gdi::take_text_log();
    plat::gdi::set_text_log(false);
    // Texts in the order they are drawn. They run down the canvas, so y is the place along a line
    // and x picks the line. The BER of 1500 is expected in another colour than 12 and 3, and
    // channel 10 gives the invalid text in both the BER and PER columns.
    struct Want {
        std::string text;
        int x, y;
        uint32_t colour;
    } want[] = {
        {"RSSI: [-71] [-74]", 420, 404, 0xFFFFFF},   {"BER:", 336, 404, 0xFFFFFF},
        {"Coverage: 100.0", 378, 404, 0xFFFFFF},     {"PER:", 260, 404, 0xFFFFFF},
        {"0-[00012]", 336, 478, 0xD20000},           {"0-[0007]", 260, 478, 0xFFFFFF},
        {"1-[00003]", 336, 638, 0xD20000},           {"1-[0008]", 260, 638, 0xFFFFFF},
        {"3-[01500]", 296, 478, 0x0000D2},           {"3-[0010]", 220, 478, 0xFFFFFF},
        {"Invalid Walsh Info.", 296, 638, 0xD20000}, {"Invalid Walsh Info.", 220, 638, 0xFFFFFF},
        {"VERSION: R2.07", 186, 404, 0xFFFFFF},      {"CRC 1 LEN 2 CC 3", 146, 404, 0xFFFFFF},
        {"VER 4 CUT 5", 106, 404, 0xFFFFFF},
    };
    // Stops the test on a wrong count, because the loop indexes want by the log's size.
    ASSERT_EQ(log.size(), std::size(want));
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].utf8, want[i].text) << i;
        EXPECT_EQ(log[i].x, want[i].x) << want[i].text;
        EXPECT_EQ(log[i].y, want[i].y) << want[i].text;
        EXPECT_EQ(log[i].colour, want[i].colour) << want[i].text;
        EXPECT_EQ(log[i].escapement, 2700);
    }
    EXPECT_EQ(sm.label(kSmBerRows).rect().get_offset_x(), 0) << "the row labels go back to offset 0";
    EXPECT_EQ(c.rgb(151, 790), 0u) << "shown: the rectangle is black";
    sm.free();

    // The compact layout of test reception starts shown with four BER rows only.
    CSignalMonitor compact;
    // The last argument selects the compact layout, which is shown from the start without a digit
    // sequence.
    compact.init(0, main.hwnd, 1);
    EXPECT_EQ(compact.shown(), 1);
    EXPECT_EQ(compact.rect(), (Rect{180, 440, 420, 795}));
    plat::gdi::set_text_log(true);
    compact.paint(c.dc, 1);
    log = plat::gdi::take_text_log();
    plat::gdi::set_text_log(false);
    ASSERT_EQ(log.size(), 6u);
    EXPECT_EQ(log[0].utf8, "RSSI: [-71] [-74]");
    EXPECT_EQ(log[0].height, -38);
    // The rows are 45 pixels apart and begin at log entry 2. The fourth is the invalid text,
    // because walsh2 is still 10.
    const int xs[4] = {372, 327, 282, 237};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(log[2 + i].x, xs[i]);
        EXPECT_EQ(log[2 + i].y, 545);
    }
    EXPECT_EQ(log[5].utf8, "Invalid Walsh Info.");
    compact.free();
}

// The version is what follows the last plus sign, less one more character: "A+B+ C" gives "C", and
// "END+X" gives nothing because the X is the one skipped. Without a plus the whole field is
// returned.
TEST(SignalMonitor, VersionTextStaysInsideItsField)
{
    struct Case {
        std::string field;
        std::string want;
    } cases[] = {
        {"SDMB+ R2.07", "R2.07"},
        {"A+B+ C", "C"},
        {"NOPLUS", "NOPLUS"},
        {"END+", ""},
        {"END+X", ""},
        {"", ""},
        {std::string(44, 'v'), std::string(44, 'v')},  // no terminator in the field
    };
    for (const auto& c : cases) {
        // The zeros end any shorter text. A text of 44 characters leaves none, so only the size
        // passed in stops the reading.
        uint8_t field[44] = {};
        std::memcpy(field, c.field.data(), std::min<size_t>(c.field.size(), 44));
        EXPECT_EQ(sigmon_version_text(field, sizeof field), c.want) << c.field;
    }
}

TEST(SignalMonitor, SerialReportOnTheSimulatedPort)
{
    MainWindow main;
    serial::sim_reset();
    fill_status();
    CSignalMonitor sm;
    sm.init(0, main.hwnd, 0);
    // Set directly, so the report has a known coverage without any media playing.
    sm.set_coverage(750);
    Canvas c(480, 800);

    // DmInfo not 1: nothing goes to the port.
    set_dm_info(0);
    serial::sim_attach(u"COM1:");
    sm.on_signal_status(c.dc, 1);
    EXPECT_EQ(serial::sim_open_count(u"COM1:"), 0);
    EXPECT_EQ(serial::sim_take_written(u"COM1:"), "");

    // The same monitor starts reporting after this change, so DmInfo is looked up again for each
    // status and not kept from init.
    set_dm_info(1);
    tune_state().walsh1 = 3;
    tune_state().walsh2 = 12;  // outside the block's ten channels: its BER reads 0
    sm.on_signal_status(c.dc, 1);
    const std::string rule(49, '=');
    // A channel outside the block is printed here with a BER of 0, whereas the painted report
    // shows the invalid text instead.
    EXPECT_EQ(serial::sim_take_written(u"COM1:"), rule + "\r\n" + "RSSI: [-71] [-74]\r\n" + "Coverage: 75.0\r\n" +
                                                      "BER: 0-[00012] 1-[00003] 3-[01500] 12-[00000]\r\n" + rule +
                                                      "\r\n\r\n");
    const serial::CommState st = serial::sim_state(u"COM1");
    EXPECT_EQ(st.baud_rate, 115200u);
    EXPECT_EQ(st.byte_size, 8);
    EXPECT_EQ(st.parity, serial::kNoParity);
    EXPECT_EQ(st.stop_bits, serial::kOneStopBit);
    EXPECT_FALSE(st.check_parity);
    EXPECT_FALSE(st.null_strip);
    const serial::CommTimeouts t = serial::sim_timeouts(u"COM1:");
    EXPECT_EQ(t.read_interval, serial::kMaxDword);
    EXPECT_EQ(t.read_total_constant + t.read_total_multiplier + t.write_total_constant + t.write_total_multiplier, 0u);

    // The port stays open across reports.
    sm.log_report();
    // Two reports have been written by now, yet the port was opened once.
    EXPECT_EQ(serial::sim_open_count(u"COM1:"), 1);
    // Throws the second report away, so that the next read holds only the long line.
    serial::sim_take_written(u"COM1:");

    // Long lines are cut to 260 bytes on a character boundary.
    sm.log_line(std::u16string(129, u'가') + u"xyz");
    const std::string cut = serial::sim_take_written(u"COM1:");
    EXPECT_EQ(cut.size(), 260u);
    EXPECT_EQ(cut.substr(258), "xy");
    // The letter puts the syllables on odd offsets: 1 + 129 x 2 = 259, and half a syllable is not
    // written to reach 260.
    sm.log_line(u"a" + std::u16string(200, u'가'));
    EXPECT_EQ(serial::sim_take_written(u"COM1:").size(), 259u);

    // Freeing the monitor closes the port it kept open.
    sm.free();
    EXPECT_FALSE(serial::sim_is_open(u"COM1:"));

    // A port that cannot be opened drops the line; the next line tries again.
    CSignalMonitor again;
    again.init(0, main.hwnd, 0);
    serial::sim_set_open_fails(u"COM1:", true);
    again.log_line(u"lost\r\n");
    serial::sim_set_open_fails(u"COM1:", false);
    again.log_line(u"kept\r\n");
    EXPECT_EQ(serial::sim_take_written(u"COM1:"), "kept\r\n");
    again.free();
    serial::sim_reset();
    set_dm_info(0);
}

// Checks the simulation itself, since the report test above relies on its rules for opening,
// sharing and closing.
TEST(SignalMonitor, SimulatedPortRules)
{
    serial::sim_reset();
    EXPECT_EQ(serial::open_port(u"COM1:"), 0u) << "no such port";
    serial::sim_attach(u"COM1:");
    // Port names are matched without regard to case, so this takes the port attached as "COM1:".
    const plat::Handle h = serial::open_port(u"com1:");
    ASSERT_NE(h, 0u);
    EXPECT_EQ(serial::open_port(u"COM1:"), 0u) << "not shared";
    EXPECT_EQ(plat::last_error(), plat::kErrorSharingViolation);
    uint32_t n = 0;
    EXPECT_TRUE(serial::write_port(h, "ab", 2, &n));
    EXPECT_EQ(n, 2u);
    serial::CommState bad;
    bad.byte_size = 9;
    EXPECT_FALSE(serial::set_comm_state(h, bad));
    EXPECT_TRUE(serial::close_port(h));
    EXPECT_FALSE(serial::write_port(h, "c", 1, &n)) << "a closed handle writes nothing";
    EXPECT_FALSE(serial::close_port(h));
    // What was written before the close can still be read, and the refused "c" is not in it.
    EXPECT_EQ(serial::sim_take_written(u"COM1:"), "ab");
    serial::sim_reset();
}

}  // namespace
