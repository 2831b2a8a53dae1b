// The resource pack: manifest rows, placeholder drawing, and loading bitmaps by number.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "platform/fs/path.h"
#include "platform/kernel/types.h"
#include "platform/res/resources.h"
#include "platform/trace/trace.h"
#include "testsupport.h"

using namespace plat;
using namespace plat::res;

namespace {

TEST(GdiResources, ManifestRowsAndErrors)
{
    std::string error;
    auto rows = parse_manifest("# comment\n"
                               "2195\t232\t545\tnotice\tcorners\n"
                               "\n"
                               "2003\t12\t4\tbar fill\r\n"
                               "99\t0\t4\tzero width\n"
                               "x\t1\t1\tnot a number\n"
                               "7\t1\t1\tbad key\tstripes\n"
                               "8\t1\n",
                               &error);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, 2195u);
    EXPECT_EQ(rows[0].width, 232);
    EXPECT_EQ(rows[0].key, "corners");
    EXPECT_EQ(rows[1].label, "bar fill");
    EXPECT_EQ(rows[1].key, "-");
    for (const char* line : {"line 5", "line 6", "line 7", "line 8"})
        EXPECT_NE(error.find(line), std::string::npos) << line;
}

TEST(GdiResources, TheProjectManifestIsCleanAndColoursAreDistinct)
{
    std::vector<std::filesystem::path> files{qvtest::source_dir() / "tools/respack/manifest.tsv"};
    for (const auto& f : std::filesystem::directory_iterator(qvtest::source_dir() / "tools/respack/manifest.d"))
        if (f.path().extension() == ".tsv")
            files.push_back(f.path());
    std::vector<ManifestEntry> rows;
    for (const auto& file : files) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        auto part = parse_manifest(text.str(), &error);
        EXPECT_EQ(error, "") << file;
        rows.insert(rows.end(), part.begin(), part.end());
    }
    ASSERT_GT(rows.size(), 50u);
    std::set<uint32_t> ids, colours;
    for (const auto& r : rows) {
        EXPECT_TRUE(ids.insert(r.id).second) << "duplicate id " << r.id;
        colours.insert(placeholder_rgb(r.id));
        EXPECT_NE(placeholder_rgb(r.id), 0xFF00FFu);
    }
    // Tests find bitmaps on screen by colour: nearly every id has a colour of its own.
    EXPECT_GE(colours.size(), rows.size() * 9 / 10);
}

TEST(GdiResources, PlaceholderKeysOnlyWhereAsked)
{
    for (const char* key : {"-", "corners", "hollow"}) {
        SCOPED_TRACE(key);
        ManifestEntry e{2039, 80, 80, "volume", key};
        auto s = make_placeholder(e);
        ASSERT_TRUE(s);
        int keyed = 0;
        for (int y = 0; y < 80; ++y)
            for (int x = 0; x < 80; ++x)
                keyed += s->rgb(x, y) == 0xFF00FF;
        if (std::string(key) == "-") {
            EXPECT_EQ(keyed, 0);
        } else if (std::string(key) == "corners") {
            EXPECT_EQ(keyed, 4 * 6);
            EXPECT_EQ(s->rgb(0, 0), 0xFF00FFu);
            EXPECT_EQ(s->rgb(79, 79), 0xFF00FFu);
            EXPECT_NE(s->rgb(40, 0), 0xFF00FFu);
        } else {
            EXPECT_EQ(keyed, 76 * 76);
            EXPECT_NE(s->rgb(1, 1), 0xFF00FFu);
        }
        if (std::string(key) == "-") {
            EXPECT_EQ(s->rgb(5, 75), placeholder_rgb(2039));  // away from the text
        }
    }
}

TEST(GdiResources, BitmapsLoadByNumberFromThePhoneRoot)
{
    auto root = qvtest::scratch_dir("gdi_resources_root");
    set_phone_root(root.string());
    EXPECT_EQ(load_module(u"RAD_UVI.dll"), 0u);
    EXPECT_EQ(last_error(), kErrorModNotFound);

    auto pack = root / "Windows" / "RAD_UVI";
    std::filesystem::create_directories(pack);
    auto s = make_placeholder(ManifestEntry{2180, 50, 70, "OK", "-"});
    ASSERT_TRUE(gdi::save_bmp_file(*s, (pack / "2180.bmp").string()));
    qvtest::write_file(pack / "2181.bmp", std::string("BM broken"));

    Module m = load_module(u"\\Windows\\RAD_UVI.DLL");
    ASSERT_NE(m, 0u);
    gdi::Hbitmap b = load_bitmap(m, 2180);
    ASSERT_NE(b, 0u);
    gdi::BitmapInfo info;
    ASSERT_TRUE(gdi::get_bitmap_info(b, &info));
    EXPECT_EQ(info.width, 50);
    EXPECT_EQ(info.height, 70);
    EXPECT_EQ(info.resource_id, 2180u);
    EXPECT_EQ(gdi::bitmap_surface(b)->rgb(25, 35), s->rgb(25, 35));
    gdi::delete_object(b);
    EXPECT_EQ(load_bitmap(m, 2181), 0u);  // damaged file
    EXPECT_EQ(last_error(), 1813u);
    EXPECT_EQ(load_bitmap(m, 9999), 0u);  // no such number
    EXPECT_TRUE(free_module(m));
    EXPECT_EQ(load_bitmap(m, 2180), 0u);
    set_phone_root("");
}

// A phone root's pack that is damaged or incomplete does not cost the program its
// bitmaps: what it cannot give comes from the build's pack, and that is said once.
TEST(GdiResources, TheBuildsPackStandsInForADamagedPhonePack)
{
    auto root = qvtest::scratch_dir("gdi_resources_fallback_root");
    auto build = qvtest::scratch_dir("gdi_resources_fallback_build");
    set_phone_root(root.string());
    auto phone_pack = root / "Windows" / "RAD_UVI", build_pack = build / "RAD_UVI";
    std::filesystem::create_directories(phone_pack);
    std::filesystem::create_directories(build_pack);
    auto own = make_placeholder(ManifestEntry{2180, 20, 30, "phone", "-"});
    auto good = make_placeholder(ManifestEntry{2181, 20, 30, "build", "-"});
    ASSERT_TRUE(gdi::save_bmp_file(*own, (phone_pack / "2180.bmp").string()));
    ASSERT_TRUE(gdi::save_bmp_file(*good, (build_pack / "2180.bmp").string()));
    ASSERT_TRUE(gdi::save_bmp_file(*good, (build_pack / "2181.bmp").string()));
    ASSERT_TRUE(gdi::save_bmp_file(*good, (build_pack / "2182.bmp").string()));
    qvtest::write_file(phone_pack / "2181.bmp", std::string("BM broken"));
    setenv("QV_RESOURCE_DIR", build.string().c_str(), 1);
    Module m = load_module(u"RAD_UVI.dll");
    ASSERT_NE(m, 0u);
    testing::internal::CaptureStderr();
    std::vector<gdi::Hbitmap> loaded;
    for (uint32_t id : {2180u, 2181u, 2182u, 2181u}) {
        loaded.push_back(load_bitmap(m, id));
        ASSERT_NE(loaded.back(), 0u) << id;
    }
    EXPECT_EQ(load_bitmap(m, 9999), 0u);  // in neither pack
    const std::string said = testing::internal::GetCapturedStderr();
    unsetenv("QV_RESOURCE_DIR");
    // The phone's own good bitmap is its own; the others are the build's.
    EXPECT_EQ(gdi::bitmap_surface(loaded[0])->rgb(10, 15), own->rgb(10, 15));
    EXPECT_EQ(gdi::bitmap_surface(loaded[1])->rgb(10, 15), good->rgb(10, 15));
    EXPECT_EQ(gdi::bitmap_surface(loaded[2])->rgb(10, 15), good->rgb(10, 15));
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_NE(said.find("the build's pack stands in"), std::string::npos) << said;
    EXPECT_NE(said.find(phone_pack.string()), std::string::npos) << said;
    for (gdi::Hbitmap b : loaded)
        gdi::delete_object(b);
    free_module(m);
    set_phone_root("");
}

// A picture loaded again shares its pixels with the loads still alive, yet each bitmap
// stays its own: drawing into one, or taking its surface, changes none of the others;
// and a file replaced on disk is read anew.
TEST(GdiResources, LoadsOfOnePictureShareUntilOneIsChanged)
{
    auto root = qvtest::scratch_dir("gdi_resources_shared");
    set_phone_root(root.string());
    auto pack = root / "Windows" / "RAD_UVI";
    std::filesystem::create_directories(pack);
    const auto picture = make_placeholder(ManifestEntry{2010, 20, 30, "A", "-"});
    ASSERT_TRUE(gdi::save_bmp_file(*picture, (pack / "2010.bmp").string()));
    Module m = load_module(u"RAD_UVI.dll");
    ASSERT_NE(m, 0u);
    const uint32_t original = picture->rgb(10, 15);
    auto pixel = [](gdi::Hbitmap b) { return gdi::bitmap_surface(b)->rgb(10, 15); };

    const gdi::Hbitmap first = load_bitmap(m, 2010), second = load_bitmap(m, 2010), third = load_bitmap(m, 2010);
    ASSERT_TRUE(first && second && third);
    gdi::BitmapInfo a, b;
    ASSERT_TRUE(gdi::get_bitmap_info(first, &a) && gdi::get_bitmap_info(second, &b));
    EXPECT_EQ(a.bits, b.bits);  // one decoded picture

    // Drawn into through a memory DC: only that bitmap changes.
    const gdi::Hdc dc = gdi::create_compatible_dc(0);
    const gdi::Hgdiobj old = gdi::select_object(dc, second);
    const gdi::Hbrush red = gdi::create_solid_brush(0x0000FF);
    ASSERT_TRUE(gdi::fill_rect(dc, gdi::Rect{0, 0, 20, 30}, red));
    gdi::select_object(dc, old);
    gdi::delete_object(red);
    gdi::delete_dc(dc);
    EXPECT_EQ(pixel(second), 0xFF0000u);
    EXPECT_EQ(pixel(first), original);
    EXPECT_EQ(pixel(third), original);

    // Its surface taken and written: the others keep the picture.
    gdi::bitmap_surface(third)->set_rgb(10, 15, 0x00FF00);
    EXPECT_EQ(pixel(third), 0x00FF00u);
    EXPECT_EQ(pixel(first), original);

    // A new picture under the same number, while the old one is still held.
    const auto wider = make_placeholder(ManifestEntry{2011, 24, 30, "B", "-"});
    ASSERT_TRUE(gdi::save_bmp_file(*wider, (pack / "2010.bmp").string()));
    const gdi::Hbitmap fourth = load_bitmap(m, 2010);
    ASSERT_TRUE(gdi::get_bitmap_info(fourth, &a));
    EXPECT_EQ(a.width, 24);
    EXPECT_EQ(pixel(fourth), wider->rgb(10, 15));
    EXPECT_EQ(pixel(first), original);

    for (gdi::Hbitmap h : {first, second, third, fourth})
        gdi::delete_object(h);
    free_module(m);
    set_phone_root("");
}

// A pack in a fresh phone root, for the tests below; the root is cleared at scope end.
struct Pack {
    std::filesystem::path dir;
    Module module = 0;
    explicit Pack(const std::string& name)
    {
        auto root = qvtest::scratch_dir(name);
        set_phone_root(root.string());
        dir = root / "Windows" / "RAD_UVI";
        std::filesystem::create_directories(dir);
        module = load_module(u"RAD_UVI.dll");
    }
    ~Pack()
    {
        free_module(module);
        set_phone_root("");
    }
    // Writes bitmap `id`: a picture of one colour.
    std::string put(uint32_t id, uint32_t rgb, int width = 20, int height = 30) const
    {
        const auto path = dir / (std::to_string(id) + ".bmp");
        auto s = gdi::Surface::create(width, height, gdi::PixelFormat::Xrgb8888);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                s->set_rgb(x, y, rgb);
        EXPECT_TRUE(gdi::save_bmp_file(*s, path.string()));
        return path.string();
    }
};

// The middle pixel of a bitmap drawn keyed onto a grey canvas (grey: nothing drawn).
uint32_t drawn_middle(gdi::Hbitmap b, int width = 20, int height = 30)
{
    const gdi::Hdc dc = gdi::create_compatible_dc(0);
    const gdi::Hbitmap canvas = gdi::create_compatible_bitmap(dc, width, height);
    const gdi::Hgdiobj old = gdi::select_object(dc, canvas);
    gdi::fill_rect(dc, gdi::Rect{0, 0, width, height}, gdi::get_stock_object(gdi::GRAY_BRUSH));
    gdi::transparent_image(dc, 0, 0, width, height, b, 0, 0, width, height, 0xFF00FF);
    const uint32_t rgb = gdi::rgb_from_colorref(gdi::get_pixel(dc, width / 2, height / 2));
    gdi::select_object(dc, old);
    gdi::delete_object(canvas);
    gdi::delete_dc(dc);
    return rgb;
}

// A file that cannot be decoded is refused when it is loaded, whatever is wrong with it:
// the header, the depth, or pixel rows the file does not hold.
TEST(GdiResources, ADamagedFileFailsAtItsLoad)
{
    Pack pack("gdi_resources_damaged");
    ASSERT_NE(pack.module, 0u);
    const auto good = qvtest::read_file(pack.put(2180, 0x336699));
    ASSERT_GT(good.size(), 54u);
    struct Case {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> damage;
    } cases[] = {
        {"not a bitmap",
         [](std::vector<uint8_t>& f) {
             f.assign({'B', 'M', ' ', 'b', 'r', 'o', 'k', 'e', 'n'});
         }},
        {"empty", [](std::vector<uint8_t>& f) { f.clear(); }},
        {"header cut", [](std::vector<uint8_t>& f) { f.resize(40); }},
        {"last row cut", [](std::vector<uint8_t>& f) { f.pop_back(); }},
        {"run-length", [](std::vector<uint8_t>& f) { f[30] = 1; }},
        {"depth 7", [](std::vector<uint8_t>& f) { f[28] = 7; }},
        {"no width", [](std::vector<uint8_t>& f) { f[18] = f[19] = f[20] = f[21] = 0; }},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        auto bytes = good;
        k.damage(bytes);
        qvtest::write_file(pack.dir / "2181.bmp", bytes);
        set_last_error(0);
        EXPECT_EQ(load_bitmap(pack.module, 2181), 0u);
        EXPECT_EQ(last_error(), 1813u);
    }
    // A folder where the file should be.
    std::filesystem::create_directories(pack.dir / "2182.bmp");
    EXPECT_EQ(load_bitmap(pack.module, 2182), 0u);
    EXPECT_EQ(last_error(), 1813u);
}

// A load reads only the header: the pixels are decoded when the bitmap is first drawn,
// and kept from then on for every load of that picture.
TEST(GdiResources, APictureIsDecodedWhenFirstDrawn)
{
    Pack pack("gdi_resources_first_drawn");
    const std::string path = pack.put(2010, 0x336699);
    const gdi::Hbitmap first = load_bitmap(pack.module, 2010);
    ASSERT_NE(first, 0u);
    gdi::Size size;
    ASSERT_TRUE(gdi::get_bitmap_size(first, &size));
    EXPECT_EQ(size.cx, 20);
    EXPECT_EQ(size.cy, 30);

    // Changed on disk before any draw (at the same size): the draw shows the file as it
    // is then, so nothing of it was decoded at the load.
    pack.put(2010, 0x996633);
    EXPECT_EQ(drawn_middle(first), 0x996633u);

    // Once drawn, the picture stays, for this bitmap and for later loads of the file.
    const gdi::Hbitmap second = load_bitmap(pack.module, 2010);
    EXPECT_EQ(drawn_middle(second), 0x996633u);
    const gdi::Hbitmap third = load_bitmap(pack.module, 2010);
    std::filesystem::remove(path);
    EXPECT_EQ(drawn_middle(first), 0x996633u);
    EXPECT_EQ(drawn_middle(third), 0x996633u);
    for (gdi::Hbitmap h : {first, second, third})
        gdi::delete_object(h);
}

// A file that goes, or becomes another picture, between the load and the first draw: the
// draw fails (nothing drawn, as for a deleted bitmap), and the failure is reported with
// the bitmap's number, rather than a blank passing unnoticed.
TEST(GdiResources, AFileSpoiledBeforeItsFirstDrawIsReportedThere)
{
    Pack pack("gdi_resources_spoiled");
    trace::enable(true);
    trace::clear();
    struct Case {
        const char* what;
        uint32_t id;
        std::function<void(const std::string&)> spoil;
        const char* report;
    } cases[] = {
        {"removed", 2040, [](const std::string& p) { std::filesystem::remove(p); }, "can no longer be read"},
        {"cut", 2041, [](const std::string& p) { std::filesystem::resize_file(p, 60); }, "can no longer be read"},
        {"resized", 2042, [&pack](const std::string&) { pack.put(2042, 0x336699, 24, 30); },
         "is no longer the picture that was loaded"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        const std::string path = pack.put(k.id, 0x336699);
        const gdi::Hbitmap b = load_bitmap(pack.module, k.id);
        ASSERT_NE(b, 0u);
        k.spoil(path);
        set_last_error(0);
        EXPECT_EQ(drawn_middle(b), 0x808080u);  // the grey canvas, untouched
        EXPECT_EQ(last_error(), 1813u);
        EXPECT_TRUE(trace::contains("resource", std::to_string(k.id) + ": "));
        EXPECT_TRUE(trace::contains("resource", k.report));
        gdi::BitmapInfo info;
        EXPECT_FALSE(gdi::get_bitmap_info(b, &info));
        EXPECT_TRUE(gdi::delete_object(b));
    }
    trace::enable(false);
}

TEST(GdiResources, TheBuildsPackIsFoundThroughTheResourceDir)
{
    auto root = qvtest::scratch_dir("gdi_resources_empty_root");
    set_phone_root(root.string());
    auto dir = qvtest::bin_dir().parent_path() / "respack";
    QV_REQUIRE(std::filesystem::exists(dir / "RAD_UVI"), "the built resource pack (" + dir.string() + ")");
    setenv("QV_RESOURCE_DIR", dir.c_str(), 1);
    Module m = load_module(u"RAD_UVI.dll");
    ASSERT_NE(m, 0u);
    gdi::Hbitmap b = load_bitmap(m, 2195);
    ASSERT_NE(b, 0u);
    gdi::BitmapInfo info;
    gdi::get_bitmap_info(b, &info);
    EXPECT_EQ(info.width, 232);
    EXPECT_EQ(info.height, 545);
    gdi::delete_object(b);
    free_module(m);
    unsetenv("QV_RESOURCE_DIR");
    set_phone_root("");
}

}  // namespace
