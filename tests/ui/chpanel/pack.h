// The placeholder resource pack of the manifests in the source tree, drawn into a
// scratch folder and opened as the program opens its resource library.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/display/compositor.h"
#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "testsupport.h"

namespace chtest {

// Bitmaps are written by id under RAD_UVI, then QV_RESOURCE_DIR is pointed at the parent folder,
// and only then is the module loaded. The manifest paths are relative, so the tests must run from
// the root of the source tree. The variable is process-wide and is unset at the end, not restored,
// so keep one Pack alive at a time.
struct Pack {
    plat::res::Module module = 0;
    Pack()
    {
        namespace fs = std::filesystem;
        const fs::path dir = qvtest::scratch_dir("chpanel-pack");
        fs::create_directories(dir / "RAD_UVI");
        for (const char* file : {"tools/respack/manifest.tsv", "tools/respack/manifest.d/chpanel.tsv"}) {
            std::ifstream in(file);
            std::stringstream text;
            text << in.rdbuf();
            std::string error;
            for (const auto& e : plat::res::parse_manifest(text.str(), &error))
                plat::gdi::save_bmp_file(*plat::res::make_placeholder(e),
                                         (dir / "RAD_UVI" / (std::to_string(e.id) + ".bmp")).string());
        }
        setenv("QV_RESOURCE_DIR", dir.c_str(), 1);
        module = plat::res::load_module(u"RAD_UVI.dll");
    }
    ~Pack()
    {
        plat::res::free_module(module);
        unsetenv("QV_RESOURCE_DIR");
    }
};

// A 480 x 800 memory canvas of 32-bit pixels.
struct Canvas {
    plat::gdi::Hdc dc = 0;
    plat::gdi::Hbitmap bitmap = 0;
    plat::gdi::Hgdiobj old = 0;
    uint32_t* bits = nullptr;
    Canvas()
    {
        plat::gdi::DibHeader h;
        h.width = 480;
        // A negative height makes the rows run top-down, so bits[0] is the top left pixel and y
        // grows downwards, as rgb() assumes.
        h.height = -800;
        h.bit_count = 32;
        void* p = nullptr;
        bitmap = plat::gdi::create_dib_section(h, &p);
        bits = static_cast<uint32_t*>(p);
        dc = plat::gdi::create_compatible_dc(0);
        old = plat::gdi::select_object(dc, bitmap);
        for (int i = 0; i < 480 * 800; ++i)
            bits[i] = 0x123456;
    }
    ~Canvas()
    {
        // The bitmap has to leave the device context before it is deleted, as GDI requires.
        plat::gdi::select_object(dc, old);
        plat::gdi::delete_dc(dc);
        plat::gdi::delete_object(bitmap);
    }
    // Rows are 480 pixels with no padding, so (10, 2) is bits[970]; x and y must lie inside the
    // canvas. The mask drops the top byte, so colours compare equal whatever it holds.
    uint32_t rgb(int x, int y) const { return bits[y * 480 + x] & 0xFFFFFF; }
    // How many pixels of the rectangle have that colour.
    int count(const plat::gdi::Rect& r, uint32_t rgb_value) const
    {
        // Right and bottom are exclusive: 0, 0, 10, 10 covers 100 pixels, and an empty rectangle
        // gives 0.
        int n = 0;
        for (int y = r.top; y < r.bottom; ++y)
            for (int x = r.left; x < r.right; ++x)
                n += rgb(x, y) == rgb_value;
        return n;
    }
    std::string save(const std::string& name) const
    {
        const auto path = qvtest::scratch_dir("chpanel-png") / (name + ".png");
        if (auto s = plat::gdi::bitmap_surface(bitmap))
            plat::display::save_png(*s, path.string());
        return "canvas written to " + path.string();
    }
};

}  // namespace chtest
