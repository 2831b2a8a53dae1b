// The storage box screen over real files: the list drawn and moved by keys and pen
// (wrap-around, paging), the selection view and deletion, previews, and the playback
// view driving the real player on recordings made by ffmpeg (durations checked with
// ffprobe): seek steps, bar taps, pause, the controls' auto-hide, the end of the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <optional>
#include <thread>

#include "../ui-base/fixture.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/inbox.h"
#include "driven_clock.h"
#include "media/image/pic/pic_ops.h"
#include "media/mp4/playback/playback.h"
#include "media/play/av_clock.h"
#include "media/play/media.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "platform/fs/path.h"
#include "platform/kernel/text.h"
#include "storage_stage.h"
#include "system/app_state.h"
#include "system/sysservices.h"
#include "testsupport.h"
#include "ui/screens/storage_box.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/popup_table.h"
#include "ui/toolkit/ui_state.h"
#include "ui/toolkit/volume.h"

namespace {

namespace fs = std::filesystem;
using namespace ui;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// A media thread stand-in: takes the ring entries whose time has come, until the media
// state leaves 1..3.
template <int Which>
uint32_t consumer(void*)
{
    RingBuffer* ring = Which == 0 ? &media_rings().video : Which == 1 ? &media_rings().audio : &media_rings().mpa;
    plat::Handle* slot = Which == 0   ? &media_control().video_thread
                         : Which == 1 ? &media_control().audio_thread
                                      : &media_control().mpa_thread;
    std::vector<uint8_t> buffer(kRingGetBufferSize);
    while (media_is_active()) {
        AccessUnitHeader h{};
        if (media_state() == MEDIA_PAUSED || ring_peek_header(&h, ring) == 0 || h.time_ms > av_clock_now()) {
            plat::sleep_ms(2);
            continue;
        }
        if (Which == 0)
            ring_get_video(&h, buffer.data(), ring);
        else
            ring_get_audio(&h, buffer.data(), ring);
    }
    media_thread_wait_close(slot);
    return 0;
}

// Our bitmaps and the shared ones (the volume bar's among them).
std::vector<plat::res::ManifestEntry> storage_rows()
{
    std::vector<plat::res::ManifestEntry> rows;
    for (const char* f : {"tools/respack/manifest.tsv", "tools/respack/manifest.d/storage.tsv"}) {
        std::string error;
        auto text = qvtest::read_file(qvtest::source_dir() / f);
        auto part = plat::res::parse_manifest(std::string(text.begin(), text.end()), &error);
        EXPECT_TRUE(error.empty()) << error;
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

struct FakeDisplay {
    std::vector<uint8_t> surface = std::vector<uint8_t>(115200, 0);
    int presents = 0;
    PicDisplay hooks()
    {
        return PicDisplay{[](void* u) { return static_cast<FakeDisplay*>(u)->surface.data(); },
                          [](void* u) { static_cast<FakeDisplay*>(u)->presents++; }, [](void*) { return int32_t{0}; },
                          [](void*, uint32_t) {}, this};
    }
};

class StorageBox : public ::testing::Test {
protected:
    static inline fs::path source;
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("ffmpeg"))
            return;
        source = qvtest::scratch_dir("storage_box_src");
        std::string script;
        script += "ffmpeg -nostdin -v error -y -threads 1 -f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi -i "
                  "sine=frequency=440:sample_rate=24000 -t 10 -c:v libx264 -profile:v baseline -g 15 -pix_fmt "
                  "yuv420p -c:a aac -ac 2 " +
                  q(source / "av.mp4") + " & ";
        script += "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t 60 -c:a aac "
                  "-ac 2 " +
                  q(source / "long.mp4") + " & ";
        script += "ffmpeg -nostdin -v error -y -f lavfi -i sine=frequency=440:sample_rate=24000 -t 1 -c:a aac "
                  "-ac 2 " +
                  q(source / "short.mp4") + " & ";
        script += "ffmpeg -nostdin -v error -y -f lavfi -i color=c=gray:size=320x240 -frames:v 1 " +
                  q(source / "p.jpg") + " & wait";
        ASSERT_EQ(qvtest::run(script).status, 0);
    }

    fs::path root, folder;
    FakeDisplay display;
    PicDisplay pic{};
    std::unique_ptr<uitest::Pack> pack;
    std::unique_ptr<uitest::Canvas> canvas;
    storagetest::StagedPieces stage;  // outlives the box
    std::unique_ptr<CStorageBox> box;
    std::vector<uint32_t> popups;
    int32_t popup_answer = 0;
    std::vector<uint32_t> modes;

    // The player and the stand-ins run on a driven clock: the files play in no real time.
    std::optional<qvtest::DrivenClock> clock;

    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("ffprobe");
        clock.emplace();
        root = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        plat::set_phone_root(root.string());
        folder = root / "Vexa Store" / "QV";
        fs::create_directories(folder);
        pic = display.hooks();
        pic_set_display(&pic);
        PlaybackThreads t;
        t.video_decode_thread = consumer<0>;
        t.audio_play_thread = consumer<1>;
        t.audio_mpa_play_thread = consumer<2>;
        playback_set_threads(t);
        pack = std::make_unique<uitest::Pack>(storage_rows());
        canvas = std::make_unique<uitest::Canvas>(480, 800, 0);
        ui_shared() = {};
        storagetest::set_inbox({});  // no mail
        app_state().rcKeyDown = 0xC100;
        app_state().rcKeyLong = 0xC101;
        app_state().rcKeyUp = 0xC102;
    }
    void TearDown() override
    {
        box.reset();
        playback_stop();
        media_set_state(MEDIA_IDLE);
        pic_set_display(nullptr);
        clock.reset();
    }
    void put(const std::string& from, const std::string& as)
    {
        fs::copy_file(source / from, folder / as);
        // Creation times apart: they are the file system's, which keeps the machine's time.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    void open_box(CVolumePanel* volume = nullptr)
    {
        storagetest::StagedPieces& h = stage;
        h.on.popup = [this](uint32_t id, uint32_t) {
            popups.push_back(id);
            return id == POPUP_DELETE_SELECTED ? popup_answer : 0;
        };
        h.on.video_set_mode = [this](uint32_t mode, const plat::ddraw::Rect*) { modes.push_back(mode); };
        box = std::make_unique<CStorageBox>(pack->module, 0, stage.pieces(volume));
        box->set_dc(canvas->dc);
        ui_shared().current_view = kViewStorageBox;
        box->reload();
        box->paint(canvas->dc, 0);
    }
    int32_t view() const { return ui_shared().current_view; }
    // A tap in the middle of a control.
    int32_t tap(int32_t id)
    {
        const plat::gdi::Rect r = box->control_rect(id);
        EXPECT_FALSE(r.empty()) << "control " << id << " is not shown in view " << view();
        const int32_t x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
        box->pen_down(canvas->dc, x, y);
        return box->pen_up(canvas->dc, x, y);
    }
    int32_t tap_at(int32_t x, int32_t y)
    {
        box->pen_down(canvas->dc, x, y);
        return box->pen_up(canvas->dc, x, y);
    }
    std::string current_name() const { return storage_list()[size_t(box->current())].name; }
    uint32_t colour_in(int32_t id) const
    {
        // Inside the border, clear of the placeholder's number and of any label.
        const plat::gdi::Rect r = box->control_rect(id);
        return canvas->rgb(r.left + 6, r.top + 6);
    }
    // Waits up to `ms` of the kernel clock for f().
    static bool wait_for(const std::function<bool()>& f, int ms = 5000)
    {
        for (int i = 0; i < ms / 10; ++i) {
            if (f())
                return true;
            plat::sleep_ms(10);
        }
        return f();
    }
    static int ffprobe_seconds(const fs::path& f)
    {
        auto r = qvtest::run("ffprobe -v error -show_entries format=duration -of csv=p=0 " + q(f));
        return int(std::stod(r.output));
    }
};

TEST_F(StorageBox, KeysAndPagesWrapAndTheListIsDrawn)
{
    for (int i = 1; i <= 6; ++i)
        put("p.jpg", "cap_000" + std::to_string(i) + ".img");
    open_box();
    ASSERT_EQ(storage_list().size(), 6u);
    EXPECT_EQ(current_name(), "cap_0006.img");  // newest first
    EXPECT_EQ(CStorageBox::display_name(storage_list()[0]), "cap_0006");
    // Drawn: the current row's highlighted picture icon, the others plain, the preview
    // keyed for the video window, the delete button enabled, both page buttons.
    const plat::gdi::Rect row0 = box->control_rect(kStoreCtlRow0);
    const plat::gdi::Rect row1 = box->control_rect(kStoreCtlRow0 + 1);
    auto has = [&](const plat::gdi::Rect& r, uint32_t rgb) {
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                if (canvas->rgb(x, y) == rgb)
                    return true;
        return false;
    };
    EXPECT_TRUE(has(row0, plat::res::placeholder_rgb(3608))) << canvas->save("storage_list");
    EXPECT_TRUE(has(row1, plat::res::placeholder_rgb(3607)));
    EXPECT_FALSE(has(row1, plat::res::placeholder_rgb(3608)));
    EXPECT_EQ(canvas->rgb(300, 100), 0xFF00FFu);  // inside the preview rectangle
    EXPECT_EQ(colour_in(kStoreCtlDelete), plat::res::placeholder_rgb(3626));
    EXPECT_EQ(colour_in(kStoreCtlPageDown), plat::res::placeholder_rgb(3641));
    // Rows go down the landscape picture, 68 px apart (leftwards on the portrait panel).
    EXPECT_EQ(box->control_rect(kStoreCtlRow0 + 4).left, row0.left - 4 * kStoreRowPitch);

    // 39 on the first entry goes to the last (the second page), 37 back to the first.
    box->key_down(canvas->dc, 39);
    EXPECT_EQ(box->current(), 5);
    EXPECT_EQ(box->first_of_page(), 5);
    EXPECT_TRUE(box->control_rect(kStoreCtlRow0 + 1).empty()) << "one row on the second page";
    box->key_down(canvas->dc, 37);
    EXPECT_EQ(box->current(), 0);
    // Page down twice: the second page, then back to the first.
    tap(kStoreCtlPageDown);
    EXPECT_EQ(box->first_of_page(), 5);
    tap(kStoreCtlPageDown);
    EXPECT_EQ(box->first_of_page(), 0);
    tap(kStoreCtlPageUp);
    EXPECT_EQ(box->first_of_page(), 5);
    // Tab 1 (video) has nothing: no rows, the delete button disabled.
    tap(kStoreCtlTab0 + 1);
    EXPECT_EQ(box->tab(), 1);
    EXPECT_TRUE(storage_list().empty());
    box->paint(canvas->dc, 0);
    EXPECT_EQ(colour_in(kStoreCtlDelete), plat::res::placeholder_rgb(3628));
    box->key_down(canvas->dc, 134);  // opening nothing does nothing
    EXPECT_EQ(view(), kViewStorageBox);
}

// A name wider than its row crawls on timer 12; a short one stands still.
TEST_F(StorageBox, LongNamesCrawl)
{
    put("p.jpg", "short.jpg");
    std::string long_name;
    for (int i = 0; i < 60; ++i)
        long_name += char('A' + i % 26);
    put("p.jpg", long_name + ".jpg");
    open_box();
    ASSERT_EQ(storage_list()[0].name.size(), 64u);
    const plat::gdi::Rect row = box->control_rect(kStoreCtlRow0);
    auto snapshot = [&] {
        std::vector<uint32_t> px;
        for (int y = row.top; y < row.bottom; ++y)
            for (int x = row.left; x < row.right; ++x)
                px.push_back(canvas->rgb(x, y));
        return px;
    };
    box->on_timer(canvas->dc, kTimerOverlayTick);
    const auto first = snapshot();
    box->on_timer(canvas->dc, kTimerOverlayTick);
    EXPECT_NE(snapshot(), first) << "the long name moves";
    box->key_down(canvas->dc, 37);  // the short name
    box->on_timer(canvas->dc, kTimerOverlayTick);
    box->paint(canvas->dc, 0);
    const plat::gdi::Rect row1 = box->control_rect(kStoreCtlRow0 + 1);
    std::vector<uint32_t> a, b;
    for (int y = row1.top; y < row1.bottom; ++y)
        for (int x = row1.left; x < row1.right; ++x)
            a.push_back(canvas->rgb(x, y));
    box->on_timer(canvas->dc, kTimerOverlayTick);
    box->paint(canvas->dc, 0);
    for (int y = row1.top; y < row1.bottom; ++y)
        for (int x = row1.left; x < row1.right; ++x)
            b.push_back(canvas->rgb(x, y));
    EXPECT_EQ(a, b);
}

TEST_F(StorageBox, SelectionAndDeletion)
{
    for (const char* n : {"a.img", "b.img", "c.img"})
        put("p.jpg", n);
    open_box();
    tap(kStoreCtlDelete);
    EXPECT_EQ(view(), kViewDeleteSelection);
    // OK with nothing checked: back to the list, no popup.
    tap(kStoreCtlOk);
    EXPECT_EQ(view(), kViewStorageBox);
    EXPECT_TRUE(popups.empty());
    tap(kStoreCtlDelete);
    tap(kStoreCtlCheck0 + 1);  // b.img
    EXPECT_EQ(storage_list()[1].checked, 1u);
    box->paint(canvas->dc, 0);
    EXPECT_EQ(colour_in(kStoreCtlCheck0 + 1), plat::res::placeholder_rgb(3612));
    EXPECT_EQ(colour_in(kStoreCtlCheck0), plat::res::placeholder_rgb(3611));
    tap(kStoreCtlSelectAll);
    EXPECT_TRUE(storage_box_all_checked());
    tap(kStoreCtlSelectAll);
    EXPECT_FALSE(storage_box_all_checked());
    tap(kStoreCtlCheck0 + 1);
    popup_answer = 0;
    tap(kStoreCtlOk);
    EXPECT_EQ(popups, (std::vector<uint32_t>{POPUP_DELETE_SELECTED, POPUP_DELETED}));
    EXPECT_EQ(view(), kViewStorageBox);
    EXPECT_FALSE(fs::exists(folder / "b.img"));
    EXPECT_EQ(storage_list().size(), 2u);
}

TEST_F(StorageBox, PicturesAndRecordingsOpenAndPlay)
{
    put("p.jpg", "p.jpg");
    put("av.mp4", "rec.mp4");
    open_box();
    ASSERT_EQ(current_name(), "rec.mp4");
    // The action key previews first ...
    const int before = display.presents;
    EXPECT_EQ(box->key_down(canvas->dc, 134), 0);
    EXPECT_EQ(view(), kViewRecordingPreview);
    EXPECT_GT(display.presents, before) << "the first picture is shown";
    EXPECT_EQ(modes.back(), 4u);
    // ... and plays on the second press.
    box->key_down(canvas->dc, 134);
    EXPECT_EQ(view(), kViewPlayback);
    EXPECT_EQ(playback_active(), 1);
    const std::u16string text = box->play_time_text();
    EXPECT_EQ(text.substr(text.find(u'/')),
              u"/00:" + plat::utf8_to_u16(std::to_string(ffprobe_seconds(folder / "rec.mp4"))));
    // Close: back to the list, the video window at the preview rectangle.
    box->paint(canvas->dc, 0);
    tap(kStoreCtlPlaybackClose);
    EXPECT_EQ(view(), kViewStorageBox);
    EXPECT_EQ(playback_active(), 0);
    EXPECT_EQ(modes.back(), 3u);
    // A row tap on a recording plays at once.
    tap(kStoreCtlRow0);
    EXPECT_EQ(view(), kViewPlayback);
    EXPECT_EQ(playback_active(), 1);
    // A short tap on fast forward stops and previews the next entry (the picture).
    tap(kStoreCtlForward);
    EXPECT_EQ(playback_active(), 0);
    EXPECT_EQ(view(), kViewPicture);
    EXPECT_EQ(current_name(), "p.jpg");
    // Flicks step through the entries with wrap-around.
    box->on_flick(canvas->dc, 2);
    EXPECT_EQ(view(), kViewRecordingPreview);
    EXPECT_EQ(current_name(), "rec.mp4");
    box->on_flick(canvas->dc, 1);
    EXPECT_EQ(view(), kViewPicture);
    box->key_down(canvas->dc, 134);
    EXPECT_EQ(view(), kViewStorageBox);
}

TEST_F(StorageBox, SeekStepsAndBarTapsAreBounded)
{
    put("long.mp4", "long.mp4");
    // Asked before the file plays: while the test waits for ffprobe, the clock moves on
    // for the player, which would play the file to its end.
    const int probed = ffprobe_seconds(folder / "long.mp4");
    open_box();
    tap(kStoreCtlRow0);
    ASSERT_EQ(view(), kViewPlayback);
    ASSERT_EQ(int(playback_duration()), probed);
    ASSERT_EQ(playback_duration(), 60u);
    ASSERT_TRUE(wait_for([] { return media_state() == MEDIA_PLAYING; }));

    // Rewind held at 0:25: -10, -20, then bounded to -25 with k = -2.
    av_clock_start(25000);
    const int32_t back[][2] = {{-1, -10}, {-2, -20}, {-2, -25}};
    for (const auto& s : back) {
        EXPECT_EQ(box->seek_step(false), 1);
        EXPECT_EQ(box->seek_steps(), s[0]);
        EXPECT_EQ(box->seek_offset(), s[1]);
    }
    EXPECT_EQ(box->play_time_text(), u"00:00/01:00");
    // Released: the player seeks there and plays on.
    box->pen_down(canvas->dc, box->control_rect(kStoreCtlRewind).left + 5, box->control_rect(kStoreCtlRewind).top + 5);
    box->pen_up(canvas->dc, 0, 0);  // the pen left the button: the seek is carried out all the same
    EXPECT_EQ(box->seek_offset(), 0);
    EXPECT_TRUE(wait_for([] { return media_state() == MEDIA_PLAYING && playback_position() <= 2; }));

    // Fast forward held at 0:55: bounded to the 5 s left, and the text shows the end.
    box->paint(canvas->dc, 0);
    ASSERT_TRUE(wait_for([] { return media_state() == MEDIA_PLAYING; }));
    av_clock_start(55000);
    EXPECT_EQ(box->seek_step(true), 0);
    EXPECT_EQ(box->seek_offset(), 5);
    EXPECT_EQ(box->seek_steps(), 0);
    EXPECT_EQ(box->play_time_text(), u"01:00/01:00");
    // Carried out, it leaves nothing to play: the playback ends and the list comes back.
    box->cancel_mode(canvas->dc);
    EXPECT_TRUE(wait_for([] { return !playback_active(); }));
    box->on_timer(canvas->dc, kTimerOverlayList);
    EXPECT_EQ(view(), kViewStorageBox);

    // Again from the list.
    tap(kStoreCtlRow0);
    ASSERT_EQ(view(), kViewPlayback);

    // Bar taps: before the start seeks to 0, the middle to half.
    box->paint(canvas->dc, 0);
    const plat::gdi::Rect bar = box->control_rect(kStoreCtlBar);
    ASSERT_FALSE(bar.empty());
    const int32_t across = (bar.left + bar.right) / 2;
    const struct {
        int32_t y;
        int low, high;
    } taps[] = {{bar.top + 2, 0, 2}, {(bar.top + bar.bottom) / 2, 29, 32}};
    for (const auto& t : taps) {
        SCOPED_TRACE(t.y);
        ASSERT_TRUE(wait_for([] { return media_state() == MEDIA_PLAYING; }));
        av_clock_start(20000);
        tap_at(across, t.y);
        EXPECT_TRUE(wait_for([&] {
            const int p = int(playback_position());
            return media_state() == MEDIA_PLAYING && p >= t.low && p <= t.high;
        })) << "position "
            << playback_position();
    }
    // Past the end: to the end, where the playback ends.
    tap_at(across, bar.bottom - 2);
    EXPECT_TRUE(wait_for([] { return !playback_active() || playback_position() >= 58; }));
}

TEST_F(StorageBox, PauseControlsAndTheEnd)
{
    put("short.mp4", "short.mp4");
    open_box();
    tap(kStoreCtlRow0);
    ASSERT_EQ(view(), kViewPlayback);
    ASSERT_TRUE(wait_for([] { return media_state() == MEDIA_PLAYING; }));
    // Pause and play.
    tap(kStoreCtlPause);
    EXPECT_TRUE(box->paused());
    EXPECT_EQ(media_state(), uint32_t(MEDIA_PAUSED));
    box->paint(canvas->dc, 0);
    EXPECT_EQ(colour_in(kStoreCtlPlay), plat::res::placeholder_rgb(3650)) << canvas->save("storage_paused");
    tap(kStoreCtlPlay);
    EXPECT_FALSE(box->paused());
    // The controls hide on timer 11; a tap on the picture only brings them back.
    box->on_timer(canvas->dc, kTimerOverlayAutoHide);
    EXPECT_EQ(box->controls_shown(), 0);
    EXPECT_TRUE(box->control_rect(kStoreCtlPause).empty());
    tap_at(240, 400);
    EXPECT_EQ(box->controls_shown(), 1);
    EXPECT_FALSE(box->paused());
    // The end of the file: timer 10 sees the stop and goes back to the list.
    ASSERT_TRUE(wait_for([] { return media_state() == MEDIA_STOPPING || !playback_active(); }, 10000));
    box->on_timer(canvas->dc, kTimerOverlayList);
    EXPECT_EQ(view(), kViewStorageBox);
    EXPECT_EQ(modes.back(), 3u);
}

TEST_F(StorageBox, MailViewStepsAndDeletes)
{
    std::vector<InboxMessage> mail;
    for (int i = 1; i <= 3; ++i)
        mail.push_back({1, "[title " + std::to_string(i) + "] body"});
    storagetest::set_inbox(mail);
    open_box();
    box->key_down(canvas->dc, 40);
    EXPECT_EQ(view(), kViewMail);
    EXPECT_EQ(box->inbox().title(), u"QV메일(1/3)");
    EXPECT_TRUE(box->control_rect(kStoreCtlPageUp).empty()) << "no previous message";
    tap(kStoreCtlPageDown);
    tap(kStoreCtlPageDown);
    EXPECT_EQ(box->inbox().title(), u"QV메일(3/3)");
    EXPECT_TRUE(box->control_rect(kStoreCtlPageDown).empty()) << "no next message";
    // Text lines are drawn in the white text area.
    box->paint(canvas->dc, 0);
    EXPECT_GT(canvas->ink({16, 320, 400, 736}, 0xFFFFFF), 0) << canvas->save("storage_mail");
    popup_answer = 0;
    tap(kStoreCtlDelete);
    EXPECT_EQ(popups, (std::vector<uint32_t>{POPUP_DELETE_SELECTED, POPUP_DELETED}));
    EXPECT_EQ(box->inbox().title(), u"QV메일(2/2)");
    EXPECT_EQ(si::inbox_lines(si::channel_list()).size(), 2u);
    box->key_down(canvas->dc, 38);
    EXPECT_EQ(view(), kViewStorageBox);
    storagetest::set_inbox({});
    box->key_down(canvas->dc, 40);
    EXPECT_EQ(box->inbox().title(), u"QV메일(0/0)");
    box->paint(canvas->dc, 0);
    EXPECT_EQ(colour_in(kStoreCtlDelete), plat::res::placeholder_rgb(3628)) << "delete disabled";
}

// In the playback view the volume keys step the volume through the overlay's volume bar,
// drawn in its playback layout while the controls are shown.
TEST_F(StorageBox, VolumeKeysUseTheVolumeBar)
{
    put("short.mp4", "short.mp4");
    CVolumePanel bar(pack->module);
    open_box(&bar);  // the overlay lends its volume bar
    sys_set_volume(5);
    tap(kStoreCtlRow0);
    ASSERT_EQ(view(), kViewPlayback);
    box->key_down(canvas->dc, 40);
    EXPECT_EQ(sys_get_volume(), 6);
    box->key_down(canvas->dc, 38);
    box->key_down(canvas->dc, 38);
    EXPECT_EQ(sys_get_volume(), 4);
    box->paint(canvas->dc, 0);
    const plat::gdi::Rect r = bar.get_rect();
    EXPECT_GT(canvas->ink(r, 0xFF00FF), 0) << canvas->save("storage_volume");
    EXPECT_EQ(r.right, 221) << "the bar of the storage box's layout, right edge 211";
    // Hidden controls hide the bar too.
    box->on_timer(canvas->dc, kTimerOverlayAutoHide);
    EXPECT_EQ(canvas->ink(r, 0xFF00FF), 0);
}

// The picture view's background button makes the picture the user's audio background:
// after the built-in pictures, replacing the one chosen before.
TEST_F(StorageBox, PictureBecomesTheAudioBackground)
{
    put("p.jpg", "first.jpg");
    qvtest::write_file(folder / "second.jpg", std::string("\xFF\xD8 not much of a picture"));
    open_box();
    // The viewing screen's built-in audio backgrounds.
    view_state_reset();
    for (int i = 0; i < view_state().audio_background_count; ++i)
        view_state().audio_backgrounds.add(std::vector<uint8_t>{uint8_t(i)});
    const size_t builtin = view_state().audio_backgrounds.count();
    for (const char* name : {"first.jpg", "second.jpg"}) {
        SCOPED_TRACE(name);
        while (current_name() != name)
            box->key_down(canvas->dc, 37);
        box->key_down(canvas->dc, 134);
        ASSERT_EQ(view(), kViewPicture);
        popups.clear();
        tap(kStoreCtlBackground);
        EXPECT_EQ(popups, (std::vector<uint32_t>{POPUP_SET_AUDIO_BG, POPUP_AUDIO_BG_CHANGED}));
        ASSERT_EQ(view_state().audio_backgrounds.count(), builtin + 1);
        EXPECT_EQ(view_state().audio_backgrounds.pictures.back(), qvtest::read_file(folder / name));
        box->key_down(canvas->dc, 134);
        EXPECT_EQ(view(), kViewStorageBox);
    }
    view_state_reset();
}

TEST_F(StorageBox, AFileThePlayerCannotOpenReturnsToTheList)
{
    qvtest::write_file(folder / "bad.mp4", std::string("not a movie"));
    put("short.mp4", "good.mp4");
    open_box();
    // The unreadable file is listed as damaged: tapping it opens nothing.
    ASSERT_EQ(storage_list().size(), 2u);
    EXPECT_EQ(std::count_if(storage_list().begin(), storage_list().end(),
                            [](const CStoreItem& i) { return i.name == "bad.mp4" && i.type == kStoreDamaged; }),
              1);
    fs::remove(folder / "good.mp4");  // gone before it is played
    tap(kStoreCtlRow0);
    EXPECT_EQ(view(), kViewStorageBox);
    tap(kStoreCtlRow0 + 1);
    EXPECT_EQ(view(), kViewStorageBox);
    EXPECT_EQ(playback_active(), 0);
}

}  // namespace
