// What the overlay tests share: the widget tests' canvas, the program's own placeholder resource
// pack (every row of the build's manifests), a message pump on the virtual clock, and
// the registered remote-key ids.
#pragma once

#include <cstdint>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"
#include "../ui-base/fixture.h"

namespace ovtest {

// The widget tests' canvas (480 x 800 unless told).
using Canvas = uitest::Canvas;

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
