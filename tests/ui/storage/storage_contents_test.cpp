// The storage list over a folder of real files made by ffmpeg and cjpeg: which files
// each tab lists and as what, newest first; check marks, deletion through the popups,
// a stored picture as the audio background, and the previews shown in the video window.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <thread>

#include "../../mp4/record/source_units.h"
#include "broadcast/si/settings.h"
#include "media/mp4/record/recorder.h"
#include "platform/fs/file.h"
#include "media/image/pic/pic_ops.h"
#include "platform/fs/path.h"
#include "platform/kernel/text.h"
#include "media/play/events.h"
#include "system/app_state.h"
#include "storage_stage.h"
#include "testsupport.h"
#include "ui/screens/storage_contents.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/popup_table.h"

namespace {

namespace fs = std::filesystem;
using namespace ui;

std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

// "녹화" in code page 949.
const std::string kKoreanName = "\xB3\xEC\xC8\xAD_0101_1";

struct FakeDisplay {
    std::vector<uint8_t> surface = std::vector<uint8_t>(115200, 0);
    int presents = 0;
    PicDisplay hooks()
    {
        return PicDisplay{[](void* u) { return static_cast<FakeDisplay*>(u)->surface.data(); },
                          [](void* u) { static_cast<FakeDisplay*>(u)->presents++; }, [](void*) { return int32_t{0}; },
                          [](void*, uint32_t) {}, this};
    }
    // Mean of the luma plane (240 x 320 at byte 0).
    double luma() const
    {
        double sum = 0;
        for (size_t i = 0; i < 76800; ++i)
            sum += surface[i];
        return sum / 76800;
    }
};

class StorageContents : public ::testing::Test {
protected:
    static inline fs::path source;  // the files, made once
    static void SetUpTestSuite()
    {
        if (!qvtest::have_tool("ffmpeg") || !qvtest::have_tool("cjpeg"))
            return;
        source = qvtest::scratch_dir("storage_contents_src");
        const std::string av = "-f lavfi -i testsrc2=size=320x240:rate=15 -f lavfi -i sine=frequency=440 -t 1 "
                               "-c:v libx264 -profile:v baseline -pix_fmt yuv420p -c:a aac ";
        const std::string a = "-f lavfi -i sine=frequency=440 -t 1 -c:a aac ";
        const std::pair<const char*, std::string> made[] = {
            {"av.mp4", av},
            {"sound.mp4", a},
            {"music.mp4", a + "-metadata:s:a:0 handler_name=musi"},
            {"video.mp4", "-f lavfi -i testsrc2=size=320x240:rate=15 -t 1 -c:v libx264 -pix_fmt yuv420p"},
        };
        std::string script;
        for (const auto& [name, args] : made)
            script += "ffmpeg -nostdin -v error -y -threads 1 " + args + " " + q(source / name) + " & ";
        // Flat pictures whose grey levels tell them apart once shown.
        for (int level : {40, 128, 220}) {
            char colour[8];
            std::snprintf(colour, sizeof colour, "%02X%02X%02X", level, level, level);
            script += std::string("ffmpeg -nostdin -v error -y -f lavfi -i color=c=0x") + colour +
                      ":size=320x240 -frames:v 1 -f image2 -c:v ppm " +
                      q(source / ("g" + std::to_string(level) + ".ppm")) + " & ";
        }
        script += "wait";
        ASSERT_EQ(qvtest::run(script).status, 0);
        for (int level : {40, 128, 220})
            ASSERT_EQ(qvtest::run("cjpeg -quality 80 " + q(source / ("g" + std::to_string(level) + ".ppm")) + " > " +
                                  q(source / ("g" + std::to_string(level) + ".jpg")))
                          .status,
                      0);
    }

    fs::path root, folder;
    FakeDisplay display;
    PicDisplay hooks{};
    void SetUp() override
    {
        QV_REQUIRE_TOOL("ffmpeg");
        QV_REQUIRE_TOOL("cjpeg");
        root = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        plat::set_phone_root(root.string());
        folder = root / "Vexa Store" / "QV";
        fs::create_directories(folder);
        hooks = display.hooks();
        pic_set_display(&hooks);
        si::settings_set_defaults();
        storage_list().clear();
    }
    void TearDown() override { pic_set_display(nullptr); }
    void put(const std::string& from, const std::string& as) { fs::copy_file(source / from, folder / as); }
    std::vector<uint8_t> bytes(const std::string& from) { return qvtest::read_file(source / from); }
    // The listed entries as name -> type.
    static std::map<std::string, int> listed()
    {
        std::map<std::string, int> out;
        for (const auto& i : storage_list())
            out[i.name] = i.type;
        return out;
    }
};

TEST_F(StorageContents, EachTabListsItsKindsNewestFirst)
{
    // Made in this order, so the newest is the last (file times advance by the
    // kernel's tick: a short pause between files keeps them apart).
    auto made_next = [] { std::this_thread::sleep_for(std::chrono::milliseconds(25)); };
    put("av.mp4", "av.mp4");
    made_next();
    put("sound.mp4", "sound.mp4");
    made_next();
    put("music.mp4", "music.mp4");
    made_next();
    put("video.mp4", "video.mp4");  // pictures without sound: a video entry
    made_next();
    put("av.mp4", "UPPER.MP4");  // the ending is compared without case
    made_next();
    put("av.mp4", "x.mp4.bak");  // ".mp4" inside the name is not the ending
    put("g40.jpg", "cap_0001.img");
    made_next();
    put("g128.jpg", "photo.JPG");
    made_next();
    put("g40.jpg", "notes.txt");
    qvtest::write_file(folder / "broken.mp4", std::string("not a movie"));
    fs::create_directory(folder / "folder.jpg");           // a folder is no picture
    put("av.mp4", "\xEB\x85\xB9\xED\x99\x94_0101_1.mp4");  // the host name is UTF-8

    const std::map<std::string, int> all = {
        {"av.mp4", kStoreVideo},      {"sound.mp4", kStoreAudio},          {"music.mp4", kStoreMusic},
        {"video.mp4", kStoreVideo},   {"UPPER.MP4", kStoreVideo},          {"cap_0001.img", kStorePicture},
        {"photo.JPG", kStorePicture}, {kKoreanName + ".mp4", kStoreVideo}, {"broken.mp4", kStoreDamaged},
    };
    const struct {
        int tab;
        std::set<int> types;
    } tabs[] = {{0, {1, 2, 4, 8, 16}}, {1, {1}}, {2, {2, 4}}, {3, {8}}};
    for (const auto& t : tabs) {
        SCOPED_TRACE("tab " + std::to_string(t.tab));
        std::map<std::string, int> expected;
        for (const auto& [name, type] : all)
            if (t.types.count(type))
                expected[name] = type;
        EXPECT_EQ(storage_box_scan_files(kStorageTabMask[t.tab]), int32_t(expected.size()));
        EXPECT_EQ(listed(), expected);
        for (const auto& i : storage_list()) {
            EXPECT_EQ(i.checked, 0u);
            const std::u16string host = plat::cp949_to_u16(i.name);
            EXPECT_EQ(i.size, uint32_t(fs::file_size(folder / plat::u16_to_utf8(host)))) << i.name;
        }
    }
    // Newest first: the order the files were made in, reversed.
    storage_box_scan_files(15);
    std::vector<std::string> order;
    for (const auto& i : storage_list())
        order.push_back(i.name);
    const std::vector<std::string> made = {"av.mp4",    "sound.mp4",    "music.mp4", "video.mp4",
                                           "UPPER.MP4", "cap_0001.img", "photo.JPG", kKoreanName + ".mp4"};
    EXPECT_EQ(order, std::vector<std::string>(made.rbegin(), made.rend()));
    for (size_t i = 1; i < storage_list().size(); ++i)
        EXPECT_FALSE(store_item_newer(storage_list()[i], storage_list()[i - 1]));
}

// A capture written by the program's own capture writer (portrait slot, 240 x 320) is a
// picture entry under the capture naming, and its preview decodes.
TEST_F(StorageContents, OurCaptureIsListedAndPreviewed)
{
    QV_REQUIRE_TOOL("djpeg");
    std::vector<uint8_t> slot(115200, 128);
    std::fill(slot.begin(), slot.begin() + 76800, uint8_t(180));
    uint8_t* planes[3] = {slot.data(), slot.data() + 76800, slot.data() + 96000};
    const int32_t pitches[3] = {240, 120, 120};
    ASSERT_EQ(pic_save_capture_jpeg(planes, pitches, 320, u"\\Vexa Store\\QV\\News_0001.img"), 0);
    ASSERT_EQ(qvtest::run("djpeg -strict " + q(folder / "News_0001.img") + " > /dev/null").status, 0);
    ASSERT_EQ(storage_box_scan_files(kStorageTabMask[3]), 1);
    EXPECT_EQ(storage_list()[0].type, kStorePicture);
    EXPECT_EQ(storage_list()[0].name, "News_0001.img");
    const int before = display.presents;
    storage_box_load_image(kStorePicture, "News_0001.img");
    EXPECT_GT(display.presents, before);
    EXPECT_GT(display.luma(), 120.0);
    EXPECT_EQ(storage_box_scan_files(kStorageTabMask[1]), 0);  // not on the video tab
}

// A recording made by our recorder (named by it from the service) is a video entry whose
// display name is the recorder's name without ".mp4"; its preview is its first picture.
TEST_F(StorageContents, OurRecordingIsListedUnderItsName)
{
    static rectest::Source src = rectest::make_source(qvtest::scratch_dir("storage_rec_source"), 2);
    rectest::set_param_sets(src);
    plat::set_disk_free_override(uint64_t(1) << 32);
    static rectest::ScriptedSource reception;
    record_source_seam().connect(&reception);
    RecordRequest req;
    ASSERT_EQ(record_start(&req), 1);
    record_set_state(RECORD_ACTIVE);
    rectest::feed(&media_rings().rec, src.units);
    ASSERT_EQ(record_stop(0), 1);
    plat::set_disk_free_override(std::nullopt);
    const std::string name = plat::u16_to_cp949(req.name);
    ASSERT_TRUE(fs::exists(folder / name)) << name;

    ASSERT_EQ(storage_box_scan_files(kStorageTabMask[1]), 1);
    EXPECT_EQ(storage_list()[0].name, name);
    EXPECT_EQ(storage_list()[0].type, kStoreVideo);
    EXPECT_EQ(storage_list()[0].size, uint32_t(fs::file_size(folder / name)));
    // "News_MMDD_1.mp4"
    EXPECT_EQ(name.substr(0, 5), "News_");
    EXPECT_EQ(name.size(), std::string("News_0000_1.mp4").size());
    EXPECT_EQ(storage_box_scan_files(kStorageTabMask[2]), 0);
    const int before = display.presents;
    storage_box_load_image(kStoreVideo, name);
    EXPECT_GT(display.presents, before);
    EXPECT_GT(display.luma(), 30.0);
}

TEST_F(StorageContents, EmptyOrMissingFolderGivesNothing)
{
    EXPECT_EQ(storage_box_scan_files(15), 0);
    EXPECT_TRUE(storage_list().empty());
    EXPECT_TRUE(storage_box_all_checked());
    fs::remove_all(folder);
    storage_list().push_back(CStoreItem{});
    EXPECT_EQ(storage_box_scan_files(15), 0);
    EXPECT_TRUE(storage_list().empty());
}

TEST_F(StorageContents, SelectAllAndDeletionThroughThePopups)
{
    for (const char* n : {"a.img", "b.img", "c.img", "d.img"})
        put("g40.jpg", n);
    ASSERT_EQ(storage_box_scan_files(8), 4);
    auto& l = storage_list();
    // Select all: with some or none checked it checks all; with all checked it clears.
    l[1].checked = 1;
    storage_box_select_all();
    EXPECT_TRUE(storage_box_all_checked());
    storage_box_select_all();
    EXPECT_TRUE(std::none_of(l.begin(), l.end(), [](const CStoreItem& i) { return i.checked; }));
    EXPECT_FALSE(storage_box_all_checked());

    std::vector<uint32_t> asked;
    int32_t answer = 0;
    storagetest::StagedPieces s;
    s.on.popup = [&](uint32_t id, uint32_t) {
        asked.push_back(id);
        return id == POPUP_DELETE_SELECTED ? answer : 0;
    };
    // Nothing checked: no popup, nothing deleted.
    EXPECT_EQ(storage_box_delete_checked(s, 8), 0);
    EXPECT_TRUE(asked.empty());
    // Not confirmed: nothing deleted.
    const std::string first = l[0].name, third = l[2].name;
    l[0].checked = l[2].checked = 1;
    answer = 1;
    EXPECT_EQ(storage_box_delete_checked(s, 8), 0);
    EXPECT_EQ(asked, std::vector<uint32_t>{POPUP_DELETE_SELECTED});
    EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 4);
    // Confirmed: both files go, the popup tells it, the list is scanned again. A file
    // that has gone meanwhile is no reason to stop.
    asked.clear();
    answer = 0;
    fs::remove(folder / first);
    EXPECT_EQ(storage_box_delete_checked(s, 8), 1);
    EXPECT_EQ(asked, (std::vector<uint32_t>{POPUP_DELETE_SELECTED, POPUP_DELETED}));
    EXPECT_FALSE(fs::exists(folder / third));
    EXPECT_EQ(l.size(), 2u);
    for (const auto& i : l)
        EXPECT_TRUE(fs::exists(folder / i.name));
}

// A recording cut off and not repairable is listed as damaged on the all-contents tab
// and can be deleted; one being recorded (its journal beside it) is not listed.
TEST_F(StorageContents, ADamagedRecordingIsListedAndCanBeDeleted)
{
    std::string cut(4096, '\0');
    const std::string head = std::string("\0\0\0 ftypjxs3512 jxm3k3g13gp5avc1\0\0\0\0mdat", 40);
    cut.replace(0, head.size(), head);
    qvtest::write_file(folder / "cut.mp4", cut);
    qvtest::write_file(folder / "recording.mp4", cut);
    qvtest::write_file(folder / "recording.mp4.jnl", std::string("QVRJ\0\0\0\x01", 8));
    put("av.mp4", "av.mp4");
    ASSERT_EQ(storage_box_scan_files(kStorageTabMask[0]), 2);
    EXPECT_EQ(listed(), (std::map<std::string, int>{{"av.mp4", kStoreVideo}, {"cut.mp4", kStoreDamaged}}));
    for (int tab = 1; tab < 4; ++tab) {
        storage_box_scan_files(kStorageTabMask[tab]);
        EXPECT_EQ(listed().count("cut.mp4"), 0u) << tab;
    }
    storage_box_scan_files(kStorageTabMask[0]);
    for (auto& i : storage_list())
        i.checked = i.name == "cut.mp4";
    storagetest::StagedPieces s;
    s.on.popup = [](uint32_t, uint32_t) { return 0; };
    EXPECT_EQ(storage_box_delete_checked(s, kStorageTabMask[0]), 1);
    EXPECT_FALSE(fs::exists(folder / "cut.mp4"));
    EXPECT_TRUE(fs::exists(folder / "recording.mp4"));
    EXPECT_EQ(listed(), (std::map<std::string, int>{{"av.mp4", kStoreVideo}}));
}

TEST_F(StorageContents, StoredPictureBecomesTheAudioBackground)
{
    const std::string fits(35, 'n');  // with ".img": 39 bytes, the longest name kept
    const std::string too_long(36, 'n');
    put("g220.jpg", fits + ".img");
    put("g128.jpg", too_long + ".img");
    // The viewing screen's audio backgrounds: the built-in ones, then the user's.
    view_state_reset();
    for (int i = 0; i < view_state().audio_background_count; ++i)
        view_state().audio_backgrounds.add(std::vector<uint8_t>{uint8_t(i)});
    const size_t builtin = view_state().audio_backgrounds.count();
    auto user = [&] {
        const ImageList& l = view_state().audio_backgrounds;
        return l.count() > builtin ? l.pictures.back() : std::vector<uint8_t>();
    };
    // What is posted to the main window.
    static std::vector<std::pair<uint32_t, intptr_t>> posted;
    posted.clear();
    broadcast_set_event_sink([](EventTarget target, uint32_t code, uint32_t lp) {
        if (target == EventTarget::MainWindow)
            posted.emplace_back(code, intptr_t(lp));
    });
    std::vector<uint32_t> asked;
    int32_t answer = 1;
    storagetest::StagedPieces s;
    s.on.popup = [&](uint32_t id, uint32_t) {
        asked.push_back(id);
        return id == POPUP_SET_AUDIO_BG ? answer : 0;
    };
    si::UserSettings& us = si::user_settings();
    const char* name_field = reinterpret_cast<const char*>(us.bytes + 288);

    // Not confirmed: nothing changes.
    EXPECT_EQ(storage_box_set_background(s, fits + ".img"), 0);
    EXPECT_TRUE(user().empty());
    EXPECT_TRUE(posted.empty());

    answer = 0;
    asked.clear();
    EXPECT_EQ(storage_box_set_background(s, fits + ".img"), 1);
    EXPECT_EQ(asked, (std::vector<uint32_t>{POPUP_SET_AUDIO_BG, POPUP_AUDIO_BG_CHANGED}));
    EXPECT_EQ(std::string(name_field), fits + ".img");
    EXPECT_EQ(us.word(54), 1u);
    EXPECT_EQ(user(), bytes("g220.jpg"));
    EXPECT_EQ(posted, (std::vector<std::pair<uint32_t, intptr_t>>{{DMBEVT_DISPLAY_RESUME, 1}}));

    // 40 bytes do not fit with their end: the name is cleared, and the settings no
    // longer claim a stored file.
    EXPECT_EQ(storage_box_set_background(s, too_long + ".img"), 1);
    EXPECT_EQ(std::count(us.bytes + 288, us.bytes + 328, 0), 40);
    EXPECT_EQ(us.word(54), 0u);
    EXPECT_EQ(user(), bytes("g128.jpg"));
    // The user's picture replaces the one before: it stays one after the built-in ones.
    EXPECT_EQ(view_state().audio_backgrounds.count(), builtin + 1);
    EXPECT_EQ(view_state().audio_backgrounds.pictures.front(), std::vector<uint8_t>{0});
    broadcast_set_event_sink(nullptr);
    view_state_reset();
}

TEST_F(StorageContents, PreviewsShowTheRightPicture)
{
    put("av.mp4", "rec.mp4");
    put("g40.jpg", "dark.jpg");
    put("g220.jpg", "light.img");
    put("g128.jpg", "mid.jpg");
    // The viewing screen's pictures: its first built-in audio background, and the first
    // banner received once there is one.
    view_state_reset();
    view_state().audio_backgrounds.add(bytes("g40.jpg"));
    view_state().audio_backgrounds.add(bytes("g220.jpg"));
    std::vector<uint8_t> banner;
    auto shown = [&](uint8_t type, const std::string& name) {
        view_state().banners.clear();
        if (!banner.empty()) {
            view_state().banners.add(banner);
            view_state().banners.add(bytes("g220.jpg"));
        }
        std::fill(display.surface.begin(), display.surface.end(), 0);
        const int before = display.presents;
        storage_box_load_image(type, name);
        return display.presents > before ? display.luma() : -1.0;
    };
    // JPEG pictures keep full-range luma: the shown grey is the picture's.
    auto near = [](double v, double level) { return v > level - 8 && v < level + 8; };
    // Pictures: the file itself (both endings hold JPEG data).
    EXPECT_PRED2(near, shown(kStorePicture, "dark.jpg"), 40);
    EXPECT_PRED2(near, shown(kStorePicture, "light.img"), 220);
    EXPECT_EQ(shown(kStorePicture, "missing.jpg"), -1.0);
    // A recording: its first picture (testsrc2 is bright and busy, never black).
    EXPECT_GT(shown(kStoreVideo, "rec.mp4"), 30.0);
    // Sound only: the built-in background while there is no banner and no user file...
    EXPECT_PRED2(near, shown(kStoreAudio, "x.mp4"), 40);
    // ... the user's stored file once the settings name one that exists ...
    si::UserSettings& us = si::user_settings();
    std::memcpy(us.bytes + 288, "light.img", 10);
    us.set_word(54, 1);
    EXPECT_PRED2(near, shown(kStoreMusic, "x.mp4"), 220);
    // ... and a received banner before both.
    banner = bytes("g128.jpg");
    EXPECT_PRED2(near, shown(kStoreAudio, "x.mp4"), 128);
    // A user file that has gone falls back to the built-in picture.
    banner.clear();
    fs::remove(folder / "light.img");
    EXPECT_PRED2(near, shown(kStoreAudio, "x.mp4"), 40);
    view_state_reset();
}

TEST_F(StorageContents, OversizedOrEmptyPicturesAreNotRead)
{
    std::vector<uint8_t> big = bytes("g128.jpg");
    big.resize(kStoredPictureMaxBytes + 1, 0);
    qvtest::write_file(folder / "huge.jpg", big);
    qvtest::write_file(folder / "empty.jpg", std::string());
    put("g128.jpg", "ok.jpg");
    std::vector<uint8_t> out;
    EXPECT_FALSE(storage_box_read_file("huge.jpg", &out));
    EXPECT_FALSE(storage_box_read_file("empty.jpg", &out));
    EXPECT_FALSE(storage_box_read_file("none.jpg", &out));
    EXPECT_TRUE(out.empty());
    EXPECT_TRUE(storage_box_read_file("ok.jpg", &out));
    EXPECT_EQ(out, bytes("g128.jpg"));
    const int before = display.presents;
    storage_box_load_image(kStorePicture, "huge.jpg");
    EXPECT_EQ(display.presents, before);
}

}  // namespace
