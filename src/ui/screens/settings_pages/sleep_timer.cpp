#include <algorithm>

#include "platform/kernel/clock.h"
#include "system/app_state.h"
#include "system/datetime.h"
#include "ui/screens/settings_pages/page.h"

namespace ui::settings {

namespace {

constexpr int32_t kFieldFontHeight = 40;
// Landscape x and top of the fields (the fields themselves are placed in portrait).
constexpr int32_t kHoursX = 40, kMinutesX = 273, kFieldTop = 480 - 372, kHoursW = 90, kMinutesW = 90;

uint32_t now_seconds()
{
    const plat::LocalTime t = plat::local_time();
    return time_to_seconds_1980(t.year, t.month, t.day, t.hour, t.minute, t.second);
}

// Shows a value in a field: the digits of the value, or a lone 0.
void set_field(CNumberField* f, int32_t value)
{
    while (!f->is_empty())
        f->backspace();
    f->set_number(value);
    if (f->is_empty())
        f->add_digit('0');
}

}  // namespace

SleepTimerPage::SleepTimerPage(SettingsView& view) : Page(view)
{
    // Hours one digit, minutes two, their right edges at x 372.
    m_hours.init(m_view.resources, 372, 40, 1, 0);
    m_minutes.init(m_view.resources, 372, 273, 2, 0);
    for (CNumberField* f : {&m_hours, &m_minutes}) {
        f->load_images(kBmpNumberFieldNormal, kBmpNumberField);
        f->set_font(kFieldFontHeight);  // sized from the pictures
    }
}

SleepTimerPage::~SleepTimerPage()
{
    m_hours.free();
    m_minutes.free();
}

// A running timer shows the time left, its minutes rounded up.
int32_t SleepTimerPage::open()
{
    m_view.title = u"취침 예약 설정";
    m_focus = 0;
    int32_t hours = 0, minutes = 0;
    const ViewState& vs = m_view.view_record();
    if (vs.sleep_active) {
        const plat::LocalTime& t = vs.sleep_start;
        const uint32_t start = time_to_seconds_1980(t.year, t.month, t.day, t.hour, t.minute, t.second);
        const int64_t elapsed = int64_t(now_seconds()) - int64_t(start);
        // A timer past its end shows nothing left; a clock set back since the start
        // shows no more than the whole duration (and never more than the 3 hours the
        // page can take).
        const int64_t longest = std::min<int64_t>(vs.sleep_duration_s, 3 * 3600);
        const int64_t remaining = std::clamp<int64_t>(int64_t(vs.sleep_duration_s) - elapsed, 0, longest);
        hours = int32_t(remaining / 3600);
        const int64_t rest = remaining % 3600;
        minutes = int32_t(rest / 60) + (rest % 60 ? 1 : 0);
        if (minutes == 60) {
            ++hours;
            minutes = 0;
        }
    }
    set_field(&m_hours, hours);
    set_field(&m_minutes, minutes);
    m_hours.set_focus(1);
    m_minutes.set_focus(0);
    return CSettingsScreen::kRowsPerMenuPage;
}

void SleepTimerPage::layout()
{
    for (int d = 0; d < 10; ++d)
        m_view.add(kCtlDigit0 + d, land(20 + d * 70, 250, 60, 60), kBmpDigit, kBmpDigitPressed);
    m_view.add(kCtlDeleteDigit, land(720, 250, 70, 60), kBmpDeleteDigit, kBmpDeleteDigitPressed);
    m_view.add_ok_cancel(kCtlSet, kBmpSet, kBmpSetPressed);
}

void SleepTimerPage::draw(Hdc dc)
{
    draw_description(dc);
    m_hours.draw(dc);
    m_minutes.draw(dc);
    m_view.draw_text(dc, kHoursX + kHoursW + 10, kFieldTop + 10, u"시간", kTextHeight, kTextColour);
    m_view.draw_text(dc, kMinutesX + kMinutesW + 10, kFieldTop + 10, u"분 후 종료", kTextHeight, kTextColour);
}

// Set: the timer runs for the time typed, from now; the main window starts it.
Outcome SleepTimerPage::apply(Hdc)
{
    ViewState& vs = m_view.view_record();
    vs.sleep_duration_s = uint32_t((hours() * 60 + minutes()) * 60);
    vs.sleep_start = plat::local_time();
    m_view.post_main(DMBEVT_SLEEP_TIMER, 1);
    return Outcome::SaveMenu;
}

// Cancel ends a running timer.
Outcome SleepTimerPage::cancel(Hdc)
{
    m_view.post_main(DMBEVT_SLEEP_TIMER, 0);
    return Outcome::SaveMenu;
}

int32_t SleepTimerPage::up_down_key(Hdc, int)
{
    set_focus(1 - m_focus);
    m_view.paint(m_view.dc, 1);
    return 1;
}

Outcome SleepTimerPage::release(Hdc, int32_t id)
{
    if (id >= kCtlDigit0 && id < kCtlDigit0 + 10)
        digit(id - kCtlDigit0);
    else if (id == kCtlDeleteDigit)
        erase();
    return Outcome::Repaint;
}

bool SleepTimerPage::pen_down_outside(int32_t x, int32_t y)
{
    if (!m_hours.hit_test(x, y) && !m_minutes.hit_test(x, y))
        return false;
    set_focus(m_minutes.hit_test(x, y) ? 1 : 0);
    return true;
}

void SleepTimerPage::set_focus(int focus)
{
    m_focus = focus;
    m_hours.set_focus(m_focus == 0);
    m_minutes.set_focus(m_focus == 1);
}

// At most 3 hours: a larger hour, 3 hours with minutes, or minutes after 3 hours are
// refused with the limit notice; minutes of 60 or more start again from 0.
void SleepTimerPage::digit(int d)
{
    if (m_focus == 0) {
        if (d > 3 || (d == 3 && minutes() != 0)) {
            m_view.popup(kPopupSleepLimit, 0);
            return;
        }
        set_field(&m_hours, d);
        return;
    }
    if (minutes() >= 10)
        set_field(&m_minutes, 0);
    m_minutes.add_digit(char('0' + d));  // a lone 0 gives way to the digit
    if (hours() == 3) {
        m_view.popup(kPopupSleepLimit, 0);
        set_field(&m_minutes, 0);
    } else if (minutes() >= 60) {
        set_field(&m_minutes, 0);
    }
}

void SleepTimerPage::erase()
{
    CNumberField* f = m_focus == 0 ? &m_hours : &m_minutes;
    f->backspace();
    if (f->is_empty())
        f->add_digit('0');
}

}  // namespace ui::settings
