/*
 * Shows the channels with a check mark each and turns the checked ones into the stored favourites.
 * open() fills m_channels, the view's rows and m_checked in one loop, so the same index means the
 * same channel in all of them, and this must stay so. Taps change m_checked alone; the settings
 * are written in apply(), and only if m_changed says that something was toggled.
 */
#include <algorithm>
#include <cstdlib>

#include "broadcast/si/chlist.h"
#include "platform/kernel/text.h"
#include "ui/screens/settings_pages/page.h"

namespace ui::settings {

namespace {

constexpr int32_t kPerPage = CSettingsScreen::kRowsPerFavouritePage;
constexpr int32_t kRowPitch = 68, kRowH = 60;
constexpr int kMaxFavourites = CSettingsScreen::kMaxFavourites;

}  // namespace

int32_t FavouritesPage::open()
{
    m_view.title = u"선호채널 설정";
    m_channels = si::chan_format_number(si::channel_list());
    m_checked.clear();
    const si::UserSettings& us = m_view.settings();
    // The count comes from the settings and is cut to the limit, so that the loop below does not
    // read beyond the favourite slots.
    const int count = int(std::min<uint32_t>(us.word(si::kWordFavouriteCount), kMaxFavourites));
    for (const si::NumberRow& r : m_channels) {
        m_view.row_numbers.push_back(plat::cp949_to_u16(r.number));
        m_view.rows.push_back(plat::cp949_to_u16(r.name));
        // Base 10 is given explicitly, so leading zeros do not make the number octal: "010" is
        // channel 10. apply() converts in the same way, which keeps stored numbers and rows
        // comparable.
        const long number = std::strtol(r.number.c_str(), nullptr, 10);
        bool on = false;
        for (int i = 0; i < count && !on; ++i)
            on = us.fav_channel(i) == number;
        m_checked.push_back(on);
    }
    m_changed = false;
    m_view.cursor = stored_row(us, si::kWordFavouriteRow, m_view.row_count());
    m_view.previous = stored_row(us, si::kWordFavouritePrevious, m_view.row_count());
    m_view.first = stored_row(us, si::kWordFavouriteFirst, m_view.row_count());
    // Moves the first visible row back to the start of its page. Were there five rows to a page, a
    // stored 7 would become 5.
    m_view.first -= m_view.first % kPerPage;
    return kPerPage;
}

void FavouritesPage::layout()
{
    for (int i = 0; i < kPerPage && m_view.first + i < m_view.row_count(); ++i)
        m_view.add(kCtlRow0 + i, land(kMenuRowX, kMenuRowY + i * kRowPitch, kMenuRowW, kRowH), 0, 0);
    m_view.add_page_buttons();
    m_view.add_ok_cancel(kCtlOk, kBmpOk, kBmpOkPressed);
}

void FavouritesPage::draw(Hdc dc)
{
    for (int i = 0; i < kPerPage && m_view.first + i < m_view.row_count(); ++i) {
        const int row = m_view.first + i;
        // Rows are placed by the same formula as in layout(); the two must change together, or a
        // tap would hit another row than the one drawn.
        const int32_t y = kMenuRowY + i * kRowPitch;
        int32_t x = kMenuRowX + 12;
        m_view.draw_bitmap(dc, m_checked[row] ? kBmpCheckOn : kBmpCheckOff, land(x, y + 10, 40, 40));
        x += 56;
        m_view.draw_text(dc, x, y + 14, m_view.row_numbers[row], kTextHeight, kTextColour);
        m_view.draw_text(dc, x + 60, y + 14, m_view.rows[row], kTextHeight, kTextColour);
    }
}

// A checked row is unchecked; an unchecked one is checked unless 20 are.
Outcome FavouritesPage::tap_row(Hdc, int row)
{
    if (row < 0 || row >= int(m_checked.size()))
        return Outcome::Repaint;
    // The limit is tested just for a row about to be checked, so with the list full a row can
    // still be unchecked to make room.
    if (!m_checked[row] && std::count(m_checked.begin(), m_checked.end(), true) >= kMaxFavourites) {
        m_view.popup(kPopupFavouriteLimit, 0);
        return Outcome::Repaint;
    }
    m_checked[row] = !m_checked[row];
    m_changed = true;
    return Outcome::Repaint;
}

// The checked rows become the favourites, in row order; nothing toggled leaves them.
Outcome FavouritesPage::apply(Hdc)
{
    if (!m_changed)
        return Outcome::SaveMenu;
    si::UserSettings& us = m_view.settings();
    // All slots are cleared first, so that a shorter new list leaves no old channels behind its
    // end.
    for (int i = 0; i < kMaxFavourites; ++i) {
        us.set_fav_channel(i, 0);
        us.set_fav_code(i, 0);
    }
    int n = 0;
    for (size_t r = 0; r < m_checked.size() && n < kMaxFavourites; ++r) {
        if (!m_checked[r])
            continue;
        // n is the next free slot and advances for checked rows only, so the slots have no gaps:
        // rows 2 and 5 checked fill slots 0 and 1, and the count becomes 2. Number and code of a
        // channel share a slot.
        us.set_fav_channel(n, uint16_t(std::strtol(m_channels[r].number.c_str(), nullptr, 10)));
        us.set_fav_code(n, m_channels[r].code);
        ++n;
    }
    us.set_word(si::kWordFavouriteCount, uint32_t(n));
    // From here the settings match the check marks, and another OK without a toggle writes
    // nothing.
    m_changed = false;
    m_view.popup(kPopupFavouriteSettingChanged, 0);
    return Outcome::SaveMenu;
}

}  // namespace ui::settings
