// Reading mail in the storage box of the program, from the reception engine's inbox: a message shown is read (the unread count falls, and the guide file
// saved at exit keeps it read), and a picture message received over the data carousel,
// which writes it into the folder of its module, is shown.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>

#include "../ui-base/fixture.h"
#include "app/live/wiring.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/inbox.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "media/image/pic/pic_ops.h"
#include "media/play/display.h"
#include "platform/fs/path.h"
#include "platform/kernel/text.h"
#include "system/datetime.h"
#include "testsupport.h"
#include "ui/screens/storage_box.h"
#include "ui/screens/view_screen.h"
#include "ui/toolkit/overlay_services.h"
#include "ui/toolkit/ui_state.h"

namespace {

namespace fs = std::filesystem;
using namespace ui;

std::string cp(const char* utf8) { return plat::u16_to_cp949(plat::utf8_to_u16(utf8)); }

// The video window: what was shown in it last.
struct FakeDisplay {
    std::vector<uint8_t> surface = std::vector<uint8_t>(115200, 0);
    int presents = 0;
    PicDisplay hooks()
    {
        return PicDisplay{[](void* u) { return static_cast<FakeDisplay*>(u)->surface.data(); },
                          [](void* u) { static_cast<FakeDisplay*>(u)->presents++; }, [](void*) { return int32_t{0}; },
                          [](void*, uint32_t) {}, this};
    }
    double luma() const
    {
        double sum = 0;
        for (size_t i = 0; i < 76800; ++i)
            sum += surface[i];
        return sum / 76800;
    }
};

std::vector<plat::res::ManifestEntry> storage_rows()
{
    std::vector<plat::res::ManifestEntry> rows;
    for (const char* f : {"tools/respack/manifest.tsv", "tools/respack/manifest.d/storage.tsv"}) {
        std::string error;
        const auto text = qvtest::read_file(qvtest::source_dir() / f);
        const auto part = plat::res::parse_manifest(std::string(text.begin(), text.end()), &error);
        rows.insert(rows.end(), part.begin(), part.end());
    }
    return rows;
}

class MailReading : public ::testing::Test {
protected:
    fs::path root, folder;
    FakeDisplay display;
    PicDisplay hooks{};
    std::unique_ptr<uitest::Pack> pack;
    uitest::Canvas canvas{480, 800, 0};
    std::unique_ptr<live::Program> program;
    std::unique_ptr<CStorageBox> box;

    void SetUp() override
    {
        root = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        plat::set_phone_root(root.string());
        folder = root / "Vexa Store" / "QV";
        fs::create_directories(folder);
        program = std::make_unique<live::Program>();  // the media and popups the overlay lends
        {
            std::lock_guard lock(si::store_mutex());
            si::ServiceStore& st = si::store();
            st.inbox_count = 0;
            std::memset(st.inbox, 0, sizeof st.inbox);
            st.inbox_valid = 1;
        }
        si::guide_changed_flag() = 0;
        hooks = display.hooks();
        pic_set_display(&hooks);
        pack = std::make_unique<uitest::Pack>(storage_rows());
        ui_shared() = {};
    }
    void TearDown() override
    {
        box.reset();
        pic_set_display(nullptr);
        plat::set_phone_root("");
    }
    // A message of the broadcast's message table.
    static void broadcast_message(const std::string& title, const std::string& body)
    {
        si::InboxEntry e{};
        std::strncpy(e.title, title.c_str(), sizeof e.title - 1);
        std::strncpy(e.body, body.c_str(), sizeof e.body - 1);
        ASSERT_GE(si::mail_list_insert(si::channel_list(), 1, &e, sizeof e), 0);
    }
    // The storage box as the toolbar opens it, lent the program's popups and media as the
    // overlay lends them, then the mail view (the down key).
    void open_mail()
    {
        OverlayPieces lent;
        lent.media = &overlay_services().media();
        lent.popups = &overlay_services().popups();
        box = std::make_unique<CStorageBox>(pack->module, 0, lent);
        box->set_dc(canvas.dc);
        ui_shared().current_view = kViewStorageBox;
        box->reload();
        box->paint(canvas.dc, 0);
        box->load_selected(canvas.dc);
        box->key_down(canvas.dc, 40);
        ASSERT_EQ(ui_shared().current_view, kViewMail);
    }
    void tap(int32_t id)
    {
        const plat::gdi::Rect r = box->control_rect(id);
        ASSERT_FALSE(r.empty()) << "control " << id;
        box->pen_down(canvas.dc, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
        box->pen_up(canvas.dc, (r.left + r.right) / 2, (r.top + r.bottom) / 2);
    }
    static std::vector<uint32_t> read_flags(const si::ServiceStore& st)
    {
        std::vector<uint32_t> v;
        for (int k = 0; k < st.inbox_count; ++k)
            v.push_back(st.inbox[k].read);
        return v;
    }
};

TEST_F(MailReading, AShownMessageIsReadAndStaysReadAfterARestart)
{
    broadcast_message(cp("QV 방송 안내"), cp("QV 모바일 방송에 오신 것을 환영합니다."));
    broadcast_message(cp("편성 변경"), cp("오늘 밤 특별 기획 드라마가 방송됩니다."));
    broadcast_message(cp("데이터 방송"), "");
    si::guide_changed_flag() = 0;
    ASSERT_EQ(si::inbox_unread_count(), 3);

    // The first message is shown as the mail view opens; each page button shows the next.
    open_mail();
    EXPECT_EQ(box->inbox().title(), u"QV메일(1/3)");
    EXPECT_EQ(si::inbox_unread_count(), 2);
    // Painting it again (the overlay repaints) reads nothing more.
    box->paint(canvas.dc, 0);
    box->load_selected(canvas.dc);
    EXPECT_EQ(si::inbox_unread_count(), 2);
    tap(kStoreCtlPageDown);
    EXPECT_EQ(si::inbox_unread_count(), 1);
    tap(kStoreCtlPageDown);
    EXPECT_EQ(box->inbox().title(), u"QV메일(3/3)");
    EXPECT_EQ(si::inbox_unread_count(), 0);
    // Going back to a message read already changes nothing.
    tap(kStoreCtlPageUp);
    EXPECT_EQ(si::inbox_unread_count(), 0);

    // The inbox is part of the guide file, which the exit saves when it changed.
    EXPECT_EQ(si::guide_changed_flag(), 1u);
    auto saved = std::make_unique<si::ServiceStore>();
    {
        std::lock_guard lock(si::store_mutex());
        *saved = si::store();
    }
    saved->service_count = 1;  // a guide worth saving
    ASSERT_EQ(si::epg_file_save(*saved), 1);
    auto loaded = std::make_unique<si::ServiceStore>();
    ASSERT_EQ(si::epg_file_load(*loaded), 1);
    EXPECT_EQ(loaded->inbox_count, 3);
    EXPECT_EQ(read_flags(*loaded), (std::vector<uint32_t>{1, 1, 1}));

    // A message arriving later is unread, and the mail view shows it first.
    broadcast_message(cp("새 소식"), cp("본문"));
    EXPECT_EQ(si::inbox_unread_count(), 1);
    box->key_down(canvas.dc, 38);
    box->key_down(canvas.dc, 40);
    EXPECT_EQ(si::inbox_unread_count(), 0);
}

// The carousel writes a received file into the folder of its module inside the storage
// folder, and the inbox names it by that whole path.
TEST_F(MailReading, APictureMessageFromTheCarouselIsShown)
{
    fs::create_directories(folder / "이미지");
    std::vector<uint8_t> slot(115200, 128);
    std::fill(slot.begin(), slot.begin() + 76800, uint8_t(200));
    uint8_t* planes[3] = {slot.data(), slot.data() + 76800, slot.data() + 96000};
    const int32_t pitches[3] = {240, 120, 120};
    ASSERT_EQ(pic_save_capture_jpeg(planes, pitches, 320, u"\\Vexa Store\\QV\\이미지\\QVMAIL01"), 0);
    // As the viewing screen hands a written carousel file to the inbox.
    const uint32_t t = time_to_seconds_1980(2026, 12, 14, 9, 0, 0);
    time_set_fixed_now(t);
    si::inbox_add_file(si::channel_list(), u"\\Vexa Store\\QV\\이미지\\QVMAIL01");
    time_set_fixed_now(t + 60);
    si::inbox_add_file(si::channel_list(), u"\\Vexa Store\\QV\\이미지\\QVMAIL02");  // not written
    time_set_fixed_now(0);

    // The video window as the overlay places it for the storage box: in the preview.
    ASSERT_EQ(display_open(0), 1);
    video_mode_reset();
    video_set_mode(3, &kStorePreviewRect);
    open_mail();
    ASSERT_EQ(box->inbox().count(), 2);
    // The newest first: the missing one shows an empty picture area, the video window left
    // alone behind white.
    ASSERT_EQ(box->inbox().current()->type, 3);
    EXPECT_EQ(display.presents, 0);
    const plat::gdi::Rect area{kStoreMailPictureRect.left, kStoreMailPictureRect.top, kStoreMailPictureRect.right,
                               kStoreMailPictureRect.bottom};
    EXPECT_EQ(canvas.ink(area, 0xFFFFFF), 0) << canvas.save("mail-missing");
    tap(kStoreCtlPageDown);
    EXPECT_EQ(box->inbox().current()->text, cp("\\Vexa Store\\QV\\이미지\\QVMAIL01"));
    EXPECT_GT(display.presents, 0) << "the picture was not shown";
    EXPECT_GT(display.luma(), 150.0);
    // It shows through the key colour, where the video window now lies.
    EXPECT_EQ(canvas.ink(area, 0xFF00FF), 0) << canvas.save("mail-picture");
    EXPECT_EQ(display_destination_rect(), kStoreMailPictureRect);
    EXPECT_EQ(si::inbox_unread_count(), 0);
    // Back in the contents list the video window is in the preview again.
    box->key_down(canvas.dc, 38);
    EXPECT_EQ(display_destination_rect(), kStorePreviewRect);
    display_close();
    video_mode_reset();
}

// Only files under the storage folder are read for a picture message.
TEST_F(MailReading, APictureMessageOutsideTheStorageFolderIsNotRead)
{
    qvtest::write_file(root / "Windows" / "QVMAIL09", std::string("\xFF\xD8\xFF", 3));
    fs::create_directories(folder / "m");
    std::vector<uint8_t> out;
    for (const char* path : {"\\Windows\\QVMAIL09", "\\Vexa Store\\QV\\..\\..\\Windows\\QVMAIL09",
                             "\\Vexa Store\\QVX\\m\\a", "\\Vexa Store\\QV\\"}) {
        EXPECT_FALSE(storage_box_read_path(path, &out)) << path;
        EXPECT_TRUE(out.empty());
    }
    qvtest::write_file(folder / "m" / "QVMAIL01", std::string("abc"));
    // The separators the carousel's path may carry.
    for (const char* path : {"\\Vexa Store\\QV\\m\\QVMAIL01", "\\Vexa Store\\QV//m//QVMAIL01"}) {
        EXPECT_TRUE(storage_box_read_path(path, &out)) << path;
        EXPECT_EQ(out.size(), 3u);
    }
}

}  // namespace
