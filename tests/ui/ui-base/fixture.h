// What the widget tests share: a memory canvas to draw on, a small resource pack of
// placeholder bitmaps, and writing the canvas out when a pixel check fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"

namespace uitest {

// A 32-bit top-down canvas of w x h in a memory DC, filled with one colour.
struct Canvas {
    Canvas(int w = 480, int h = 800, uint32_t fill_rgb = 0x000000);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    uint32_t rgb(int x, int y) const;  // 0x00RRGGBB
    void clear(uint32_t rgb);
    // Pixels that differ from the background inside the rectangle.
    int ink(const plat::gdi::Rect& r, uint32_t background_rgb) const;
    // Writes the canvas as a PNG beside the test's output, named for the test.
    std::string save(const std::string& name) const;
    bool same_as(const Canvas& other) const;

    int width, height;
    plat::gdi::Hdc dc = 0;
    plat::gdi::Hbitmap bitmap = 0;
    plat::gdi::Hgdiobj old = 0;
    uint32_t* bits = nullptr;
};

// A pack "RAD_UVI" of the given placeholder rows in a scratch folder, opened as a module.
struct Pack {
    explicit Pack(const std::vector<plat::res::ManifestEntry>& rows);
    ~Pack();
    plat::res::Module module = 0;
};

}  // namespace uitest
