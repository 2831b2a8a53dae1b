// The pieces the viewing screen lives with, as a test scripts them: each answer from the
// function the test set in `on`, the stand-in's answer where it set none.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ui/screens/view_parts.h"
#include "ui/toolkit/popups.h"

namespace viewtest {

// It lends itself as the program's popups.
class ScriptedPopups final : public ViewNoPopups, public ui::NoPopups {
public:
    // An empty std::function tests false, and calling one would throw std::bad_function_call, so
    // each override tests its entry before the call. The test is made anew on every call, so an
    // entry may be set, swapped or reset to nullptr in the middle of a test. What a lambda
    // captures by reference must outlive this object's last call.
    struct {
        // Feeds popup_show, not a method called show. The fixture's version logs the type in hex,
        // adds param only when it is nonzero, and returns fake.popup_answer, which starts at 1.
        std::function<int(uint32_t, intptr_t)> show;
        std::function<uint32_t()> type;
        std::function<void()> close;
        // The result goes back to the caller unchanged. In the fixture it is fake.pad_result, -1
        // until a test changes it.
        std::function<int(int)> number_pad;
        std::function<void(plat::win::Hwnd, const std::u16string&, const std::u16string&)> bubble_show;
        std::function<void()> bubble_remove;
    } on;

    // The one override here that falls back to ui::NoPopups; the others fall back to ViewNoPopups.
    // The fixture lends the same object through both ViewServices::popups and parts.popups, so one
    // set of entries answers calls by either route.
    int popup_show(uint32_t type, intptr_t param) override
    {
        // The fallback names its base class, which switches off virtual dispatch. A plain
        // popup_show(type, param) would come back to this override and recurse without end.
        return on.show ? on.show(type, param) : NoPopups::popup_show(type, param);
    }
    uint32_t type() override { return on.type ? on.type() : ViewNoPopups::type(); }
    // A set entry runs instead of the base method, not in addition to it. An entry that does
    // nothing therefore still silences the base.
    void close() override
    {
        if (on.close)
            on.close();
        else
            ViewNoPopups::close();
    }
    int number_pad(int mode) override { return on.number_pad ? on.number_pad(mode) : ViewNoPopups::number_pad(mode); }
    void bubble_show(plat::win::Hwnd owner, const std::u16string& title, const std::u16string& text) override
    {
        if (on.bubble_show)
            on.bubble_show(owner, title, text);
        else
            ViewNoPopups::bubble_show(owner, title, text);
    }
    void bubble_remove() override
    {
        if (on.bubble_remove)
            on.bubble_remove();
        else
            ViewNoPopups::bubble_remove();
    }
};

// The fixture sets only begin and take_result, so track and is_drag get the answers of
// ViewNoGestures. A test can thus play a flick through fake.flick_result alone, whatever
// coordinates the pen messages carry.
class ScriptedGestures final : public ViewNoGestures {
public:
    struct {
        std::function<void(int, int)> begin;
        std::function<int(int, int, int)> track;
        std::function<bool()> is_drag;
        // The fixture's version returns fake.flick_result without clearing it, so a second call
        // reads the same flick again until the test puts 0 back.
        std::function<int()> take_result;
    } on;

    // The fixture sets this entry to an empty lambda. That counts as set, so the base method is
    // not reached and nothing is written to the log.
    void begin(int x, int y) override
    {
        if (on.begin)
            on.begin(x, y);
        else
            ViewNoGestures::begin(x, y);
    }
    int track(int x, int y, int live) override
    {
        return on.track ? on.track(x, y, live) : ViewNoGestures::track(x, y, live);
    }
    bool is_drag() override { return on.is_drag ? on.is_drag() : ViewNoGestures::is_drag(); }
    int take_result() override { return on.take_result ? on.take_result() : ViewNoGestures::take_result(); }
};

// The entries share no state of their own. In the fixture show and hide only log, while state
// reads fake.overlay_state, so after show(5, 0) state still answers 0 until the test sets the
// field itself.
class ScriptedOverlay final : public ViewNoOverlay {
public:
    struct {
        std::function<bool()> exists;
        std::function<void(int, int)> show;
        std::function<void()> hide;
        std::function<int()> state;
        // The fixture answers with its second window. Messages below 0x8000 sent there, other than
        // paint and erase, are logged as "to other" lines, which is how a test sees what the
        // screen passes on to the overlay.
        std::function<plat::win::Hwnd()> window;
        std::function<void()> release_pen;
        std::function<void(int)> set_return_flag;
        // The fixture leaves this one empty, so the call goes to ViewNoOverlay and adds no line to
        // the log. A test that wants to see it must set the entry.
        std::function<void()> earjack_changed;
        std::function<void(int)> volume_step;
    } on;

    bool exists() override { return on.exists ? on.exists() : ViewNoOverlay::exists(); }
    void show(int state, int sub) override
    {
        if (on.show)
            on.show(state, sub);
        else
            ViewNoOverlay::show(state, sub);
    }
    void hide() override
    {
        if (on.hide)
            on.hide();
        else
            ViewNoOverlay::hide();
    }
    int state() override { return on.state ? on.state() : ViewNoOverlay::state(); }
    plat::win::Hwnd window() override { return on.window ? on.window() : ViewNoOverlay::window(); }
    void release_pen() override
    {
        if (on.release_pen)
            on.release_pen();
        else
            ViewNoOverlay::release_pen();
    }
    void set_return_flag(int value) override
    {
        if (on.set_return_flag)
            on.set_return_flag(value);
        else
            ViewNoOverlay::set_return_flag(value);
    }
    void earjack_changed() override
    {
        if (on.earjack_changed)
            on.earjack_changed();
        else
            ViewNoOverlay::earjack_changed();
    }
    void volume_step(int up) override
    {
        if (on.volume_step)
            on.volume_step(up);
        else
            ViewNoOverlay::volume_step(up);
    }
};

// The fixture scripts show alone. As the scripted show replaces the base one, ViewNoStrip never
// hears of the call, and visible, rect and the pen methods answer as if it had not been made.
class ScriptedStrip final : public ViewNoStrip {
public:
    struct {
        std::function<bool()> exists;
        std::function<int(int, uint32_t)> show;
        std::function<bool()> visible;
        std::function<plat::gdi::Rect()> rect;
        std::function<void(plat::gdi::Hdc)> paint;
        std::function<int(plat::gdi::Hdc)> tick;
        std::function<int(plat::gdi::Hdc, int, int)> pen_down;
        std::function<int(plat::gdi::Hdc, int, int)> pen_up;
        std::function<int()> last_hit;
    } on;

    bool exists() override { return on.exists ? on.exists() : ViewNoStrip::exists(); }
    // The fixture logs shown in decimal and bits in hex, then returns 0: show(1, 0x1f) gives
    // "strip 1 1f".
    int show(int shown, uint32_t bits) override
    {
        return on.show ? on.show(shown, bits) : ViewNoStrip::show(shown, bits);
    }
    bool visible() override { return on.visible ? on.visible() : ViewNoStrip::visible(); }
    plat::gdi::Rect rect() override { return on.rect ? on.rect() : ViewNoStrip::rect(); }
    void paint(plat::gdi::Hdc dc) override
    {
        if (on.paint)
            on.paint(dc);
        else
            ViewNoStrip::paint(dc);
    }
    int tick(plat::gdi::Hdc dc) override { return on.tick ? on.tick(dc) : ViewNoStrip::tick(dc); }
    int pen_down(plat::gdi::Hdc dc, int x, int y) override
    {
        return on.pen_down ? on.pen_down(dc, x, y) : ViewNoStrip::pen_down(dc, x, y);
    }
    int pen_up(plat::gdi::Hdc dc, int x, int y) override
    {
        return on.pen_up ? on.pen_up(dc, x, y) : ViewNoStrip::pen_up(dc, x, y);
    }
    int last_hit() override { return on.last_hit ? on.last_hit() : ViewNoStrip::last_hit(); }
};

// The fixture scripts the panel's state, keys and tuning. Painting, pen, timer and text calls are
// left to ViewNoPanel and do not show in the log. Setting an entry the fixture already filled
// drops its log line too, so a replacement must write its own if the test counts lines.
class ScriptedPanel final : public ViewNoPanel {
public:
    struct {
        // In the fixture this reads fake.panel_open, which open does not change: a test that
        // expects an open panel sets the field. The pair tuning_pending and clear_tuning_pending
        // works the same way.
        std::function<bool()> is_open;
        std::function<void()> open;
        std::function<void(plat::gdi::Hdc)> show;
        std::function<void(plat::gdi::Hdc, int)> refresh;
        std::function<void(plat::gdi::Hdc)> paint;
        std::function<void(plat::gdi::Hdc)> paint_audio_status;
        // The fixture logs the key in decimal, so vk 0x0D gives "panel key 13", and returns 1 for
        // every key.
        std::function<int(plat::gdi::Hdc, uint32_t)> key_down;
        std::function<int(plat::gdi::Hdc, int, int)> pen_down;
        std::function<int(plat::gdi::Hdc, int, int)> pen_up;
        std::function<void(plat::gdi::Hdc)> release_pressed;
        std::function<void(plat::gdi::Hdc)> on_timer;
        std::function<bool()> tuning_pending;
        std::function<void()> clear_tuning_pending;
        std::function<void()> clear_details;
        std::function<void(bool)> set_background_shown;
        std::function<bool()> rating_locked;
        std::function<void(plat::gdi::Hdc, uint32_t, uint32_t)> tune_selected;
        std::function<int32_t()> event_id;
        // The fixture reads fake.service at each call, but copies it into the tuning state only in
        // make_view. Changing the field later moves the panel's answer and not the tuned service.
        std::function<uint32_t()> service;
        std::function<std::string()> text_b;
        std::function<std::string()> text_c;
        std::function<int(int)> check_record_file;
        // The fixture's value is fake.seconds_left, 5 at first. It does not run down as the
        // virtual clock moves; the test must lower it.
        std::function<int32_t()> programme_seconds_left;
        std::function<void()> programme_store_time;
    } on;

    bool is_open() override { return on.is_open ? on.is_open() : ViewNoPanel::is_open(); }
    void open() override
    {
        if (on.open)
            on.open();
        else
            ViewNoPanel::open();
    }
    void show(plat::gdi::Hdc dc) override
    {
        if (on.show)
            on.show(dc);
        else
            ViewNoPanel::show(dc);
    }
    void refresh(plat::gdi::Hdc dc, int invalidate) override
    {
        if (on.refresh)
            on.refresh(dc, invalidate);
        else
            ViewNoPanel::refresh(dc, invalidate);
    }
    void paint(plat::gdi::Hdc dc) override
    {
        if (on.paint)
            on.paint(dc);
        else
            ViewNoPanel::paint(dc);
    }
    void paint_audio_status(plat::gdi::Hdc dc) override
    {
        if (on.paint_audio_status)
            on.paint_audio_status(dc);
        else
            ViewNoPanel::paint_audio_status(dc);
    }
    int key_down(plat::gdi::Hdc dc, uint32_t vk) override
    {
        return on.key_down ? on.key_down(dc, vk) : ViewNoPanel::key_down(dc, vk);
    }
    int pen_down(plat::gdi::Hdc dc, int x, int y) override
    {
        return on.pen_down ? on.pen_down(dc, x, y) : ViewNoPanel::pen_down(dc, x, y);
    }
    int pen_up(plat::gdi::Hdc dc, int x, int y) override
    {
        return on.pen_up ? on.pen_up(dc, x, y) : ViewNoPanel::pen_up(dc, x, y);
    }
    void release_pressed(plat::gdi::Hdc dc) override
    {
        if (on.release_pressed)
            on.release_pressed(dc);
        else
            ViewNoPanel::release_pressed(dc);
    }
    void on_timer(plat::gdi::Hdc dc) override
    {
        if (on.on_timer)
            on.on_timer(dc);
        else
            ViewNoPanel::on_timer(dc);
    }
    bool tuning_pending() override { return on.tuning_pending ? on.tuning_pending() : ViewNoPanel::tuning_pending(); }
    void clear_tuning_pending() override
    {
        if (on.clear_tuning_pending)
            on.clear_tuning_pending();
        else
            ViewNoPanel::clear_tuning_pending();
    }
    void clear_details() override
    {
        if (on.clear_details)
            on.clear_details();
        else
            ViewNoPanel::clear_details();
    }
    void set_background_shown(bool shown) override
    {
        if (on.set_background_shown)
            on.set_background_shown(shown);
        else
            ViewNoPanel::set_background_shown(shown);
    }
    bool rating_locked() override { return on.rating_locked ? on.rating_locked() : ViewNoPanel::rating_locked(); }
    // The service comes before the event, and both are uint32_t, so the compiler would not notice
    // a swap. For service 12 and event 7 the fixture logs "panel tune 12 7".
    void tune_selected(plat::gdi::Hdc dc, uint32_t service, uint32_t event) override
    {
        if (on.tune_selected)
            on.tune_selected(dc, service, event);
        else
            ViewNoPanel::tune_selected(dc, service, event);
    }
    int32_t event_id() override { return on.event_id ? on.event_id() : ViewNoPanel::event_id(); }
    uint32_t service() override { return on.service ? on.service() : ViewNoPanel::service(); }
    std::string text_b() override { return on.text_b ? on.text_b() : ViewNoPanel::text_b(); }
    std::string text_c() override { return on.text_c ? on.text_c() : ViewNoPanel::text_c(); }
    int check_record_file(int set) override
    {
        return on.check_record_file ? on.check_record_file(set) : ViewNoPanel::check_record_file(set);
    }
    int32_t programme_seconds_left() override
    {
        return on.programme_seconds_left ? on.programme_seconds_left() : ViewNoPanel::programme_seconds_left();
    }
    void programme_store_time() override
    {
        if (on.programme_store_time)
            on.programme_store_time();
        else
            ViewNoPanel::programme_store_time();
    }
};

// The fixture neither holds nor lends one of these, so its entries have effect only where a test
// makes an object of this class and hands it to the screen.
class ScriptedMonitor final : public ViewNoMonitor {
public:
    struct {
        std::function<bool()> exists;
        std::function<bool()> shown;
        std::function<bool()> full_layout;
        std::function<void(plat::gdi::Hdc, int)> paint;
        std::function<void(plat::gdi::Hdc)> draw_coverage;
        std::function<void(plat::gdi::Hdc, uint32_t)> on_status;
        std::function<plat::gdi::Rect()> rect;
    } on;

    bool exists() override { return on.exists ? on.exists() : ViewNoMonitor::exists(); }
    bool shown() override { return on.shown ? on.shown() : ViewNoMonitor::shown(); }
    bool full_layout() override { return on.full_layout ? on.full_layout() : ViewNoMonitor::full_layout(); }
    void paint(plat::gdi::Hdc dc, int invalidate) override
    {
        if (on.paint)
            on.paint(dc, invalidate);
        else
            ViewNoMonitor::paint(dc, invalidate);
    }
    void draw_coverage(plat::gdi::Hdc dc) override
    {
        if (on.draw_coverage)
            on.draw_coverage(dc);
        else
            ViewNoMonitor::draw_coverage(dc);
    }
    void on_status(plat::gdi::Hdc dc, uint32_t arg) override
    {
        if (on.on_status)
            on.on_status(dc, arg);
        else
            ViewNoMonitor::on_status(dc, arg);
    }
    plat::gdi::Rect rect() override { return on.rect ? on.rect() : ViewNoMonitor::rect(); }
};

}  // namespace viewtest
