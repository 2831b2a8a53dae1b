// What the storage box looks like, drawn with the bitmaps the build draws from the
// manifests' recipes: the four tabs tell apart by their pictures, and a tab with nothing
// to list shows no preview (the video window behind it still holds the last live
// picture).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "../../../tools/respack/art.h"
#include "../ui-base/fixture.h"
#include "platform/fs/path.h"
#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "testsupport.h"
#include "ui/screens/storage_box.h"
#include "ui/toolkit/ui_state.h"

namespace {

namespace fs = std::filesystem;
using namespace ui;

// The storage box's bitmaps as the build draws them, opened as the program opens its
// resource library.
struct ArtPack {
    plat::res::Module module = 0;
    ArtPack()
    {
        const fs::path dir = qvtest::scratch_dir("storage-look-pack");
        fs::create_directories(dir / "RAD_UVI");
        for (const char* f : {"tools/respack/manifest.tsv", "tools/respack/manifest.d/storage.tsv"}) {
            const auto text = qvtest::read_file(qvtest::source_dir() / f);
            std::string error;
            for (const auto& e : plat::res::parse_manifest(std::string(text.begin(), text.end()), &error)) {
                std::string why;
                auto s = respack::draw_art(e, &why);
                EXPECT_TRUE(s) << e.id << ": " << why;
                if (s)
                    plat::gdi::save_bmp_file(*s, (dir / "RAD_UVI" / (std::to_string(e.id) + ".bmp")).string());
            }
            EXPECT_TRUE(error.empty()) << error;
        }
        setenv("QV_RESOURCE_DIR", dir.c_str(), 1);
        module = plat::res::load_module(u"RAD_UVI.dll");
    }
    ~ArtPack()
    {
        plat::res::free_module(module);
        unsetenv("QV_RESOURCE_DIR");
    }
};

class StorageLook : public ::testing::Test {
protected:
    // Drawing the bitmaps is most of these tests' work: they are drawn once for them all.
    static void SetUpTestSuite() { pack = new ArtPack; }
    static void TearDownTestSuite()
    {
        delete pack;
        pack = nullptr;
    }
    static ArtPack* pack;

    fs::path folder;
    uitest::Canvas canvas{480, 800, 0};
    std::unique_ptr<CStorageBox> box;

    void SetUp() override
    {
        const fs::path root = qvtest::scratch_dir(::testing::UnitTest::GetInstance()->current_test_info()->name());
        plat::set_phone_root(root.string());
        folder = root / "Vexa Store" / "QV";
        fs::create_directories(folder);
        ui_shared() = {};
    }
    void TearDown() override
    {
        box.reset();
        plat::set_phone_root("");
    }
    void open_box()
    {
        box = std::make_unique<CStorageBox>(pack->module, 0);
        box->set_dc(canvas.dc);
        ui_shared().current_view = kViewStorageBox;
        box->reload();
        box->paint(canvas.dc, 0);
    }
    std::vector<uint32_t> pixels(const plat::gdi::Rect& r) const
    {
        std::vector<uint32_t> v;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                v.push_back(canvas.rgb(x, y));
        return v;
    }
    int count(const plat::gdi::Rect& r, uint32_t rgb) const
    {
        int n = 0;
        for (uint32_t p : pixels(r))
            n += p == rgb;
        return n;
    }
};
ArtPack* StorageLook::pack = nullptr;

TEST_F(StorageLook, EachTabShowsItsOwnPicture)
{
    open_box();
    std::vector<std::vector<uint32_t>> tabs;
    for (int t = 0; t < 4; ++t) {
        const plat::gdi::Rect r = box->control_rect(kStoreCtlTab0 + t);
        ASSERT_FALSE(r.empty()) << "tab " << t;
        tabs.push_back(pixels(r));
    }
    // The tabs not chosen are drawn alike but for their pictures: every two differ.
    for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b)
            EXPECT_NE(tabs[size_t(a)], tabs[size_t(b)])
                << "tabs " << a << " and " << b << " look the same; " << canvas.save("storage-tabs");
    // Choosing another tab draws it as the chosen one, still with its own picture.
    const plat::gdi::Rect r2 = box->control_rect(kStoreCtlTab0 + 2);
    box->pen_down(canvas.dc, (r2.left + r2.right) / 2, (r2.top + r2.bottom) / 2);
    box->pen_up(canvas.dc, (r2.left + r2.right) / 2, (r2.top + r2.bottom) / 2);
    box->paint(canvas.dc, 0);
    ASSERT_EQ(box->tab(), 2);
    EXPECT_NE(pixels(r2), tabs[2]);
    EXPECT_NE(pixels(r2), pixels(box->control_rect(kStoreCtlTab0)));
}

TEST_F(StorageLook, AnEmptyTabShowsNoPreview)
{
    const plat::gdi::Rect preview{kStorePreviewRect.left, kStorePreviewRect.top, kStorePreviewRect.right,
                                  kStorePreviewRect.bottom};
    const int area = preview.width() * preview.height();
    open_box();
    EXPECT_EQ(count(preview, kKeyColour), 0) << "the video window shows through; " << canvas.save("storage-empty");
    // With an entry the preview shows through the key colour.
    qvtest::write_file(folder / "cap_0001.img", std::string("\xFF\xD8"));
    box->reload();
    box->paint(canvas.dc, 0);
    EXPECT_EQ(count(preview, kKeyColour), area);
    // A tab without entries of its kind covers it again.
    const plat::gdi::Rect video_tab = box->control_rect(kStoreCtlTab0 + 1);
    box->pen_down(canvas.dc, video_tab.left + 5, video_tab.top + 5);
    box->pen_up(canvas.dc, video_tab.left + 5, video_tab.top + 5);
    EXPECT_EQ(box->tab(), 1);
    EXPECT_EQ(count(preview, kKeyColour), 0);
}

}  // namespace
