// The signal monitor: a hidden service overlay of the viewing screen showing the
// reception quality the receiver reports (the two RSSI values, bit and packet error
// rates per code channel, a coverage figure counted by the program, the driver's
// version) and, in the full layout, the sections the demultiplexer lost or refused. A hidden four-digit sequence typed on the channel number pad switches it on
// and off; with the registry value DmInfo at 1 every status report is also written as
// text lines to the serial port "COM1:".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/gdi/gdi.h"
#include "platform/kernel/types.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/label.h"

namespace ui {

// Posted (WM_DMB_EVENT) by the third hidden sequence; no window handles it.
constexpr uint32_t kEventSigmonSequence3 = 0x100F;

// The hidden sequences typed on the number pad.
constexpr uint16_t kSigmonToggle[4] = {2, 9, 5, 8};
constexpr uint16_t kSigmonTestReception[4] = {8, 3, 0, 5};
constexpr uint16_t kSigmonThird[4] = {7, 0, 6, 2};

constexpr char16_t kSigmonPort[] = u"COM1:";
constexpr uint32_t kSigmonBaud = 115200;
constexpr size_t kSigmonLineBytes = 260;  // longest line written to the port

// BER row colours (ColorRef): below 1000, and 1000 or more.
constexpr plat::gdi::ColorRef kSigmonBerGood = 0xD20000;
constexpr plat::gdi::ColorRef kSigmonBerBad = 0x0000D2;

enum SigmonLabel : int {
    kSmRssi,
    kSmBer,
    kSmBerRows,
    kSmCoverage,
    kSmPer,
    kSmPerRows,
    kSmVersion,
    kSmSpare,
    kSmFaults,
    kSmFaults2,
    kSmLabels
};

class CSignalMonitor {
public:
    // Builds the monitor hidden in the full layout, or shown in the compact one.
    void init(plat::res::Module module, plat::win::Hwnd main_window, int32_t compact);
    // Closes the serial port and the brushes.
    void free();
    // One digit of a hidden sequence: 0 not part of one (matching restarts), 1 the sequence
    // goes on, 2 a sequence was completed and acted on.
    int32_t on_digit(int32_t digit);
    // Draws the monitor, or clears its rectangle to the key colour when hidden; with
    // invalidate the rectangle is invalidated on the main window.
    void paint(plat::gdi::Hdc dc, int32_t invalidate);
    // Counts the coverage while playing and, when shown, draws it.
    void draw_coverage(plat::gdi::Hdc dc);
    // Writes one line to the serial port (code page 949, at most 260 bytes).
    void log_line(std::u16string_view line);
    // Writes the five-line status report.
    void log_report();
    // What the viewing screen does with DMBEVT_SIGNAL_STATUS(arg): with arg nonzero while
    // hidden only the serial report; otherwise a paint with invalidation, then the report.
    // The report is written only while the registry value DmInfo is 1.
    void on_signal_status(plat::gdi::Hdc dc, intptr_t arg);

    // Written also by the thread that tunes (test reception shows the monitor).
    int32_t shown() const { return m_shown.load(); }
    void set_shown(int32_t on) { m_shown = on; }
    // Created in test reception: the compact layout, shown.
    int32_t compact() const { return m_compact; }
    const plat::gdi::Rect& rect() const { return m_rect; }
    const CTextLabel& label(int which) const { return m_labels[which]; }
    // Tenths of a percent.
    int32_t coverage() const { return m_coverage; }
    void set_coverage(int32_t tenths) { m_coverage = tenths; }

private:
    std::atomic<int32_t> m_shown{0};
    int32_t m_compact = 0;
    int32_t m_key_pos = 0;      // 0..3
    uint16_t m_digits[4] = {};  // the last four digits typed
    int32_t m_last_match = -1;  // the sequence whose digit matched last (0..2)
    plat::win::Hwnd m_main_window = 0;
    plat::res::Module m_module = 0;
    plat::gdi::Hbrush m_key_brush = 0;
    plat::gdi::Hbrush m_black_brush = 0;
    plat::gdi::Rect m_rect;
    CTextLabel m_labels[kSmLabels];
    int32_t m_coverage = 1000;  // tenths of a percent
    plat::Handle m_port = 0;    // the serial port, opened by the first report line
};

// The two faults lines of the full layout: the counts of the demultiplexer's fault record.
std::u16string sigmon_faults_text(int line);

// The coverage in tenths of a percent for good and bad counts (1000 with none).
int32_t sigmon_coverage_of(uint32_t good, uint32_t bad);
// The driver version shown: the text after its last "+" and one more character, or the
// whole text when it has none. bytes is the status block's field, not always terminated.
std::string sigmon_version_text(const uint8_t* bytes, size_t size);

}  // namespace ui
