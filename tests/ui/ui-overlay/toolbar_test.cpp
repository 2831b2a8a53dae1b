/*
 * Presses, paints and queries a CToolbarPanel while scripted answers stand for the player, the
 * recorder and the tuner. The tests change fixture members and expect the panel to pick them up at
 * its next touch, paint or apply_enables(). Touches are checked by the id they release, and
 * pictures by counting pixels of the colour that belongs to a picture id. A press and its lift
 * always go in pairs unless cancel() ends the press.
 */
#include <gtest/gtest.h>

#include "fixture.h"
#include "scripted_overlay.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/toolbar.h"

using namespace ui;
using ovtest::Canvas;
using ovtest::colour_of;

namespace {

// Pixels of exactly that colour inside r.
int count_of(const Canvas& c, const plat::gdi::Rect& r, uint32_t rgb)
{
    // ink() gives the pixels that are not of the colour, so the rest of the area is the wanted
    // count. Right and bottom are exclusive: {0, 0, 76, 800} has 60800 pixels.
    const int all = (r.right - r.left) * (r.bottom - r.top);
    return all - c.ink(r, rgb);
}

class Toolbar : public ::testing::Test {
protected:
    // Keep this the first member. Members are destroyed in reverse order, and there is no
    // TearDown() here that drops the panel earlier.
    ovtest::ScriptedOverlay scripted;  // connected for the test; ends after what asks it

    void SetUp() override
    {
        auto& s = scripted.on;
        s.media_state = [this] { return media; };
        s.recorder_state = [this] { return recorder; };
        s.current_recordable = [this] { return recordable; };
        s.tune_mode_flags = [this] { return tune; };
        s.pending_tune_mode = [this] { return pending; };
        bar = std::make_unique<CToolbarPanel>(0, pack.module);
    }

    // Touch and lift at the same point: the id released (0 when none).
    int32_t tap(int x, int y)
    {
        // A touch that hit no button gives -1, which keeps it apart from a press that released
        // nothing. A disabled button does take the touch and reports kTbDisabled.
        if (!bar->pen_down(canvas.dc, x, y))
            return -1;
        bar->pen_up(canvas.dc, x, y);
        return bar->get_released();
    }

    ovtest::Pack pack;
    Canvas canvas;
    // Declared after `pack`, whose module it was built from, so the panel is destroyed before the
    // pack.
    std::unique_ptr<CToolbarPanel> bar;
    uint32_t media = 2, recorder = 0, tune = 2, pending = 0;
    int recordable = 1;
};

// Centres of the column buttons (x 0..76).
constexpr int kColX = 38;
// The index is the offset from kTbVideoGuide: 1 is capture, 2 record, 3 the storage box and 4 the
// screen setting. The order here must follow the order of the ids.
constexpr int kVideoY[6] = {60, 200, 330, 460, 600, 730};
constexpr int kAudioY[4] = {100, 300, 500, 700};

TEST_F(Toolbar, ColumnEnablesFollowMediaRecorderAndRecordable)
{
    // The rows follow these rules. Capture needs media 2 and a recorder state other than 2. Video
    // record needs media 2 and a recordable service. Audio record needs media 2 and either a
    // recordable service or a recorder state other than 0, so {2, 2, 0} enables it while video
    // record stays off. Both storage buttons are off only in recorder state 2.
    struct Case {
        uint32_t media, recorder;
        int recordable;
        bool capture, record, storage, audio_record, audio_storage;
        const char16_t* record_label;
    } cases[] = {
        {2, 0, 1, true, true, true, true, true, u"녹화"},
        {2, 2, 1, false, true, false, true, false, u"녹화정지"},
        {1, 0, 1, false, false, true, false, true, u"녹화"},
        {3, 2, 1, false, false, false, false, false, u"녹화정지"},
        {2, 0, 0, true, false, true, false, true, u"녹화"},
        {2, 2, 0, false, false, false, true, false, u"녹화정지"},  // a running recording can be stopped
        {2, 1, 0, true, false, true, true, true, u"녹화정지"},
    };
    for (const Case& c : cases) {
        media = c.media;
        recorder = c.recorder;
        recordable = c.recordable;
        bar->apply_enables();
        auto enabled = [](const CImageButton& b) { return b.get_state() != kButtonDisabled; };
        SCOPED_TRACE(testing::Message() << "media " << c.media << " recorder " << c.recorder << " recordable "
                                        << c.recordable);
        EXPECT_EQ(enabled(*bar->button(kTbCapture)), c.capture);
        EXPECT_EQ(enabled(*bar->button(kTbRecord)), c.record);
        EXPECT_EQ(enabled(*bar->button(kTbVideoStorage)), c.storage);
        EXPECT_EQ(enabled(*bar->button(kTbAudioRecord)), c.audio_record);
        EXPECT_EQ(enabled(*bar->button(kTbAudioStorage)), c.audio_storage);
        // These five depend on none of the three inputs, so they must stay enabled in each row.
        for (const CImageButton* b :
             {bar->button(kTbVideoGuide), bar->button(kTbScreenSetting), bar->button(kTbVideoSettings),
              bar->button(kTbAudioGuide), bar->button(kTbAudioSettings)})
            EXPECT_TRUE(enabled(*b));
        // The label follows the recorder alone: any state other than 0 shows the stop text, even
        // in rows where the button is disabled.
        EXPECT_EQ(std::u16string(bar->button(kTbRecord)->label(0).get_text()), c.record_label);
    }
}

TEST_F(Toolbar, TouchesGiveTheirIdsAndDisabledOnesGive19)
{
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(tap(kColX, kVideoY[i]), kTbVideoGuide + i);
    // No apply_enables() follows the change; the next touch has to notice the new state by itself.
    recorder = 2;  // recording: capture and storage box refuse
    EXPECT_EQ(tap(kColX, kVideoY[1]), kTbDisabled);
    EXPECT_EQ(tap(kColX, kVideoY[3]), kTbDisabled);
    EXPECT_EQ(tap(kColX, kVideoY[2]), kTbRecord);

    // The audio column when the tuned service is audio, or when nothing is tuned and the
    // pending tuning is not video.
    for (uint32_t t : {1u, 0u}) {
        tune = t;
        pending = 1;
        // Back to idle, since recorder state 2 would disable the audio storage button and its tap
        // would give kTbDisabled.
        recorder = 0;
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(tap(kColX, kAudioY[i]), kTbAudioGuide + i) << "tune " << t;
    }
    // With nothing tuned the pending kind decides, and 2 brings the video column back: y 600 is
    // the screen setting again.
    tune = 0;
    pending = 2;
    EXPECT_EQ(tap(kColX, kVideoY[4]), kTbScreenSetting);

    // The icon rows.
    const struct {
        int x, y, id;
    } icons[] = {{375, 48, kTbChannelPanel},  {290, 48, kTbNext},  {206, 48, kTbPrevious}, {375, 751, kTbFavourite},
                 {290, 751, kTbChannelEntry}, {206, 751, kTbCall}, {121, 751, kTbMessages}};
    for (const auto& i : icons)
        EXPECT_EQ(tap(i.x, i.y), i.id);
    EXPECT_EQ(bar->pen_down(canvas.dc, 300, 400), 0) << "the middle of the panel is the side panel's";
}

TEST_F(Toolbar, ALiftOutsideThePressedButtonReleasesNothing)
{
    ASSERT_EQ(bar->pen_down(canvas.dc, 290, 48), 1);
    EXPECT_EQ(bar->get_pressed(), kTbNext);
    EXPECT_EQ(bar->pen_up(canvas.dc, 290, 300), 0);
    EXPECT_EQ(bar->get_released(), kTbNone);
    EXPECT_EQ(bar->get_pressed(), kTbNone);

    ASSERT_EQ(bar->pen_down(canvas.dc, kColX, kVideoY[0]), 1);
    // cancel() ends the press without a lift. The button must return to its normal state, or it
    // would stay drawn as held.
    bar->cancel(canvas.dc);
    EXPECT_EQ(bar->get_pressed(), kTbNone);
    EXPECT_EQ(bar->button(kTbVideoGuide)->get_state(), kButtonNormal);
}

TEST_F(Toolbar, TheToggleShowsAndSwitchesTheSidePanel)
{
    const plat::gdi::Rect toggle{81, 8, 161, 88};
    bar->paint(canvas.dc);
    // The toggle covers 6400 pixels. A threshold of 1000 tells the two pictures apart without
    // asking how much of the area each one fills.
    EXPECT_GT(count_of(canvas, toggle, colour_of(2039)), 1000) << canvas.save("toolbar-volume-toggle");
    EXPECT_EQ(tap(121, 48), kTbSideToggle);
    EXPECT_EQ(bar->get_side_panel(), 1);
    bar->paint(canvas.dc);
    EXPECT_GT(count_of(canvas, toggle, colour_of(2061)), 1000) << canvas.save("toolbar-brightness-toggle");
    EXPECT_EQ(tap(121, 48), kTbSideToggle);
    EXPECT_EQ(bar->get_side_panel(), 0);

    // Lifted off the toggle: no switch.
    ASSERT_EQ(bar->pen_down(canvas.dc, 121, 48), 1);
    // The panel switches on the lift and not on the press, so a pen that slides off leaves side
    // panel 0 showing.
    EXPECT_EQ(bar->pen_up(canvas.dc, 121, 300), 0);
    EXPECT_EQ(bar->get_side_panel(), 0);
}

TEST_F(Toolbar, PaintDrawsTheColumnOfTheTunedKind)
{
    bar->paint(canvas.dc);
    const plat::gdi::Rect col{0, 0, 76, 800};
    EXPECT_GT(count_of(canvas, col, colour_of(2075)), 20000) << canvas.save("toolbar-video");
    // Only the tuned kind changes between the two paints, so the new column colour can come from
    // nothing else.
    tune = 1;
    bar->paint(canvas.dc);
    EXPECT_GT(count_of(canvas, col, colour_of(2077)), 20000) << canvas.save("toolbar-audio");
    // A held column button shows its pressed picture.
    ASSERT_EQ(bar->pen_down(canvas.dc, kColX, kAudioY[3]), 1);
    // No paint() comes between the touch and the count: pen_down() draws the pressed picture
    // itself, and pen_up() must remove every pixel of it.
    EXPECT_GT(count_of(canvas, plat::gdi::Rect{0, 601, 76, 800}, colour_of(2079)), 5000);
    bar->pen_up(canvas.dc, kColX, kAudioY[3]);
    EXPECT_EQ(count_of(canvas, plat::gdi::Rect{0, 601, 76, 800}, colour_of(2079)), 0);
}

}  // namespace
