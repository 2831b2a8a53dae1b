// The storage box: the full-screen screen of the overlay window that lists the stored
// recordings and pictures page by page with a preview of the current entry, filters
// them by tab, selects and deletes them, shows a picture full screen and makes it the
// audio background, previews a recording and plays it (the playback view), and reads
// the message inbox (the mail view).
//
// Views (ui_shared().current_view): 11 list, 52 selection for deletion, 53 recording
// preview, 54 picture, 12 mail, 101 playback.
//
// Coordinates: controls are laid out in the landscape picture (800 x 480) and placed on
// the portrait panel with ui_rotated_rect; the fixed rectangles (preview, mail picture)
// are portrait ones.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/display/ddraw.h"
#include "ui/screens/inbox_view.h"
#include "ui/screens/storage_contents.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/overlay_screen.h"

namespace ui {

// Control ids (pressed and released ids).
enum StorageControl : int32_t {
    kStoreCtlContentsHeader = 1,
    kStoreCtlMailHeader = 2,
    kStoreCtlClose = 3,
    kStoreCtlBackground = 4,
    kStoreCtlDelete = 5,
    kStoreCtlSelectAll = 6,
    kStoreCtlOk = 7,
    kStoreCtlTab0 = 8,  // 8 - 11
    kStoreCtlPageUp = 14,
    kStoreCtlPageDown = 15,
    kStoreCtlPlayPreview = 16,
    kStoreCtlPicture = 17,
    kStoreCtlPlay = 18,
    kStoreCtlPause = 19,
    kStoreCtlRewind = 21,
    kStoreCtlForward = 22,
    kStoreCtlBar = 23,
    kStoreCtlPlaybackClose = 24,
    kStoreCtlAspect = 25,
    kStoreCtlVolume = 26,
    kStoreCtlRow0 = 27,    // 27 - 31
    kStoreCtlCheck0 = 33,  // 33 - 37
};

constexpr int32_t kStoreRowsPerPage = 5;
constexpr int32_t kStoreRowPitch = 68;
// Where the preview and the mail picture appear (portrait panel).
inline constexpr plat::ddraw::Rect kStorePreviewRect{256, 16, 464, 288};
inline constexpr plat::ddraw::Rect kStoreMailPictureRect{16, 320, 400, 736};

class CStorageBox : public CHostedStorageBox {
public:
    // The overlay's pieces (its owner's status strip, its volume bar, the popups and the
    // media it lends) outlive the box. The box reads the engine's inbox, the viewing
    // screen's pictures and slide timer, and the video window itself.
    CStorageBox(plat::res::Module module, plat::win::Hwnd owner, const OverlayPieces& pieces = {});
    ~CStorageBox() override;

    void set_dc(plat::gdi::Hdc back_buffer) override { m_dc = back_buffer; }
    void paint(plat::gdi::Hdc dc, int32_t copy) override;
    int32_t key_down(plat::gdi::Hdc dc, uint32_t vk) override;
    int32_t remote_key(plat::gdi::Hdc dc, uint32_t message, uint32_t key) override;
    int32_t pen_down(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    int32_t pen_up(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    int32_t on_flick(plat::gdi::Hdc dc, int32_t direction) override;
    void cancel_mode(plat::gdi::Hdc dc) override;
    void on_timer(plat::gdi::Hdc dc, uintptr_t timer_id) override;
    int32_t get_state() const override { return m_released; }
    int32_t get_pressed() const override { return m_pressed; }
    void reload() override;
    void load_selected(plat::gdi::Hdc dc) override;
    void on_repeat(plat::gdi::Hdc dc) override;

    // The list.
    int32_t current() const { return m_current; }
    int32_t first_of_page() const { return m_first; }
    int32_t tab() const { return m_tab; }
    // The display name of an entry (its name without the last four characters).
    static std::string display_name(const CStoreItem& item);
    // Where a control is on the panel (empty when the current view does not show it).
    plat::gdi::Rect control_rect(int32_t id) const;

    // Playback (view 101).
    // One seek step of a held rewind (false) or fast forward (true): 1, or 0 when a
    // forward step met the end of the file.
    int32_t seek_step(bool forward);
    int32_t seek_steps() const { return m_seek_k; }
    int32_t seek_offset() const { return m_seek_offset; }
    bool paused() const { return m_paused != 0; }
    int32_t controls_shown() const { return m_controls; }
    // "%02d:%02d/%02d:%02d" of the shown position (position + pending offset, at most
    // the duration) and the duration.
    std::u16string play_time_text() const;
    // The length of the position bar's fill along the bar (0 for a zero duration).
    int32_t bar_fill() const;

    const CInboxView& inbox() const { return m_inbox; }

private:
    struct Button {
        int32_t id = 0;
        CImageButton button;
    };
    // views
    void enter_list(bool rescan);
    void open_current(plat::gdi::Hdc dc);
    void step_entry(plat::gdi::Hdc dc, int32_t delta, bool reopen);
    void move_cursor(int32_t delta);
    void page(int32_t delta);
    void restore_preview_window();
    // The viewing screen's slide timer (none without a viewing screen).
    static void kill_view_slide_timer();
    void build_names();
    // playback
    void start_playback(plat::gdi::Hdc dc);
    void stop_playback(plat::gdi::Hdc dc, int32_t step);
    int32_t playback_pen_up(plat::gdi::Hdc dc, int32_t id, int32_t x, int32_t y);
    void carry_out_seek();
    void show_controls(plat::gdi::Hdc dc);
    void volume_step(int32_t delta);
    // drawing
    void draw_list(plat::gdi::Hdc dc);
    void draw_playback(plat::gdi::Hdc dc);
    void draw_mail(plat::gdi::Hdc dc);
    void draw_button(plat::gdi::Hdc dc, int32_t id);
    void draw_text(plat::gdi::Hdc dc, const std::u16string& text, const plat::gdi::Rect& landscape, uint32_t colour,
                   int32_t font, int32_t max_extent = 0);
    Button* find(int32_t id);
    bool shown(int32_t id) const;
    int32_t hit(int32_t x, int32_t y) const;
    void copy_to_window(plat::gdi::Hdc dc, const plat::gdi::Rect* r);
    int32_t view() const;
    void set_view(int32_t v) const;

    plat::res::Module m_module;
    plat::win::Hwnd m_owner;
    OverlayPieces m_pieces;
    plat::gdi::Hdc m_dc = 0;
    plat::gdi::Hbrush m_key_brush = 0, m_white_brush = 0;

    // list
    int32_t m_current = 0, m_row = 0, m_first = 0, m_count = 0, m_paging = 0, m_tab = 0;
    int32_t m_saved_current = 0;
    std::vector<std::string> m_names;  // display names of the list
    CTextLabel m_marquee;
    bool m_marquee_on = false;

    // controls
    int32_t m_pressed = 0, m_released = 0;
    std::vector<std::unique_ptr<Button>> m_buttons;
    CBitmapImage m_icons[4][2];
    CBitmapImage m_highlight, m_check[2], m_bar_frame, m_bar;

    // playback
    int32_t m_paused = 0, m_controls = 0;
    int32_t m_seek_k = 0, m_seek_offset = 0;
    bool m_held = false;
    int32_t m_duration = 0;

    CInboxView m_inbox;
    bool m_mail_picture = false;  // the shown picture message's file was read and shown
};

}  // namespace ui
