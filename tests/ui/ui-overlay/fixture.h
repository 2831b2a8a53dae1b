// What the overlay tests share: a memory canvas, the program's own placeholder resource
// pack (every row of the build's manifests), a message pump on the virtual clock, and
// the registered remote-key ids.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"

namespace ovtest {

struct Canvas {
    Canvas(int w = 480, int h = 800, uint32_t fill_rgb = 0x000000);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    uint32_t rgb(int x, int y) const;  // 0x00RRGGBB
    void clear(uint32_t rgb);
    // Pixels inside r that differ from rgb.
    int ink(const plat::gdi::Rect& r, uint32_t rgb) const;
    // Writes a PNG named for the test; gives a message naming the file.
    std::string save(const std::string& name) const;

    int width, height;
    plat::gdi::Hdc dc = 0;
    plat::gdi::Hbitmap bitmap = 0;
    plat::gdi::Hgdiobj old = 0;
    uint32_t* bits = nullptr;
};

// "RAD_UVI" built from tools/respack/manifest.tsv and manifest.d/*.tsv in a scratch
// folder and opened.
struct Pack {
    Pack();
    ~Pack();
    plat::res::Module module = 0;
};

// Delivers every queued message and due timer of this thread; gives how many.
int pump();

// Registers the remote-key messages into AppState (as the shell does at start-up).
void register_remote_keys();

// The colour a placeholder bitmap is filled with, as read back from a canvas.
inline uint32_t colour_of(uint32_t id) { return plat::res::placeholder_rgb(id) & 0xFFFFFF; }

}  // namespace ovtest
