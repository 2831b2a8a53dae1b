/*
 * Offers the sound options as a list of radio rows and, for the user's own setting, a five-band
 * equaliser on the same page. m_eq_mode decides which of the two layout, draw and apply serve, and
 * open goes back to the list. Taps, the plus and minus buttons and the tracks change the cursor or
 * m_bands, and preview plays that state at once without storing it. store writes the choice and
 * bands, while cancel and earphone_removed play the stored mode again.
 */
#include <algorithm>

#include "broadcast/core/event_threads.h"
#include "ui/screens/settings_pages/page.h"

namespace ui::settings {

namespace {

constexpr int kBands = CSettingsScreen::kBands;
constexpr int32_t kBandMin = CSettingsScreen::kBandMin, kBandMax = CSettingsScreen::kBandMax;
constexpr int32_t kUserChoice = 5;  // "사용자 직접 설정": the user's own bands
const char16_t* const kBandLabels[kBands] = {u"60Hz", u"310Hz", u"1kHz", u"3.5kHz", u"10kHz"};

// Landscape geometry of the equaliser.
constexpr int32_t kBandX0 = 60, kBandPitch = 160, kBandW = 48;
constexpr int32_t kTrackY = 150, kTrackLength = 160, kPositionPitch = 6;
// The 25 positions take 150 of the track's 160 px, leaving 5 px at each end: 150 + (160 - 150) / 2
// = 155.
constexpr int32_t kTrackFirst = kTrackY + (kTrackLength - 25 * kPositionPitch) / 2;
constexpr int32_t kKnobW = 40, kKnobH = 12;

int32_t clamp_i(int64_t v, int32_t lo, int32_t hi) { return int32_t(std::clamp<int64_t>(v, lo, hi)); }

// The band of a plus, minus or track control; -1 for any other.
int band_of(int32_t id)
{
    if (id >= kCtlPlus0 && id < kCtlPlus0 + kBands)
        return id - kCtlPlus0;
    if (id >= kCtlMinus0 && id < kCtlMinus0 + kBands)
        return id - kCtlMinus0;
    if (id >= kCtlTrack0 && id < kCtlTrack0 + kBands)
        return id - kCtlTrack0;
    return -1;
}

// The wave driver's sound mode, with the five band values the user's own setting uses.
void hear(uint32_t mode, const std::array<int32_t, 5>& bands)
{
    uint32_t values[kBands];
    for (int i = 0; i < kBands; ++i)
        values[i] = uint32_t(bands[i]);
    audio_power_set(mode, values);
}

}  // namespace

SoundEffectPage::SoundEffectPage(SettingsView& view) : ChoicePage(view, kPageSoundEffect) { m_bands = stored_bands(); }

std::array<int32_t, 5> SoundEffectPage::stored_bands() const
{
    std::array<int32_t, 5> b{};
    // The cast to signed brings a negative band back (0xFFFFFFFD reads as -3), and the clamp keeps
    // a damaged word within the band range.
    for (int i = 0; i < kBands; ++i)
        b[i] = clamp_i(int32_t(m_view.settings().word(si::kWordEqualiserBands + i)), kBandMin, kBandMax);
    return b;
}

int32_t SoundEffectPage::open()
{
    m_eq_mode = false;
    const int32_t per_page = ChoicePage::open();
    // Drops band changes that were heard but not stored on an earlier visit.
    m_bands = stored_bands();
    return per_page;
}

void SoundEffectPage::layout()
{
    if (!m_eq_mode) {
        ChoicePage::layout();
        return;
    }
    for (int b = 0; b < kBands; ++b) {
        const int32_t x = kBandX0 + b * kBandPitch;
        m_view.add(kCtlPlus0 + b, land(x, 100, kBandW, 44), kBmpPlus, kBmpPlusPressed);
        // Bitmap 0 makes a control without a button: it can be hit and dragged, and draw paints
        // the track and knob.
        m_view.add(kCtlTrack0 + b, land(x, kTrackY, kBandW, kTrackLength), 0, 0);
        m_view.add(kCtlMinus0 + b, land(x, kTrackY + kTrackLength + 6, kBandW, 44), kBmpMinus, kBmpMinusPressed);
    }
    m_view.add_ok_cancel(kCtlOk, kBmpOk, kBmpOkPressed);
}

void SoundEffectPage::draw(Hdc dc)
{
    if (!m_eq_mode) {
        ChoicePage::draw(dc);
        return;
    }
    for (int b = 0; b < kBands; ++b) {
        const int32_t x = kBandX0 + b * kBandPitch;
        m_view.draw_text(dc, x, 66, kBandLabels[b], 22, kTextColour);
        m_view.draw_bitmap(dc, kBmpTrack, land(x + kBandW / 2 - 4, kTrackY, 8, kTrackLength));
        const int32_t pos = kBandMax - m_bands[b];  // 0 at the top (+12)
        // Centres the knob on its 6 px position: band 0 gives pos 12, so the top is 155 + 72 + 3 -
        // 6 = 224 and the middle 230, halfway down the track.
        m_view.draw_bitmap(
            dc, kBmpKnob,
            land(x + (kBandW - kKnobW) / 2, kTrackFirst + pos * kPositionPitch + 3 - kKnobH / 2, kKnobW, kKnobH));
    }
}

// The first confirmation of the user's own setting opens the equaliser.
Outcome SoundEffectPage::apply(Hdc dc)
{
    // Nothing is stored yet; with m_eq_mode set, the next OK goes on to ChoicePage::apply.
    if (!m_eq_mode && m_view.cursor == kUserChoice) {
        m_eq_mode = true;
        return Outcome::Relayout;
    }
    return ChoicePage::apply(dc);
}

// The user's own setting is stored and heard again even when it was the stored one.
void SoundEffectPage::store(int32_t choice, bool changed)
{
    if (!changed && choice != kUserChoice)
        return;
    si::UserSettings& us = m_view.settings();
    us.set_word(m_setting.word, uint32_t(choice));
    // The bands must be written before hear below, which reads them back through stored_bands. Any
    // other choice leaves the stored bands as they were.
    if (choice == kUserChoice)
        for (int b = 0; b < kBands; ++b)
            us.set_word(si::kWordEqualiserBands + b, uint32_t(m_bands[b]));
    hear(uint32_t(choice), stored_bands());
    m_view.popup(m_setting.popup, 0);
}

// What a tap let the user hear goes back to the stored mode.
Outcome SoundEffectPage::cancel(Hdc)
{
    hear(m_view.settings().word(si::kWordSoundEffect), stored_bands());
    return Outcome::Menu;
}

// Moving through the options does not preview them; a tap does.
Outcome SoundEffectPage::row_key(Hdc dc, int delta)
{
    // The cursor has to stay on the user's option while the equaliser is open, because preview
    // sends the cursor as the sound mode.
    return m_eq_mode ? Outcome::Painted : ChoicePage::row_key(dc, delta);
}

Outcome SoundEffectPage::tap_row(Hdc dc, int row)
{
    const Outcome tapped = ChoicePage::tap_row(dc, row);
    if (tapped == Outcome::Repaint)
        preview();
    return tapped;
}

Outcome SoundEffectPage::release(Hdc, int32_t id)
{
    // With repeated set, letting go of a held button adds no further step to those made by
    // repeat_step.
    if (id >= kCtlPlus0 && id < kCtlPlus0 + kBands && !m_view.repeated)
        step(id - kCtlPlus0, +1);
    else if (id >= kCtlMinus0 && id < kCtlMinus0 + kBands && !m_view.repeated)
        step(id - kCtlMinus0, -1);
    return Outcome::Repaint;
}

void SoundEffectPage::press(int32_t id, int32_t x, int32_t)
{
    if (id >= kCtlTrack0 && id < kCtlTrack0 + kBands)
        from_track(id - kCtlTrack0, x);
}

bool SoundEffectPage::drag(int32_t id, int32_t x, int32_t)
{
    if (id < kCtlTrack0 || id >= kCtlTrack0 + kBands)
        return false;
    from_track(id - kCtlTrack0, x);
    return true;
}

bool SoundEffectPage::repeat_step(int32_t pressed)
{
    if (pressed >= kCtlPlus0 && pressed < kCtlPlus0 + kBands)
        step(pressed - kCtlPlus0, +1);
    else if (pressed >= kCtlMinus0 && pressed < kCtlMinus0 + kBands)
        step(pressed - kCtlMinus0, -1);
    else
        return false;
    return true;
}

bool SoundEffectPage::earphone_removed()
{
    if (m_view.earphone_connected())
        return false;
    hear(m_view.settings().word(si::kWordSoundEffect), stored_bands());
    m_view.popup(kPopupSoundEffectEarphone, 0);
    return true;
}

Rect SoundEffectPage::band_rect(int32_t id)
{
    const int band = band_of(id);
    // Takes in the label, buttons and track with 20 px spare on each side: band 0 spans landscape
    // x 40 to 128, clear of band 1 at 220, and ends at y 400, above the OK row.
    return band < 0 ? Rect{} : land(kBandX0 + band * kBandPitch - 20, 60, kBandW + 40, 340);
}

void SoundEffectPage::preview() { hear(uint32_t(m_view.cursor), m_bands); }

void SoundEffectPage::step(int band, int delta)
{
    if (band < 0 || band >= kBands)
        return;
    const int32_t v = clamp_i(m_bands[band] + delta, kBandMin, kBandMax);
    // At a limit nothing changed, so the driver is not called again.
    if (v == m_bands[band])
        return;
    m_bands[band] = v;
    preview();
}

// Portrait x runs against the landscape y of the track: landscape y = 480 - x. Each of
// the 25 positions is 6 px wide, +12 at the top.
void SoundEffectPage::from_track(int band, int32_t x)
{
    const int32_t ly = kPanelWidth - 1 - x;
    // Portrait x 249 gives ly 230, then (230 - 155) / 6 = 12, which is band 0. The extra 1 is
    // taken off above the first position because integer division rounds towards zero; the clamp
    // holds points beyond either end at pos 0 or 24.
    const int32_t pos = clamp_i((ly - kTrackFirst) / kPositionPitch - (ly < kTrackFirst ? 1 : 0), 0, 24);
    const int32_t v = kBandMax - pos;
    if (v != m_bands[band]) {
        m_bands[band] = v;
        preview();
    }
}

}  // namespace ui::settings
