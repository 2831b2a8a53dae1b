// The channel guide: the full-screen guide the overlay window shows in its state 2, with
// the live picture kept running in a window of it. Two views: the channel list (view 10,
// three rows a page of the video, audio or premium list, with each channel's present
// programme) and the schedule of one channel (view 50, three programmes a page, each
// with a start-alarm or alarm-cancel button, or the watch button for the programme on
// now). From it the user tunes, jumps to the next favourite, sets and cancels start
// alarms, opens a programme's web link or message participation, and goes back to the
// full-screen picture.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/image.h"
#include "ui/toolkit/label.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/overlay_screen.h"
#include "ui/toolkit/panel.h"
#include "ui/toolkit/popups.h"
#include "ui/toolkit/tuning.h"

namespace ui {

// Control ids (the pressed control; the guide state after a release).
enum GuideControl : int32_t {
    kGcTabVideo = 1,
    kGcTabAudio = 2,
    kGcTabPremium = 3,
    kGcPicture = 4,
    kGcFullScreen = 5,
    kGcParticipation = 6,
    kGcWebLink = 7,
    kGcSchedule = 8,
    kGcFavourite = 9,
    kGcBackToList = 12,
    kGcPrevChannel = 13,
    kGcNextChannel = 14,
    kGcPrevPage = 17,
    kGcNextPage = 18,
    kGcClose = 19,
    kGcWatch = 22,
    kGcRow0 = 23,
    kGcRowButton0 = 26,
};

// The live-picture window inside the guide.
inline constexpr plat::gdi::Rect kGuidePictureRect{256, 16, 464, 288};

// The page of a list: its first item and the row of the selection on it (3 rows a page).
struct GuidePage {
    int32_t start = 0, row = 0;
};
GuidePage guide_page_of(int32_t count, int32_t page, int32_t selection);
// Scroll state of a page: 0 all fits, 2 first of several pages, 3 a middle page, 1 the last.
int32_t guide_scroll_state(int32_t count, int32_t start);

class CChannelPanel;

// The panel is the viewing screen's, lent for as long as the guide lives: the guide sets
// the start-alarm title on it, which the start-alarm popup shows, and sets and marks its
// start alarms in the panel's reminders. The overlay's pieces lend it the popups, the
// channel lists' selections and the tuning and media state; the guide reads the guide
// and the channel lists of the service store, the tuning's second service and the
// recorder itself, and calls the phone (its clock, volume, browser and MMS client).
// Main GUI thread only.
class CChannelGuide : public CHostedGuide {
public:
    CChannelGuide(plat::res::Module res, plat::win::Hwnd owner, CChannelPanel& panel, const OverlayPieces& pieces = {});
    ~CChannelGuide() override;

    // CHostedGuide
    void set_dc(plat::gdi::Hdc back_buffer) override { m_dc = back_buffer; }
    void paint(plat::gdi::Hdc dc, int32_t copy) override;
    int32_t key_down(plat::gdi::Hdc dc, uint32_t vk) override;
    int32_t remote_key(plat::gdi::Hdc dc, uint32_t message, uint32_t key) override;
    int32_t pen_down(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    int32_t pen_up(plat::gdi::Hdc dc, int32_t x, int32_t y) override;
    void cancel_mode(plat::gdi::Hdc dc) override;
    void on_timer(plat::gdi::Hdc dc, uintptr_t timer_id) override;
    int32_t get_state() const override { return m_state; }
    int32_t get_pressed() const override { return m_pressed; }
    int32_t reload(int32_t reset) override;
    void select_number(uint32_t service) override;
    // The overlay's choice of list for the next reload with reset (34, 35 or 36).
    void set_list_mode(int32_t mode) override { m_chosen_mode = mode; }

    void draw_schedule(plat::gdi::Hdc dc);
    void draw_arrows(plat::gdi::Hdc dc);
    // Schedule status and state of the channel at the current item of the current list.
    void load_event();

    // What tests and the overlay read.
    int32_t list_mode() const { return m_mode; }
    int32_t view() const;
    int32_t item_count() const { return int32_t(m_rows.size()); }
    int32_t current_item() const { return m_current; }
    int32_t first_item() const { return m_page.start; }
    int32_t scroll_state() const { return m_scroll; }
    int32_t schedule_status() const { return m_status; }
    uint32_t schedule_channel() const { return m_sched_channel; }
    uint32_t selected_channel() const;
    struct Row {
        std::string texts[3];  // number, name, programme; schedule: time, title, second text
        char mark = 0;         // 'r' marked channel
        char alarm = 0;        // 'a' alarm set, 'n' can get one, else the programme on now
        uint32_t channel = 0;
        uint16_t event_id = 0;
        bool has_link = false;
        std::string link;
        bool has_participation = false;
        std::string participation;
    };
    const std::vector<Row>& rows() const { return m_rows; }
    // The text drawn last in line k (0 - 2) of the page's row r (0 - 2).
    std::u16string drawn_text(int32_t r, int32_t k) const
    {
        const char16_t* t = m_row_labels[size_t(r)][size_t(k)].get_text();
        return t ? t : u"";
    }

private:
    void set_view(int32_t v);
    void row_move(int32_t delta);
    bool schedule_step(bool forward, bool skip_unslotted);
    void alarm_button(int32_t row);
    void tune_default_if_idle();
    void draw_button(CImageButton* b, plat::gdi::Hdc dc);
    void draw_row(plat::gdi::Hdc dc, int32_t r, bool marquee);
    CImageButton* button_of(int32_t id);
    int32_t hit(int32_t x, int32_t y) const;
    plat::gdi::Rect tab_rect(int32_t mode) const;
    void copy_to_owner(plat::gdi::Hdc dc, const plat::gdi::Rect& r);

    CScreenBase m_base;
    plat::res::Module m_res;
    plat::win::Hwnd m_owner;
    CChannelPanel& m_panel;
    OverlayPieces m_lent;
    plat::gdi::Hdc m_dc = 0;
    int32_t m_mode = 0;
    int32_t m_chosen_mode = 0;  // set by the overlay; 0: the lists' current mode
    std::vector<Row> m_rows;
    int32_t m_current = 0, m_previous = 0;
    GuidePage m_page;
    int32_t m_scroll = 0;
    int32_t m_status = 0, m_chan_state = 0;
    int32_t m_state = 0, m_pressed = 0;
    uint16_t m_first_start[6] = {};
    uint32_t m_sched_channel = 0;
    bool m_sched_video = false;
    bool m_no_schedule_text = false;
    // Per list mode: the channel whose schedule is shown (index into the list).
    std::map<int32_t, int32_t> m_selected;
    // Per channel: the schedule's cursor, kept while the guide lives.
    std::map<uint32_t, int32_t> m_sched_cursor;
    std::vector<uint32_t> m_list_channels;  // the channels of the list mode, in row order

    CBitmapImage m_background, m_tabs[3], m_title, m_highlight, m_mark;
    CBitmapImage m_prev_none, m_next_none;
    CImageButton m_full, m_participation, m_web, m_schedule, m_back, m_favourite, m_close;
    CImageButton m_prev_channel, m_next_channel, m_prev_page, m_next_page, m_watch;
    std::array<CImageButton, 3> m_row_buttons;
    CTextLabel m_ch, m_number, m_title_label, m_tab_labels[3];
    std::array<std::array<CTextLabel, 3>, 3> m_row_labels;
    plat::gdi::Hbrush m_key_brush = 0;
};

}  // namespace ui
