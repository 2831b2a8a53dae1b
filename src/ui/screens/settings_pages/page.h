// What the settings screen's pages share, and the page each one is.
//
// The screen keeps one view (SettingsView): the rows and texts shown, the cursor and the
// visible page of rows, the controls with their buttons and pictures, and the ways out
// (the lent pieces, the popups, the messages). Each setting page is a small class of its
// own (Page) that fills the view when it is opened, adds its controls, draws
// what is its own, and applies its setting through one operation (apply); the menu is a
// page too, the one that opens the others. The screen routes input and painting to the
// page shown and acts on the outcome the page answers (repaint, back to the menu, with
// or without saving the settings file).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "broadcast/si/settings.h"
#include "broadcast/si/store_query.h"
#include "platform/gdi/gdi.h"
#include "ui/screens/settings_screen.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/number_field.h"
#include "ui/toolkit/utils.h"

namespace ui::settings {

using plat::gdi::Hdc;
using plat::gdi::Rect;

inline constexpr uint32_t kTextColour = 0x333333;
inline constexpr int32_t kTitleBarHeight = 56;  // landscape
inline constexpr int32_t kTextHeight = 26;

// Landscape geometry shared by the pages.
inline constexpr int32_t kMenuRowX = 40, kMenuRowY = 70, kMenuRowPitch = 64, kMenuRowW = 680, kMenuRowH = 56;
inline constexpr int32_t kDescY = 76, kDescPitch = 50;

// A rectangle given in landscape coordinates, as the panel holds it.
inline Rect land(int32_t x, int32_t y, int32_t w, int32_t h) { return ui_rotated_rect(x, y, x + w, y + h); }
inline Rect ok_rect() { return land(500, 410, 140, 56); }
inline Rect cancel_rect() { return land(650, 410, 140, 56); }

// The view the pages fill and draw on, and what they reach outside the screen.
struct SettingsView {
    // A control of the current view: its place, and the button that draws it (rows and
    // equaliser tracks have none).
    struct Control {
        int32_t id = 0;
        Rect rect;  // portrait
        CImageButton* button = nullptr;
        bool enabled = true;
    };

    SettingsView(plat::win::Hwnd owner, plat::res::Module resources, SettingsPieces pieces);
    ~SettingsView();
    SettingsView(const SettingsView&) = delete;
    SettingsView& operator=(const SettingsView&) = delete;

    // The user settings record the pages show and change.
    si::UserSettings& settings() const { return si::user_settings(); }
    // The lent channel lists and media, or the toolkit's stand-ins.
    ChannelLists& lists() const { return pieces.lists ? *pieces.lists : no_channel_lists(); }
    MediaView& media() const { return pieces.media ? *pieces.media : no_media_view(); }
    // The viewing screen's record: the lent one, else the screens' own.
    ViewState& view_record() const { return pieces.view ? *pieces.view : view_state(); }
    // Nonzero while an earphone is connected.
    bool earphone_connected() const { return view_record().earphone.load() != 0; }
    // Draws the lent status strip (paint state 1) with the title, and its screen button
    // when extra_button is set; false without a strip.
    bool draw_status_strip(Hdc dc, const std::u16string& text, bool extra_button);

    int32_t row_count() const { return int32_t(rows.size()); }
    // Paging state of the visible rows: 0 every row fits, 1 last page, 2 first page, 3 a
    // middle page.
    void set_paging(int32_t per_page);

    // Controls: added in layout order; the first enabled one under a point is hit.
    void add(int32_t id, Rect r, uint32_t bitmap, uint32_t pressed, bool enabled = true);
    void add_page_buttons();
    void add_ok_cancel(int32_t ok_id, uint32_t ok_bitmap, uint32_t ok_pressed);
    const Control* hit(int32_t x, int32_t y) const;
    const Control* find(int32_t id) const;

    CBitmapImage* image(uint32_t id);
    CImageButton* button(int32_t id, uint32_t normal, uint32_t pressed, uint32_t disabled);
    void draw_text(Hdc dc, int32_t lx, int32_t ly, const std::u16string& text, int32_t height, uint32_t colour);
    void draw_bitmap(Hdc dc, uint32_t id, const Rect& portrait);
    void draw_control(Hdc dc, const Control& c, bool pressed);

    // A popup's answer (0 confirmed); the messages to the main window and the owner.
    int popup(uint32_t type, uint32_t param);
    void post_main(uint32_t code, uint32_t lparam);
    void send_main(uint32_t code, uint32_t lparam);
    void post_owner(uint32_t msg, uint32_t code, uint32_t lparam);

    plat::win::Hwnd owner;
    plat::res::Module resources;
    SettingsPieces pieces;
    Hdc dc = 0;  // the back buffer
    plat::gdi::Hbrush white = 0;

    // Rows of the current view.
    int32_t cursor = 0, previous = 0, first = 0, paging = 0;
    int32_t pressed = kCtlNone, released = kCtlNone;
    bool repeated = false;
    std::u16string title;
    std::vector<std::u16string> rows;         // label text per row
    std::vector<std::u16string> row_numbers;  // number text per row (menu, favourites)
    std::vector<std::u16string> description;
    std::vector<Control> controls;
    // Paints the whole screen (the screen's paint).
    std::function<void(Hdc, int32_t)> paint;

private:
    std::vector<std::pair<uint32_t, std::unique_ptr<CBitmapImage>>> m_images;
    std::vector<std::pair<int32_t, std::unique_ptr<CImageButton>>> m_buttons;
};

// What the screen does after a page acted.
enum class Outcome {
    Repaint,   // the page changed: paint it
    Painted,   // the page painted what changed itself, or nothing changed
    Relayout,  // its controls changed: lay them out again and paint
    Rebuild,   // another page is to be shown (view and page number set): build and paint it
    Menu,      // back to the menu
    SaveMenu,  // save the settings file, then back to the menu
};

class Page {
public:
    explicit Page(SettingsView& view) : m_view(view) {}
    virtual ~Page() = default;
    Page(const Page&) = delete;
    Page& operator=(const Page&) = delete;

    // Its page number (the menu is 0).
    virtual int32_t number() const = 0;
    // Fills the view's title, texts and rows and sets its cursor and rows in view; the
    // number of rows one visible page holds.
    virtual int32_t open() = 0;
    // Adds its controls to the view (the close button is there already).
    virtual void layout() = 0;
    // Draws what is its own (the view's buttons are drawn already).
    virtual void draw(Hdc dc) = 0;
    // The one apply operation: OK, or Set on the sleep timer.
    virtual Outcome apply(Hdc dc) = 0;
    // The action key: by default as OK.
    virtual Outcome action_key(Hdc dc) { return apply(dc); }
    // Cancel: by default back to the menu without applying.
    virtual Outcome cancel(Hdc) { return Outcome::Menu; }
    // The row keys (delta -1 the previous row, +1 the next): by default the cursor moves
    // with wrap-around.
    virtual Outcome row_key(Hdc dc, int delta);
    // The up and down keys (delta -1 up, +1 down): 0 leaves them to the volume panel.
    virtual int32_t up_down_key(Hdc, int) { return 0; }
    // A tapped row: by default it becomes the cursor.
    virtual Outcome tap_row(Hdc dc, int row);
    // A released control of its own (digits, bands, previous and next, ...).
    virtual Outcome release(Hdc, int32_t) { return Outcome::Repaint; }
    // A pen down on no control: true when the page changed.
    virtual bool pen_down_outside(int32_t, int32_t) { return false; }
    // A control pressed, and dragged: true when the page changed.
    virtual void press(int32_t, int32_t, int32_t) {}
    virtual bool drag(int32_t, int32_t, int32_t) { return false; }

protected:
    // Draws the page's description lines.
    void draw_description(Hdc dc);
    SettingsView& m_view;
};

// A row-state word read from the settings file: a row outside the view reads as 0.
int32_t stored_row(const si::UserSettings& us, int word, int32_t rows);

// The menu: one row per setting; opening a row shows its page.
class MenuPage final : public Page {
public:
    using Page::Page;
    int32_t number() const override { return kSettingsMenu; }
    int32_t open() override;
    void layout() override;
    void draw(Hdc dc) override;
    Outcome apply(Hdc) override { return Outcome::Painted; }
    Outcome action_key(Hdc dc) override { return open_row(dc, m_view.cursor); }
    Outcome row_key(Hdc dc, int delta) override;
    Outcome tap_row(Hdc dc, int row) override;

private:
    Outcome open_row(Hdc dc, int row);
};

// An option setting: its choice word's group, its texts and its notice.
struct ChoiceSetting {
    int32_t page;
    int word;  // the choice; +1 the option count; +2, +3 the row-state words
    uint32_t default_choice;
    const char16_t* title;
    std::vector<const char16_t*> description;
    std::vector<const char16_t*> options;
    uint32_t popup;
};
const ChoiceSetting& choice_setting(int32_t page);

// A page of options in radio rows, OK and Cancel; OK stores the cursor's option. The
// plain ones (incoming call, reservation recording, background auto change) store the
// word and show the notice when it changed.
class ChoicePage : public Page {
public:
    ChoicePage(SettingsView& view, int32_t page) : Page(view), m_setting(choice_setting(page)) {}
    int32_t number() const override { return m_setting.page; }
    int32_t open() override;
    void layout() override;
    void draw(Hdc dc) override;
    Outcome apply(Hdc dc) override;

protected:
    // Whether a choice differs from the stored one: compared with the word as stored, so
    // that a damaged word is replaced by the choice.
    virtual bool differs(int32_t choice) const;
    // Stores a choice.
    virtual void store(int32_t choice, bool changed);
    const ChoiceSetting& m_setting;
};

// The viewing-rating level: applied on the page, which stays; either way the owner checks
// the service shown again.
class RatingPage final : public ChoicePage {
public:
    explicit RatingPage(SettingsView& view) : ChoicePage(view, kPageRating) {}
    Outcome apply(Hdc dc) override;
    Outcome cancel(Hdc dc) override;
};

// The mail notification icon: the new-mail registry flag follows it.
class MailIconPage final : public ChoicePage {
public:
    explicit MailIconPage(SettingsView& view) : ChoicePage(view, kPageMailIcon) {}

protected:
    void store(int32_t choice, bool changed) override;
};

// Picture enhancement: the display's picture mode follows it.
class PicturePage final : public ChoicePage {
public:
    explicit PicturePage(SettingsView& view) : ChoicePage(view, kPagePicture) {}

protected:
    void store(int32_t choice, bool changed) override;
};

// The TV sound effect: a tapped option is heard at once; the user's own setting opens the
// five-band equaliser.
class SoundEffectPage final : public ChoicePage {
public:
    explicit SoundEffectPage(SettingsView& view);
    int32_t open() override;
    void layout() override;
    void draw(Hdc dc) override;
    Outcome apply(Hdc dc) override;
    Outcome cancel(Hdc dc) override;
    Outcome row_key(Hdc dc, int delta) override;
    Outcome tap_row(Hdc dc, int row) override;
    Outcome release(Hdc dc, int32_t id) override;
    void press(int32_t id, int32_t x, int32_t y) override;
    bool drag(int32_t id, int32_t x, int32_t y) override;

    bool equalizer_mode() const { return m_eq_mode; }
    const std::array<int32_t, 5>& bands() const { return m_bands; }
    // One auto-repeat step of a held plus or minus button; false when none is held.
    bool repeat_step(int32_t pressed);
    // The earphone went: the stored mode is heard again; true when the page is to close.
    bool earphone_removed();
    // Portrait rectangle of the band of a plus, minus or track control (empty for others).
    static Rect band_rect(int32_t id);

protected:
    void store(int32_t choice, bool changed) override;

private:
    std::array<int32_t, 5> stored_bands() const;
    void preview();
    void step(int band, int delta);
    void from_track(int band, int32_t x);
    std::array<int32_t, 5> m_bands{};
    bool m_eq_mode = false;
};

// The audio-broadcast background: the pictures of the storage folder, previewed.
class BackgroundPage final : public ChoicePage {
public:
    explicit BackgroundPage(SettingsView& view) : ChoicePage(view, kPageBackground) {}
    int32_t open() override;
    void layout() override;
    void draw(Hdc dc) override;
    Outcome cancel(Hdc dc) override;
    Outcome row_key(Hdc dc, int delta) override;
    int32_t up_down_key(Hdc dc, int delta) override;
    Outcome release(Hdc dc, int32_t id) override;

    // Builds the list; its number of entries.
    int load_list();
    // Loads and draws the preview of the shown entry; 1 shown, 0 not.
    int load_preview(Hdc dc);
    void step(Hdc dc, int delta);
    const std::vector<std::string>& names() const { return m_names; }
    int32_t shown() const { return m_shown; }

protected:
    bool differs(int32_t choice) const override { return choice != m_stored; }
    void store(int32_t choice, bool changed) override;

private:
    void set_user_picture(const std::vector<uint8_t>& jpeg);
    std::vector<std::string> m_names;  // CP949; entry 0 "Default Image"
    int32_t m_shown = 0;
    int32_t m_stored = 0;
    std::vector<uint16_t> m_preview;  // 240 x 320, 5-5-5, rows top-down as decoded
    bool m_preview_valid = false;
};

// The favourite channels: a check box on every listed channel.
class FavouritesPage final : public Page {
public:
    using Page::Page;
    int32_t number() const override { return kPageFavourites; }
    int32_t open() override;
    void layout() override;
    void draw(Hdc dc) override;
    Outcome apply(Hdc dc) override;
    Outcome row_key(Hdc, int) override { return Outcome::Painted; }
    Outcome tap_row(Hdc dc, int row) override;

    bool checked(int row) const { return row >= 0 && row < int(m_checked.size()) && m_checked[row]; }

private:
    std::vector<si::NumberRow> m_channels;
    std::vector<bool> m_checked;
    bool m_changed = false;
};

// The sleep timer: hours and minutes typed on the digit keys.
class SleepTimerPage final : public Page {
public:
    explicit SleepTimerPage(SettingsView& view);
    ~SleepTimerPage() override;
    int32_t number() const override { return kPageSleepTimer; }
    int32_t open() override;
    void layout() override;
    void draw(Hdc dc) override;
    Outcome apply(Hdc dc) override;
    Outcome action_key(Hdc) override { return Outcome::SaveMenu; }
    Outcome cancel(Hdc dc) override;
    Outcome row_key(Hdc, int) override { return Outcome::Painted; }
    int32_t up_down_key(Hdc dc, int delta) override;
    Outcome release(Hdc dc, int32_t id) override;
    bool pen_down_outside(int32_t x, int32_t y) override;

    int32_t hours() const { return m_hours.get_value(); }
    int32_t minutes() const { return m_minutes.get_value(); }
    int focus() const { return m_focus; }

private:
    void digit(int d);
    void erase();
    void set_focus(int focus);
    CNumberField m_hours, m_minutes;
    int m_focus = 0;
};

// The programme guide received again, with its progress bar.
class GuideRefreshPage final : public Page {
public:
    using Page::Page;
    int32_t number() const override { return kPageGuideRefresh; }
    int32_t open() override;
    void layout() override;
    void draw(Hdc dc) override;
    Outcome apply(Hdc) override { return Outcome::Painted; }
    Outcome action_key(Hdc dc) override { return cancel(dc); }
    Outcome cancel(Hdc dc) override;
    Outcome row_key(Hdc, int) override { return Outcome::Painted; }

    enum class Progress { Going, Finished, Failed };
    Progress progress(Hdc dc, uint32_t phase, uint32_t count);
    const std::u16string& status() const { return m_status; }
    static Rect bar_rect();

private:
    void draw_bar(Hdc dc, int percent);
    std::u16string m_status;
    int32_t m_percent = 0;
};

}  // namespace ui::settings
