// The settings screen ("환경설정"): the full-screen overlay that the overlay window shows
// in its state 4. Two views: the settings menu (view 13), one row per setting, and the
// page of the row that was opened (view 55). Each page edits words of the shared user
// settings, applies the change to the system where it has an effect outside the record,
// announces it with a notice popup, and saves the settings file when the page is left
// with OK or Set. The screen also hosts the programme-guide re-reception with its
// progress bar.
//
// The screen draws into the overlay window's 480 x 800 back buffer; texts are drawn
// rotated by 270 degrees, so that the user reads them in the landscape picture. Layout
// numbers below are landscape (X to the right, Y down, 800 x 480) unless named portrait.
//
// The pages call the reception engine (the settings record and its file, the guide file,
// the channel store, the scan's progress, the recorder, the inbox) and the phone (the wave
// driver, the backlight, the registry, the volume, the JPEG decoder) directly. What the
// screens around it own is lent to it (SettingsPieces): the popups, the viewing screen's
// record (its sleep timer, earphone flag and audio-broadcast background pictures), the
// overlay's status strip, the channel lists and the media. Messages go to the owner and
// main windows directly.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/si/scan_progress.h"
#include "broadcast/si/settings.h"
#include "platform/gdi/gdi.h"
#include "platform/kernel/clock.h"
#include "platform/res/resources.h"
#include "platform/win/win.h"
#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/popups.h"
#include "ui/toolkit/overlay_screen.h"
#include "ui/toolkit/panel.h"
#include "ui/screens/view_state.h"

namespace ui {

// Page numbers: the overlay window's sub-states of state 4 (0 is the menu).
enum SettingsPage : int32_t {
    kSettingsMenu = 0,
    kPageIncomingCall = 1,
    kPageRating = 3,
    kPageFavourites = 4,
    kPageAutoReserve = 5,
    kPageSleepTimer = 6,
    kPageMailIcon = 7,
    kPagePicture = 8,
    kPageSoundEffect = 9,
    kPageBackground = 10,
    kPageBackgroundAuto = 11,
    kPageGuideRefresh = 12,
};

// Control ids (what settings_get_pressed / settings_get_released report).
enum SettingsControl : int32_t {
    kCtlNone = 0,
    kCtlPrevious = 1,
    kCtlNext = 2,
    kCtlPageUp = 5,
    kCtlPageDown = 6,
    kCtlOk = 7,
    kCtlSet = 8,
    kCtlCancel = 9,
    kCtlClose = 10,
    kCtlDeleteDigit = 13,
    kCtlDigit0 = 14,  // 14..23 the digits 0..9
    kCtlPlus0 = 24,   // 24..28 band plus
    kCtlMinus0 = 29,  // 29..33 band minus
    kCtlTrack0 = 34,  // 34..38 band tracks
    kCtlRow0 = 39,    // 39 + row on the visible page
};

// Keys as the screen receives them.
inline constexpr uint32_t kSettingsKeyNextRow = 37;
inline constexpr uint32_t kSettingsKeyUp = 38;
inline constexpr uint32_t kSettingsKeyPrevRow = 39;
inline constexpr uint32_t kSettingsKeyDown = 40;
inline constexpr uint32_t kSettingsKeyAction = 134;

// Popup types the screen shows.
inline constexpr uint32_t kPopupRefreshAllInfo = 0x7000;
inline constexpr uint32_t kPopupEpgStatus = 0x7001;
inline constexpr uint32_t kPopupRecordStopOnChange = 0xB000;
inline constexpr uint32_t kPopupCallSettingChanged = 0xC002;
inline constexpr uint32_t kPopupRatingSettingChanged = 0xC003;
inline constexpr uint32_t kPopupFavouriteSettingChanged = 0xC004;
inline constexpr uint32_t kPopupFavouriteLimit = 0xC005;
inline constexpr uint32_t kPopupAutoReserveChanged = 0xC006;
inline constexpr uint32_t kPopupSleepTimer = 0xC007;
inline constexpr uint32_t kPopupMailAlertChanged = 0xC008;
inline constexpr uint32_t kPopupSoundEffectChanged = 0xC009;
inline constexpr uint32_t kPopupSoundEffectEarphone = 0xC00A;
inline constexpr uint32_t kPopupAudioBgChanged = 0xC00B;
inline constexpr uint32_t kPopupAudioBgAutoChanged = 0xC00C;
inline constexpr uint32_t kPopupPictureEnhanceChanged = 0xC00D;
inline constexpr uint32_t kPopupSleepLimit = 0xC010;

// Bitmaps of the screen in the resource library.
enum SettingsBitmap : uint32_t {
    kBmpClose = 3400,
    kBmpClosePressed = 3401,
    kBmpCloseDisabled = 3402,
    kBmpPageUp = 3403,
    kBmpPageUpPressed = 3404,
    kBmpPageDown = 3405,
    kBmpPageDownPressed = 3406,
    kBmpOk = 3407,
    kBmpOkPressed = 3408,
    kBmpSet = 3409,
    kBmpSetPressed = 3410,
    kBmpCancel = 3411,
    kBmpCancelPressed = 3412,
    kBmpPrevious = 3413,
    kBmpPreviousPressed = 3414,
    kBmpNext = 3415,
    kBmpNextPressed = 3416,
    kBmpDigit = 3417,
    kBmpDigitPressed = 3418,
    kBmpDeleteDigit = 3419,
    kBmpDeleteDigitPressed = 3420,
    kBmpPlus = 3421,
    kBmpPlusPressed = 3422,
    kBmpMinus = 3423,
    kBmpMinusPressed = 3424,
    kBmpTrack = 3425,
    kBmpKnob = 3426,
    kBmpCheckOff = 3427,
    kBmpCheckOn = 3428,
    kBmpRadioOff = 3429,
    kBmpRadioOn = 3430,
    kBmpProgressFrame = 3431,
    kBmpProgressBar = 3432,
    kBmpRowCursor = 3433,
    kBmpNumberField = 3434,  // focused
    kBmpNumberFieldNormal = 3435,
};

// What the screens around it lend the settings screen; each outlives the screen. Without
// popups none is shown (a question answers -1); without a viewing screen's record the
// screens' own one is read; without a strip the screen draws its own title bar; without
// channel lists or media the toolkit's stand-ins take the calls.
struct SettingsPieces {
    Popups* popups = nullptr;
    ViewState* view = nullptr;
    CStatusStrip* strip = nullptr;
    ChannelLists* lists = nullptr;
    MediaView* media = nullptr;
};

// The settings page shown now (shared with the overlay window).
int32_t& settings_current_page();

class CSettingsScreen;
// The settings screen for the overlay window's factory: it draws its title on the
// overlay's status strip, shows its popups through the toolkit's, reads the viewing
// screen's record and is lent the channel lists and the media the overlay is lent.
std::unique_ptr<CSettingsScreen> settings_screen_create(plat::res::Module resources, plat::win::Hwnd overlay_window,
                                                        const OverlayPieces& pieces = {});

// The folder the background pictures are listed from.
inline constexpr char16_t kSettingsStorageFolder[] = u"\\Vexa Store\\QV";
// A file read whole for a preview is refused above this size (no preview).
inline constexpr uint32_t kBackgroundFileLimit = 8u << 20;

namespace settings {
struct SettingsView;
class Page;
class SoundEffectPage;
class BackgroundPage;
class FavouritesPage;
class SleepTimerPage;
class GuideRefreshPage;
enum class Outcome;
}  // namespace settings

// The screen: the view its pages share, one page object per setting and the menu that
// opens them (ui/screens/settings_pages). It routes input and painting to the page
// shown and acts on what the page answers.
class CSettingsScreen : public CHostedSettings, public CScreenBase {
public:
    static constexpr int kMenuRows = 11;
    static constexpr int kRowsPerMenuPage = 6;
    static constexpr int kRowsPerFavouritePage = 5;
    static constexpr int kMaxFavourites = 20;
    static constexpr int kBands = 5;
    static constexpr int kBandMin = -12, kBandMax = 12;
    static constexpr uint32_t kBackground = 0xFFFFFF;

    // settings_init: loads the bitmaps and builds the controls (480 x 800).
    CSettingsScreen(plat::win::Hwnd owner, plat::res::Module resources, SettingsPieces pieces = {});
    ~CSettingsScreen() override;  // settings_free
    CSettingsScreen(const CSettingsScreen&) = delete;
    CSettingsScreen& operator=(const CSettingsScreen&) = delete;

    void set_dc(plat::gdi::Hdc dc) override;
    // Builds the rows, texts and controls of the current view (menu, or the open page).
    void build_page() override;
    int32_t current_page() const override { return settings_current_page(); }
    void set_page(int32_t page) override { settings_current_page() = page; }
    // Lays out and draws the title, close button and view into the back buffer; with
    // copy set also copies the result to the window.
    void paint(plat::gdi::Hdc dc, int32_t copy) override;
    void draw_page(plat::gdi::Hdc dc);
    int32_t key_down(plat::gdi::Hdc dc, uint32_t key) override;
    // Remote volume keys: a long press steps at once, a key-up steps unless it ended one.
    int32_t remote_key(plat::gdi::Hdc dc, uint32_t message, uint32_t key) override;
    int32_t pen_down(plat::gdi::Hdc dc, int32_t x, int32_t y) override;  // portrait
    int32_t pen_move(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    // 0: close the settings overlay, 1: stay.
    int32_t pen_up(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    void cancel_mode(plat::gdi::Hdc dc) override;
    // Direction 1 previous, 2 next background; 1 when taken.
    int32_t on_flick(plat::gdi::Hdc dc, int32_t direction) override;
    // One auto-repeat step of the held band plus or minus button.
    void draw_equalizer() override;
    int32_t get_pressed() const override;
    int32_t get_released() const override;
    void set_repeat(int32_t on) override;
    // Portrait rectangle of the pressed control's band.
    plat::gdi::Rect band_rect() const override;
    plat::gdi::Rect get_band_rect() const { return band_rect(); }
    // DMBEVT_SI_PROGRESS while the re-reception page is open; 1 when it finished.
    int32_t on_epg_update(plat::gdi::Hdc dc, uint32_t code, intptr_t lparam) override;
    void on_earjack_removed() override;
    // Builds the background list; its number of entries.
    int load_backgrounds();
    // Loads and draws the preview of the shown background; 1 shown, 0 not.
    int load_background(plat::gdi::Hdc dc);

    // What the screen shows now (the overlay window and tests read these).
    int32_t page() const;  // 0 on the menu
    int32_t cursor() const;
    int32_t first_row() const;
    int32_t row_count() const;
    int32_t paging() const;
    const std::u16string& title() const;
    const std::vector<std::u16string>& row_texts() const;
    const std::vector<std::u16string>& description() const;
    bool equalizer_mode() const;
    const std::array<int32_t, 5>& bands() const;
    bool row_checked(int row) const;
    int32_t sleep_hours() const;
    int32_t sleep_minutes() const;
    int sleep_focus() const;  // 0 hours, 1 minutes
    const std::vector<std::string>& backgrounds() const;
    int32_t background_shown() const;
    const std::u16string& status_text() const;
    // Portrait rectangle of a control (empty when it is not on the view).
    plat::gdi::Rect control_rect(int32_t id) const;
    // Portrait rectangles of the preview and the progress bar.
    static plat::gdi::Rect preview_rect();
    static plat::gdi::Rect progress_rect();

private:
    settings::Page* shown() const;
    void layout_controls();
    void repaint();
    void back_to_menu();
    void act(plat::gdi::Hdc dc, settings::Outcome outcome);
    void page_rows(int delta);
    void release_action(plat::gdi::Hdc dc, int32_t id, int* result);
    int close_pressed();

    std::unique_ptr<settings::SettingsView> m_view;
    std::vector<std::unique_ptr<settings::Page>> m_pages;
    settings::SoundEffectPage* m_sound = nullptr;
    settings::BackgroundPage* m_background = nullptr;
    settings::FavouritesPage* m_favourites = nullptr;
    settings::SleepTimerPage* m_sleep = nullptr;
    settings::GuideRefreshPage* m_refresh = nullptr;
};

}  // namespace ui
