// The pieces the viewing screen lives with, one interface per piece: the popups (with the
// number pad and the shell's reminder bubble), the flick detector, the overlay window,
// the status strip, the channel panel and the signal monitor. The screen builds the
// toolkit's own piece for each one it is not given; a test gives the pieces it watches.
// The stand-ins beside them do nothing and answer as an absent piece would: nothing
// shown, no popup (-1), no programme (-1).
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/win/win.h"

// The popup shown now (the program's popups show one: ui::Popups), the number pad and the
// reminder bubble.
class ViewPopups {
public:
    virtual ~ViewPopups() = default;
    virtual uint32_t type() = 0;  // of the popup shown, 0 none
    virtual void close() = 0;     // closes it as closed
    // The number pad: the number entered, -1 none.
    virtual int number_pad(int mode) = 0;
    // The reminder bubble of the phone's shell (title, text) over `owner`, and its removal.
    virtual void bubble_show(plat::win::Hwnd owner, const std::u16string& title, const std::u16string& text) = 0;
    virtual void bubble_remove() = 0;
};

// The flick detector: begin at a pen-down, track a move (the result 1..4: up, down,
// left, right; 0 none), whether the stroke is a drag, and the gesture at pen-up (3
// previous channel, 4 next channel, 1 or 2 vertical).
class ViewGestures {
public:
    virtual ~ViewGestures() = default;
    virtual void begin(int x, int y) = 0;
    virtual int track(int x, int y, int live) = 0;
    virtual bool is_drag() = 0;
    virtual int take_result() = 0;
};

// The overlay window (toolbar, guide, storage box, settings, volume).
class ViewOverlay {
public:
    virtual ~ViewOverlay() = default;
    virtual bool exists() = 0;
    virtual void show(int state, int sub) = 0;
    virtual void hide() = 0;
    virtual int state() = 0;  // 0 nothing shown
    virtual plat::win::Hwnd window() = 0;
    virtual void release_pen() = 0;
    virtual void set_return_flag(int value) = 0;
    virtual void earjack_changed() = 0;
    // The volume one step up (1) or down (0); the overlay's volume bar then shows it.
    virtual void volume_step(int up) = 0;
};

// The status strip.
class ViewStrip {
public:
    virtual ~ViewStrip() = default;
    virtual bool exists() = 0;
    virtual int show(int shown, uint32_t bits) = 0;
    virtual bool visible() = 0;
    virtual plat::gdi::Rect rect() = 0;
    virtual void paint(plat::gdi::Hdc dc) = 0;
    virtual int tick(plat::gdi::Hdc dc) = 0;
    virtual int pen_down(plat::gdi::Hdc dc, int x, int y) = 0;
    virtual int pen_up(plat::gdi::Hdc dc, int x, int y) = 0;
    virtual int last_hit() = 0;
};

// The channel panel.
class ViewPanel {
public:
    virtual ~ViewPanel() = default;
    virtual bool is_open() = 0;
    virtual void open() = 0;  // marks it open (tuning)
    virtual void show(plat::gdi::Hdc dc) = 0;
    virtual void refresh(plat::gdi::Hdc dc, int invalidate) = 0;
    virtual void paint(plat::gdi::Hdc dc) = 0;
    virtual void paint_audio_status(plat::gdi::Hdc dc) = 0;
    virtual int key_down(plat::gdi::Hdc dc, uint32_t vk) = 0;
    virtual int pen_down(plat::gdi::Hdc dc, int x, int y) = 0;
    virtual int pen_up(plat::gdi::Hdc dc, int x, int y) = 0;
    virtual void release_pressed(plat::gdi::Hdc dc) = 0;
    virtual void on_timer(plat::gdi::Hdc dc) = 0;
    virtual bool tuning_pending() = 0;
    virtual void clear_tuning_pending() = 0;
    virtual void clear_details() = 0;
    virtual void set_background_shown(bool shown) = 0;
    virtual bool rating_locked() = 0;
    virtual void tune_selected(plat::gdi::Hdc dc, uint32_t service, uint32_t event) = 0;
    // The present programme's event id (-1 none) and service.
    virtual int32_t event_id() = 0;
    virtual uint32_t service() = 0;
    virtual std::string text_b() = 0;  // CP949
    virtual std::string text_c() = 0;
    virtual int check_record_file(int set) = 0;
    // Seconds from the broadcast's present time to the end of the programme kept by the
    // last programme_store_time (which keeps the present programme's end).
    virtual int32_t programme_seconds_left() = 0;
    virtual void programme_store_time() = 0;
};

// The signal monitor.
class ViewMonitor {
public:
    virtual ~ViewMonitor() = default;
    virtual bool exists() = 0;
    virtual bool shown() = 0;
    virtual bool full_layout() = 0;
    virtual void paint(plat::gdi::Hdc dc, int invalidate) = 0;
    virtual void draw_coverage(plat::gdi::Hdc dc) = 0;
    // A status report of the receiver (DMBEVT_SIGNAL_STATUS): paint and serial report.
    virtual void on_status(plat::gdi::Hdc dc, uint32_t arg) = 0;
    virtual plat::gdi::Rect rect() = 0;
};

// Stand-ins: no piece.
class ViewNoPopups : public ViewPopups {
public:
    uint32_t type() override { return 0; }
    void close() override {}
    int number_pad(int) override { return -1; }
    void bubble_show(plat::win::Hwnd, const std::u16string&, const std::u16string&) override {}
    void bubble_remove() override {}
};

class ViewNoGestures : public ViewGestures {
public:
    void begin(int, int) override {}
    int track(int, int, int) override { return 0; }
    bool is_drag() override { return false; }
    int take_result() override { return 0; }
};

class ViewNoOverlay : public ViewOverlay {
public:
    bool exists() override { return false; }
    void show(int, int) override {}
    void hide() override {}
    int state() override { return 0; }
    plat::win::Hwnd window() override { return 0; }
    void release_pen() override {}
    void set_return_flag(int) override {}
    void earjack_changed() override {}
    void volume_step(int) override {}
};

class ViewNoStrip : public ViewStrip {
public:
    bool exists() override { return false; }
    int show(int, uint32_t) override { return 0; }
    bool visible() override { return false; }
    plat::gdi::Rect rect() override { return {}; }
    void paint(plat::gdi::Hdc) override {}
    int tick(plat::gdi::Hdc) override { return 0; }
    int pen_down(plat::gdi::Hdc, int, int) override { return 0; }
    int pen_up(plat::gdi::Hdc, int, int) override { return 0; }
    int last_hit() override { return 0; }
};

class ViewNoPanel : public ViewPanel {
public:
    bool is_open() override { return false; }
    void open() override {}
    void show(plat::gdi::Hdc) override {}
    void refresh(plat::gdi::Hdc, int) override {}
    void paint(plat::gdi::Hdc) override {}
    void paint_audio_status(plat::gdi::Hdc) override {}
    int key_down(plat::gdi::Hdc, uint32_t) override { return 0; }
    int pen_down(plat::gdi::Hdc, int, int) override { return 0; }
    int pen_up(plat::gdi::Hdc, int, int) override { return 0; }
    void release_pressed(plat::gdi::Hdc) override {}
    void on_timer(plat::gdi::Hdc) override {}
    bool tuning_pending() override { return false; }
    void clear_tuning_pending() override {}
    void clear_details() override {}
    void set_background_shown(bool) override {}
    bool rating_locked() override { return false; }
    void tune_selected(plat::gdi::Hdc, uint32_t, uint32_t) override {}
    int32_t event_id() override { return -1; }
    uint32_t service() override { return 0; }
    std::string text_b() override { return {}; }
    std::string text_c() override { return {}; }
    int check_record_file(int) override { return 0; }
    int32_t programme_seconds_left() override { return 0; }
    void programme_store_time() override {}
};

class ViewNoMonitor : public ViewMonitor {
public:
    bool exists() override { return false; }
    bool shown() override { return false; }
    bool full_layout() override { return false; }
    void paint(plat::gdi::Hdc, int) override {}
    void draw_coverage(plat::gdi::Hdc) override {}
    void on_status(plat::gdi::Hdc, uint32_t) override {}
    plat::gdi::Rect rect() override { return {}; }
};

// The toolkit's popups, number pad and bubble; the program's wiring refines it.
class ViewToolkitPopups : public ViewPopups {
public:
    uint32_t type() override;
    void close() override;
    int number_pad(int mode) override;
    void bubble_show(plat::win::Hwnd owner, const std::u16string& title, const std::u16string& text) override;
    void bubble_remove() override;
};
