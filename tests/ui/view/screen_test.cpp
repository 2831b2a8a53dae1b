// The viewing screen's drawing, backgrounds and pictures, and the scan it follows.
#include <algorithm>
#include <fstream>

#include "../ui-base/fixture.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "platform/fs/file.h"
#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "system/app_state.h"
#include "testsupport.h"
#include "ui/screens/view_text.h"
#include "view_fixture.h"

using namespace viewtest;
using namespace plat;
using namespace plat::win;
using Lines = std::vector<std::string>;

namespace {

class Screen : public ViewFixture {
protected:
    void write(const std::filesystem::path& p, const std::vector<uint8_t>& bytes)
    {
        std::filesystem::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    // A stand-in JPEG of n bytes (the marker and padding: the list holds bytes, it does
    // not decode them).
    static std::vector<uint8_t> jpeg(size_t n, uint8_t fill)
    {
        std::vector<uint8_t> b(n, fill);
        b[0] = 0xFF;
        b[1] = 0xD8;
        return b;
    }
    // The image font file with every picture in place; `cut` bytes short at the end.
    void write_font_file(size_t cut = 0, bool spoil_first_background = false)
    {
        std::vector<uint8_t> f(539427, 0);
        auto put = [&f](uint32_t off, uint32_t len, uint8_t fill) {
            auto j = jpeg(len, fill);
            std::copy(j.begin(), j.end(), f.begin() + off);
        };
        const uint32_t ch[4][2] = {{296, 14446}, {14744, 14485}, {29232, 14446}, {43680, 14494}};
        for (int i = 0; i < 4; ++i)
            put(ch[i][0], ch[i][1], uint8_t(i + 1));
        const uint32_t bg[14][2] = {{136988, 26951}, {163940, 27316}, {191256, 26401}, {217660, 27130}, {244792, 26517},
                                    {271312, 26770}, {298084, 27076}, {325160, 27150}, {352312, 27415}, {407036, 26799},
                                    {433836, 26173}, {460012, 26152}, {486164, 26396}, {512560, 26867}};
        for (int i = 0; i < 14; ++i)
            put(bg[i][0], bg[i][1], uint8_t(0x40 + i));
        if (spoil_first_background)
            f[136988] = 0;
        f.resize(f.size() - cut);
        write(root / "Windows" / "img_sdmb.fnt", f);
    }
    // The engine's inbox out of its order: a read message first, then the unread received
    // item (kind 2 a text "[title] body", kind 3 a file by its path).
    static void inbox_with_item(uint8_t kind, const std::string& title, const std::string& body = "")
    {
        std::lock_guard lock(si::store_mutex());
        si::ServiceStore& st = si::store();
        st.inbox[0] = si::InboxEntry{};
        st.inbox[0].kind = 1;
        st.inbox[0].read = 1;
        std::snprintf(st.inbox[0].title, sizeof st.inbox[0].title, "old");
        st.inbox[1] = si::InboxEntry{};
        st.inbox[1].kind = kind;
        std::snprintf(st.inbox[1].title, sizeof st.inbox[1].title, "%s", title.c_str());
        std::snprintf(st.inbox[1].body, sizeof st.inbox[1].body, "%s", body.c_str());
        st.inbox_count = 2;
        st.inbox_valid = 1;
    }
    // The screen hands the item it took back to the inbox, which puts itself in order.
    static bool handed_to_inbox()
    {
        std::lock_guard lock(si::store_mutex());
        return si::store().inbox[0].read == 0;
    }
    static void clear_inbox()
    {
        std::lock_guard lock(si::store_mutex());
        si::store().inbox_count = 0;
    }
};

TEST_F(Screen, TheWholeScreenIsTheOverlayKeyColour)
{
    make_view();
    for (auto [x, y] : {std::pair{0, 0}, {479, 799}, {240, 400}})
        EXPECT_EQ(gdi::get_pixel(view->back_dc(), x, y), CViewScreen::kKeyColour);
    gdi::Hdc dc = get_dc(main);
    EXPECT_EQ(view->blit_backbuffer(dc, 0, 0, 480, 800, 1), 1);
    EXPECT_EQ(gdi::get_pixel(dc, 100, 700), CViewScreen::kKeyColour);
    release_dc(main, dc);
}

TEST_F(Screen, TheClosingNoticeIsWhiteTextOnBlackInItsBand)
{
    make_view();
    view->show_background(0, 4, 0);
    int inside = 0, outside = 0;
    for (int y = 0; y < 800; y += 2)
        for (int x = 0; x < 480; x += 2) {
            const uint32_t p = gdi::get_pixel(view->back_dc(), x, y);
            if (p != 0)
                (x >= 262 - 57 && x < 262 ? inside : outside) += 1;  // the label's box
        }
    EXPECT_GT(inside, 50);
    EXPECT_EQ(outside, 0);
}

TEST_F(Screen, ChannelPicturesFromTheStorageFolderElseFromTheFontFile)
{
    write_font_file();
    make_view();
    // No CLI pictures: the 4 of the font file; the 14 backgrounds.
    EXPECT_EQ(view->channel_pictures().count(), 4u);
    EXPECT_EQ(view->channel_pictures().pictures[2][2], 3);
    EXPECT_EQ(view_state().audio_backgrounds.count(), 14u);
    view.reset();
    // 13 CLI pictures: 12 are read.
    for (int i = 1; i <= 13; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "CLI-%02d.jpg", i);
        write(root / "Vexa Store" / "QV" / "common" / name, jpeg(100, uint8_t(i)));
    }
    make_view();
    EXPECT_EQ(view->channel_pictures().count(), 12u);
    EXPECT_EQ(view->channel_pictures().pictures[11][2], 12);
    view.reset();
    // A gap ends the loading.
    std::filesystem::remove(root / "Vexa Store" / "QV" / "common" / "CLI-03.jpg");
    make_view();
    EXPECT_EQ(view->channel_pictures().count(), 2u);
}

// The font file's pictures are read only when whole and a JPEG: a short or damaged file
// gives fewer pictures, never bytes from outside a picture.
TEST_F(Screen, AShortOrDamagedFontFileGivesOnlyItsWholePictures)
{
    write_font_file(/*cut=*/100, /*spoil_first_background=*/true);
    make_view();
    EXPECT_EQ(view->channel_pictures().count(), 4u);
    // The first is no JPEG and the last is cut short.
    EXPECT_EQ(view_state().audio_backgrounds.count(), 12u);
    view.reset();
    std::filesystem::remove(root / "Windows" / "img_sdmb.fnt");
    make_view();
    EXPECT_EQ(view->channel_pictures().count(), 0u);
    EXPECT_EQ(view_state().audio_backgrounds.count(), 0u);
    // An empty list never runs the slide timer (and so never divides by its count).
    fake.mode = 1;
    view->show_background(0, 3, 0);
    view->show_background(0, 1, 0);
    advance(1000);
    EXPECT_EQ(view->slide_index(), 0);
}

TEST_F(Screen, AudioBackgroundsCycleOrShowTheUsersPicture)
{
    write_font_file();
    make_view();
    fake.mode = 1;
    view->show_background(0, 3, 0);
    EXPECT_EQ(view->slide_list(), &view_state().audio_backgrounds);
    advance(400 * 3 + 5);
    EXPECT_EQ(view->slide_index(), 3);
    advance(400 * 11);
    EXPECT_EQ(view->slide_index(), 0);  // 14 pictures, round again
    view.reset();

    // The user's picture (setting 54 above 0): shown once, no timer.
    si::user_settings().set_word(si::kWordBackground, 1);
    si::user_settings().set_background_name("mine.jpg");
    write(root / "Vexa Store" / "QV" / "mine.jpg", jpeg(500, 0x77));
    view = std::make_unique<CViewScreen>(main, services());
    ASSERT_EQ(view_state().audio_backgrounds.count(), 15u);
    view->show_background(0, 3, 0);
    EXPECT_EQ(view->slide_index(), 14);
    advance(1000);
    EXPECT_EQ(view->slide_index(), 14);
    view.reset();

    // A picture that does not open resets the setting.
    si::user_settings().set_background_name("gone.jpg");
    view = std::make_unique<CViewScreen>(main, services());
    EXPECT_EQ(si::user_settings().word(si::kWordBackground), 0u);
    EXPECT_EQ(view_state().audio_backgrounds.count(), 14u);
}

// A stored name field with no end names no picture, though a file carries its first 39
// bytes: the built-in pictures are shown and the choice goes back to them.
TEST_F(Screen, ABackgroundNameWithoutItsEndNamesNoPicture)
{
    write_font_file();
    const std::string name = std::string(36, 'n') + ".jpg";
    ASSERT_EQ(name.size(), size_t(si::kBackgroundNameBytes));
    write(root / "Vexa Store" / "QV" / name.substr(0, 39), jpeg(500, 0x77));
    si::user_settings().set_word(si::kWordBackground, 1);
    std::memcpy(si::user_settings().bytes + si::kBackgroundNameOffset, name.data(), name.size());
    make_view();
    EXPECT_EQ(si::user_settings().word(si::kWordBackground), 0u);
    EXPECT_EQ(view_state().audio_backgrounds.count(), 14u);
    view->show_background(0, 3, 0);
    EXPECT_EQ(view->slide_index(), 0);
}

// The user's background choice stands on its own picture: a font file that is missing
// or gives fewer pictures neither drops the choice nor the picture.
TEST_F(Screen, TheUsersPictureIsKeptWhateverTheFontFileGave)
{
    struct Case {
        const char* name;
        bool font;
        size_t builtin;
    };
    const Case cases[] = {{"no font file", false, 0}, {"a damaged font file", true, 12}};
    write(root / "Vexa Store" / "QV" / "mine.jpg", jpeg(500, 0x77));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view.reset();
        std::filesystem::remove(root / "Windows" / "img_sdmb.fnt");
        if (c.font)
            write_font_file(/*cut=*/100, /*spoil_first_background=*/true);
        si::user_settings().set_word(si::kWordBackground, 1);
        si::user_settings().set_background_name("mine.jpg");
        view = std::make_unique<CViewScreen>(main, services());
        EXPECT_EQ(si::user_settings().word(si::kWordBackground), 1u);
        ASSERT_EQ(view_state().audio_backgrounds.count(), c.builtin + 1);
        EXPECT_EQ(view_state().audio_backgrounds.pictures.back(), jpeg(500, 0x77));
        fake.mode = 1;
        view->show_background(0, 3, 0);
        EXPECT_EQ(view->slide_index(), int(c.builtin)) << "the user's picture, shown once";
        advance(1000);
        EXPECT_EQ(view->slide_index(), int(c.builtin));
    }
}

// The one rule for the user's picture, whichever screen hands it in: the entry after the
// built-in ones, replacing the one before; never in place of a built-in one.
TEST(ViewStateRecord, TheUsersPictureFollowsTheBuiltInOnes)
{
    struct Case {
        const char* name;
        size_t held;  // pictures in the list before
        size_t after;
    };
    const Case cases[] = {{"the built-in ones in", 3, 4}, {"a user's picture before", 4, 4}, {"one missing", 2, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        view_state_reset();
        ViewState& v = view_state();
        v.audio_background_count = 3;
        for (size_t i = 0; i < c.held; ++i)
            v.audio_backgrounds.add(std::vector<uint8_t>{uint8_t(i)});
        v.set_user_background(std::vector<uint8_t>{0xA1});
        ASSERT_EQ(v.audio_backgrounds.count(), c.after);
        for (size_t i = 0; i < std::min<size_t>(c.after, 3); ++i)
            EXPECT_EQ(v.audio_backgrounds.pictures[i], std::vector<uint8_t>{uint8_t(i)});
        if (c.after == 4) {
            EXPECT_EQ(v.audio_backgrounds.pictures[3], std::vector<uint8_t>{0xA1});
        }
    }
    view_state_reset();
}

TEST_F(Screen, AStoredBackgroundChoiceOutsideThePicturesStartsAtTheFirst)
{
    write_font_file();
    make_view();
    si::user_settings().set_word(si::kWordBackground, 20);  // a user's picture that is not there
    view->show_background(0, 3, 0);
    EXPECT_EQ(view->slide_index(), 0);
}

TEST_F(Screen, TuningShowsTheReceivedTextItemOnceThenTheChannelPictures)
{
    write_font_file();
    inbox_with_item(2, "Title", "Body text");
    make_view();
    view->load_received_item();
    EXPECT_TRUE(handed_to_inbox());
    view->show_background(0, 1, 0);
    EXPECT_EQ(view->slide_list(), &view->received_item());
    view->show_background(0, 1, 0);
    EXPECT_EQ(view->slide_list(), &view->channel_pictures());
    clear_inbox();
}

// A received file is read whole into the received item and handed to the inbox; a file
// that is missing, empty or larger than any picture (8 MiB) is not read, and a loaded
// item is not replaced.
TEST_F(Screen, AReceivedFileBecomesTheItemUnlessItCannotBeAPicture)
{
    write_font_file();
    struct Case {
        const char* name;
        uintmax_t size;  // 0: not created
        bool loaded;
    } const cases[] = {{"QVMAIL01.jpg", 5000, true},
                       {"QVMAIL02.jpg", uintmax_t(8) << 20, true},
                       {"QVMAIL03.jpg", (uintmax_t(8) << 20) + 1, false},
                       {"QVMAIL04.jpg", 0, false}};
    for (const Case& c : cases) {
        const auto file = root / "Vexa Store" / "QV" / "mail" / c.name;
        if (c.size) {
            write(file, jpeg(1000, 7));
            std::filesystem::resize_file(file, c.size);
        }
        inbox_with_item(3, std::string("\\Vexa Store\\QV\\mail\\") + c.name);
        view.reset();
        view = std::make_unique<CViewScreen>(main, services());
        view->load_received_item();
        EXPECT_EQ(handed_to_inbox(), c.loaded) << c.name;
        ASSERT_EQ(view->received_item().count(), c.loaded ? 1u : 0u) << c.name;
        if (c.loaded) {
            EXPECT_EQ(view->received_item().pictures[0].size(), c.size) << c.name;
            EXPECT_EQ(view->received_item().pictures[0][0], 0xFF) << c.name;
            // Loaded once: the next start view keeps it.
            inbox_with_item(3, std::string("\\Vexa Store\\QV\\mail\\") + c.name);
            view->load_received_item();
            EXPECT_FALSE(handed_to_inbox()) << c.name;
            EXPECT_EQ(view->received_item().count(), 1u) << c.name;
        }
        std::filesystem::remove(file);
    }
    clear_inbox();
}

// The control bar from the resource library: the thumbnail frames and the Stop button
// take their bitmaps' places (right-aligned), the recording indicator is drawn from its
// bitmaps, and the Stop button shows its pressed bitmap while the pen holds it.
TEST_F(Screen, TheControlBarIsDrawnFromItsBitmaps)
{
    std::vector<plat::res::ManifestEntry> rows;
    for (const char* f :
         {"tools/respack/manifest.tsv", "tools/respack/manifest.d/chpanel.tsv", "tools/respack/manifest.d/view.tsv"}) {
        const auto text = qvtest::read_file(qvtest::source_dir() / f);
        std::string error;
        const auto part = plat::res::parse_manifest(std::string(text.begin(), text.end()), &error);
        ASSERT_TRUE(error.empty()) << f << ": " << error;
        rows.insert(rows.end(), part.begin(), part.end());
    }
    uitest::Pack pack(rows);
    ASSERT_NE(pack.module, 0u);
    app_state().resourceLibrary = pack.module;
    make_view();
    // Frames 195 x 260 at (204 - 195, row - 2), rows every 264 from 12; the Stop button
    // 60 x 120 with its right edge at 72.
    for (int slot = 0; slot < 3; ++slot)
        EXPECT_EQ(view->thumbnail_rect(slot), (gdi::Rect{9, 10 + 264 * slot, 204, 270 + 264 * slot})) << slot;
    EXPECT_EQ(view->stop_button_rect(), (gdi::Rect{12, 650, 72, 770}));

    record_set_state(RECORD_ACTIVE);
    fake.mode = 2;
    view->paint_osd(false);
    const gdi::Hdc dc = view->back_dc();
    // The indicator's background covers the band from x 2 to 74.
    for (const int y : {300, 600})
        EXPECT_NE(gdi::get_pixel(dc, 3, y), CViewScreen::kKeyColour) << y;
    EXPECT_EQ(gdi::get_pixel(dc, 80, 300), CViewScreen::kKeyColour);
    auto snapshot = [&] {
        std::vector<uint32_t> px;
        for (int y = 650; y < 770; ++y)
            for (int x = 12; x < 72; ++x)
                px.push_back(gdi::get_pixel(dc, x, y));
        return px;
    };
    const auto normal = snapshot();
    view->pen_down(0, 40, 700);
    EXPECT_EQ(view->stop_button_state(), 1);
    const auto pressed = snapshot();
    size_t differ = 0;
    for (size_t i = 0; i < normal.size(); ++i)
        differ += normal[i] != pressed[i];
    EXPECT_GT(differ, normal.size() / 4);
    view->pen_up(0, 40, 700);
    EXPECT_EQ(view->stop_button_state(), 0);
    EXPECT_EQ(snapshot(), normal);
    pump();
    EXPECT_EQ(count("event " + hex(DMBEVT_RECORD_STOP) + " " + hex(0)), 1);
    view.reset();
    app_state().resourceLibrary = 0;
}

TEST_F(Screen, TheReceivedTextPictureIsWhiteTextOnBlackTopDown)
{
    const std::vector<uint16_t> pic = view_render_text_picture(u"[Title] Body");
    ASSERT_EQ(pic.size(), 240u * 320u);
    int lit_top = 0, lit_bottom = 0;
    for (int y = 0; y < 320; ++y)
        for (int x = 0; x < 240; ++x)
            if (pic[size_t(y) * 240 + size_t(x)])
                (y < 20 ? lit_top : lit_bottom) += 1;
    EXPECT_GT(lit_top, 20);  // the first line at the top, not at the bottom
    EXPECT_EQ(lit_bottom, 0);
    // White drawn as 5-5-5 comes out as 0xFFDF in 5-6-5 (green's low bit stays clear).
    bool white = false;
    for (uint16_t v : pic)
        white = white || v == 0xFFDF;
    EXPECT_TRUE(white);
}

// A blank line is a line of its own: it moves the text down one line and keeps every
// character of the text after it (it used to swallow the next one).
TEST_F(Screen, ABlankLineOfTheTextPictureKeepsTheTextAfterIt)
{
    auto lit_rows = [](const std::vector<uint16_t>& pic, int from, int to) {
        int n = 0;
        for (int y = from; y < to; ++y)
            for (int x = 0; x < 240; ++x)
                n += pic[size_t(y) * 240 + size_t(x)] != 0;
        return n;
    };
    const std::vector<uint16_t> plain = view_render_text_picture(u"WM"), blank = view_render_text_picture(u"\nWM");
    EXPECT_EQ(lit_rows(blank, 0, 20), 0);
    EXPECT_EQ(lit_rows(blank, 20, 40), lit_rows(plain, 0, 20));
    EXPECT_GT(lit_rows(plain, 0, 20), 20);
}

// A scan the screen starts opens the re-reception page over it when the overlay is there.
// At the scan's end the page, when it was up, has built the lists and tuned (the tune mode
// no longer waits for the scan); else the screen builds the engine's lists from what the
// scan found and tunes. Either way the service is tuned once, and only a scan the screen
// started is followed.
TEST_F(Screen, AScanItStartedEndsWithTheListsBuiltAndOneServiceTuned)
{
    struct Case {
        const char* name;
        bool overlay;
        uint32_t mode_at_end;  // the tune mode when the scan's end reaches the screen
        Lines log;
        size_t listed;  // the services of the engine's TV list after the end
    };
    const Case cases[] = {
        {"no overlay", false, 8, {"scanning the broadcast", "scan done with 2 services", "tune default"}, 2},
        {"page took the end", true, 2, {"overlay 4 12", "scanning the broadcast", "scan done with 2 services"}, 0},
        {"page gone before the end",
         true,
         8,
         {"overlay 4 12", "scanning the broadcast", "scan done with 2 services", "tune default"},
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake.overlay = c.overlay;
        fake.mode = 2;
        make_view();
        view->on_app_message(DMBEVT_SI_PROGRESS, 0x30000);
        EXPECT_TRUE(log.empty());
        view->stop_and_rescan();
        // What the scan finds: two TV services.
        engine_service(5, 0x80, false);
        engine_service(7, 0x80, false);
        fake.mode = 8;
        view->on_app_message(DMBEVT_SI_PROGRESS, 0x10005);
        fake.mode = c.mode_at_end;
        view->on_app_message(DMBEVT_SI_PROGRESS, 0x30000);
        view->on_app_message(DMBEVT_SI_PROGRESS, 0x30000);
        EXPECT_EQ(log, c.log);
        EXPECT_EQ(si::chlist_part(si::channel_list(), 34)->entries.size(), c.listed);
        view.reset();
    }
}

}  // namespace

namespace {

// A capture is saved under the service's name without its path separators, at the first
// free number, and only while 50 KB or more are free.
TEST_F(Screen, ACaptureIsSavedUnderTheServicesNameWhileThereIsRoom)
{
    fake.service_name = "A/B\\C";
    make_view();
    const std::filesystem::path qv = root / "Vexa Store" / "QV";
    write(qv / "ABC_0001.img", {1});
    write(qv / "ABC_0003.img", {1});
    auto grab = [] {
        CaptureSlot& c = view_state().capture[0];
        c.frame.reset(new uint8_t[115200]);
        std::fill(c.frame.get(), c.frame.get() + 115200, uint8_t(0x80));
    };
    struct Case {
        uint64_t free_bytes;
        int result;
        const char* file;  // written by that capture; null for none
    };
    const Case cases[] = {
        {50 * 1024, 0, "ABC_0002.img"},  // exactly 50 KB: still taken; the gap is filled first
        {50 * 1024 - 1, -1, nullptr},    // 49 KB and a bit: refused
        {1 << 30, 0, "ABC_0004.img"},
    };
    for (const Case& c : cases) {
        plat::set_disk_free_override(c.free_bytes);
        grab();
        const auto before = std::distance(std::filesystem::directory_iterator(qv), {});
        EXPECT_EQ(view->capture_picture(0), c.result) << c.free_bytes;
        const auto after = std::distance(std::filesystem::directory_iterator(qv), {});
        if (c.file) {
            EXPECT_TRUE(std::filesystem::exists(qv / c.file)) << c.file;
            EXPECT_EQ(after, before + 1);
        } else {
            EXPECT_EQ(after, before) << c.free_bytes;
        }
    }
    plat::set_disk_free_override(std::nullopt);
    // Without a name the file is TEST_nnnn.
    EXPECT_EQ(plat::u16_to_utf8(view_capture_path("")), "\\Vexa Store\\QV\\TEST_0001.img");
    EXPECT_EQ(plat::u16_to_utf8(view_capture_path("//")), "\\Vexa Store\\QV\\TEST_0001.img");
}

}  // namespace

namespace {

// The sleep labels are the toolkit's text labels at their full size, inside the sleep area
// (left 340, top 570, right 428, bottom 710) that a cancel clears.
TEST_F(Screen, TheSleepLabelsFillTheSleepAreaAndStayInIt)
{
    make_view();
    view_state().sleep_active = 1;
    view->paint_osd(false);
    const gdi::Hdc dc = view->back_dc();
    int outside = 0, left = 480, right = 0;
    for (int y = 540; y < 760; ++y)
        for (int x = 300; x < 480; ++x) {
            if (gdi::get_pixel(dc, x, y) == CViewScreen::kKeyColour)
                continue;
            if (x < 340 || x >= 428 || y < 570 || y >= 710)
                ++outside;
            left = std::min(left, x);
            right = std::max(right, x);
        }
    EXPECT_EQ(outside, 0);
    // Two lines of text 34 pixels high, one above the other: their ink spans most of
    // the 80 pixels from the lower line's foot to the upper line's top.
    EXPECT_GT(right - left, 60) << left << ".." << right;
}

}  // namespace
