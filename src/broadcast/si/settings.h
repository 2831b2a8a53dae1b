// The user's settings: 82 little-endian 32-bit words saved in "EPGSetting.dat",
// indexed by setting item. The favourites live inside them: channel numbers at
// bytes 104-143, list codes at bytes 144-163, their count in word 41.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace si {

inline constexpr int kSettingWords = 82;
inline constexpr int kMaxFavourites = 20;
inline constexpr int kWordFavouriteCount = 41;
inline constexpr int kWordServicesAtReconcile = 23;
inline constexpr int kWordMailIconOff = 46;

// The words the settings pages edit. An option setting owns four words from its choice:
// the choice, its number of options, and two row-state words its page opens with.
inline constexpr int kWordLastPage = 2;       // page number of the setting last opened
inline constexpr int kWordMenuRows = 3;       // number of menu rows
inline constexpr int kWordIncomingCall = 10;  // 0 keep the broadcast, 1 end it, 2 end 3 minutes in
inline constexpr int kWordRatingLevel = 18;   // 0 all programmes .. 3 children's programmes only
inline constexpr int kWordFavouriteRow = 22, kWordFavouritePrevious = 24, kWordFavouriteFirst = 25;
inline constexpr int kWordAutoReserve = 42;     // 0 on, 1 off
inline constexpr int kWordSoundEffect = 50;     // 0 off .. 4 sports, 5 the user's equaliser
inline constexpr int kWordBackground = 54;      // 0 the built-in picture, n the n-th file
inline constexpr int kWordBackgroundAuto = 58;  // 0 on, 1 off
inline constexpr int kWordPictureEnhance = 62;  // 0 normal, 1 soft, 2 clear: the display's picture mode
inline constexpr int kWordEqualiserBands = 67;  // 67-71: the user's five bands, -12..+12
inline constexpr int kEqualiserBands = 5;
// The chosen background's file name: CP949, NUL-terminated, in the 40 bytes from 288
// (words 72-81); all zero for the built-in picture.
inline constexpr int kBackgroundNameOffset = 288;
inline constexpr int kBackgroundNameBytes = 40;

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
    // The background's name, up to the field's end. A field with no end holds no name
    // this program wrote (those are at most 39 bytes): it names no picture, as for the
    // built-in one, rather than a file cut short.
    std::string background_name() const
    {
        const uint8_t* p = bytes + kBackgroundNameOffset;
        size_t n = 0;
        while (n < size_t(kBackgroundNameBytes) && p[n] != 0)
            ++n;
        return n < size_t(kBackgroundNameBytes) ? std::string(reinterpret_cast<const char*>(p), n) : std::string();
    }
    // A name of 40 bytes or more cannot be kept: the field is then cleared, as for the
    // built-in picture.
    void set_background_name(const std::string& name)
    {
        uint8_t* p = bytes + kBackgroundNameOffset;
        std::memset(p, 0, kBackgroundNameBytes);
        if (name.size() < size_t(kBackgroundNameBytes))
            std::memcpy(p, name.data(), name.size());
    }
};
static_assert(sizeof(UserSettings) == 328);

UserSettings& user_settings();
// The display's picture mode the user chose (word 62).
inline uint32_t picture_enhance() { return user_settings().word(kWordPictureEnhance); }
// The defaults of every word; also sets the version byte of the state files.
void settings_set_defaults();

}  // namespace si
