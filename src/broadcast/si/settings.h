// The user's settings: 82 little-endian 32-bit words saved in "EPGSetting.dat",
// indexed by setting item. The favourites live inside them: channel numbers at
// bytes 104-143, list codes at bytes 144-163, their count in word 41.
#pragma once

#include <cstdint>
#include <cstring>

namespace si {

inline constexpr int kSettingWords = 82;
inline constexpr int kMaxFavourites = 20;
inline constexpr int kWordFavouriteCount = 41;
inline constexpr int kWordServicesAtReconcile = 23;
inline constexpr int kWordMailIconOff = 46;

struct UserSettings {
    uint8_t bytes[kSettingWords * 4];

    uint32_t word(int i) const
    {
        uint32_t v;
        std::memcpy(&v, bytes + 4 * i, 4);
        return v;
    }
    void set_word(int i, uint32_t v) { std::memcpy(bytes + 4 * i, &v, 4); }
    uint16_t fav_channel(int i) const
    {
        uint16_t v;
        std::memcpy(&v, bytes + 104 + 2 * i, 2);
        return v;
    }
    void set_fav_channel(int i, uint16_t v) { std::memcpy(bytes + 104 + 2 * i, &v, 2); }
    uint8_t fav_code(int i) const { return bytes[144 + i]; }
    void set_fav_code(int i, uint8_t v) { bytes[144 + i] = v; }
};
static_assert(sizeof(UserSettings) == 328);

UserSettings& user_settings();
// The defaults of every word; also sets the version byte of the state files.
void settings_set_defaults();

}  // namespace si
