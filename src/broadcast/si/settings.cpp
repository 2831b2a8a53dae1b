/*
 * Holds the process's one settings block, zero-filled on first use, and gives it its defaults from
 * a short table of words.
 */
#include "broadcast/si/settings.h"

namespace si {

UserSettings& user_settings()
{
    static UserSettings s{};
    return s;
}

void settings_set_defaults()
{
    UserSettings& s = user_settings();
    // Words missing from the table are to be 0, so the clearing comes before the loop. Negative
    // equaliser bands are kept in two's complement: -3 as 0xFFFFFFFD.
    s = UserSettings{};
    static const struct {
        int word;
        uint32_t value;
    } kDefaults[] = {
        {kWordMenuRows, 13},
        {kWordIncomingCall, 1},
        {kWordIncomingCall + 1, 3},
        {kWordRatingLevel, 1},
        {kWordRatingLevel + 1, 4},
        {kWordAutoReserve, 1},
        {kWordAutoReserve + 1, 2},
        {kWordMailIconOff, 1},
        {kWordMailIconOff + 1, 2},
        {kWordSoundEffect + 1, 6},
        {kWordBackgroundAuto + 1, 2},
        {kWordPictureEnhance + 1, 3},
        {kWordEqualiserBands + 1, static_cast<uint32_t>(-1)},
        {kWordEqualiserBands + 3, static_cast<uint32_t>(-3)},
    };
    for (const auto& d : kDefaults)
        s.set_word(d.word, d.value);
}

}  // namespace si
