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
    s = UserSettings{};
    static const struct {
        int word;
        uint32_t value;
    } kDefaults[] = {
        {3, 13},
        {10, 1},
        {11, 3},
        {18, 1},
        {19, 4},
        {42, 1},
        {43, 2},
        {46, 1},
        {47, 2},
        {51, 6},
        {59, 2},
        {63, 3},
        {68, static_cast<uint32_t>(-1)},
        {70, static_cast<uint32_t>(-3)},
    };
    for (const auto& d : kDefaults)
        s.set_word(d.word, d.value);
}

}  // namespace si
