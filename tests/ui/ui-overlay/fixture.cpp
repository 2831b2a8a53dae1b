#include "fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/display/compositor.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "testsupport.h"

namespace ovtest {

namespace gdi = plat::gdi;
namespace fs = std::filesystem;

Canvas::Canvas(int w, int h, uint32_t fill_rgb) : width(w), height(h)
{
    gdi::DibHeader hdr;
    hdr.width = w;
    hdr.height = -h;
    hdr.bit_count = 32;
    void* p = nullptr;
    bitmap = gdi::create_dib_section(hdr, &p);
    bits = static_cast<uint32_t*>(p);
    dc = gdi::create_compatible_dc(0);
    old = gdi::select_object(dc, bitmap);
    clear(fill_rgb);
}

Canvas::~Canvas()
{
    gdi::select_object(dc, old);
    gdi::delete_dc(dc);
    gdi::delete_object(bitmap);
}

uint32_t Canvas::rgb(int x, int y) const { return bits[size_t(y) * size_t(width) + size_t(x)] & 0xFFFFFF; }

void Canvas::clear(uint32_t rgb)
{
    std::fill(bits, bits + size_t(width) * size_t(height), rgb);
}

int Canvas::ink(const gdi::Rect& r, uint32_t c) const
{
    int n = 0;
    for (int y = std::max(r.top, 0); y < std::min(r.bottom, height); ++y)
        for (int x = std::max(r.left, 0); x < std::min(r.right, width); ++x)
            n += rgb(x, y) != c;
    return n;
}

std::string Canvas::save(const std::string& name) const
{
    auto s = gdi::bitmap_surface(bitmap);
    const std::string path = (qvtest::scratch_dir("ui-overlay-png") / (name + ".png")).string();
    if (s)
        plat::display::save_png(*s, path);
    return "canvas written to " + path;
}

Pack::Pack()
{
    const fs::path src = qvtest::source_dir() / "tools" / "respack";
    std::vector<fs::path> manifests{src / "manifest.tsv"};
    if (fs::is_directory(src / "manifest.d"))
        for (const auto& e : fs::directory_iterator(src / "manifest.d"))
            if (e.path().extension() == ".tsv")
                manifests.push_back(e.path());
    const auto dir = qvtest::scratch_dir("ui-overlay-pack");
    fs::create_directories(dir / "RAD_UVI");
    for (const auto& m : manifests) {
        std::ifstream in(m);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        for (const auto& e : plat::res::parse_manifest(text.str(), &error)) {
            const fs::path file = dir / "RAD_UVI" / (std::to_string(e.id) + ".bmp");
            if (!fs::exists(file))
                gdi::save_bmp_file(*plat::res::make_placeholder(e), file.string());
        }
    }
    setenv("QV_RESOURCE_DIR", dir.c_str(), 1);
    module = plat::res::load_module(u"RAD_UVI.dll");
}

Pack::~Pack()
{
    plat::res::free_module(module);
    unsetenv("QV_RESOURCE_DIR");
}

int pump()
{
    int n = 0;
    plat::win::Msg m;
    while (plat::win::peek_message(&m, 0, 0, 0, true)) {
        plat::win::dispatch_message(m);
        ++n;
    }
    return n;
}

void register_remote_keys()
{
    g_app.rcKeyDown = plat::win::register_window_message(u"OEM_RC_KEYDOWN");
    g_app.rcKeyLong = plat::win::register_window_message(u"OEM_RC_KEYLONG");
    g_app.rcKeyUp = plat::win::register_window_message(u"OEM_RC_KEYUP");
    g_app.rcKeyUpFail = plat::win::register_window_message(u"OEM_RC_KEYUPFAIL");
}

}  // namespace ovtest
