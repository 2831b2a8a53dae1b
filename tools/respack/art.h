// The resource pack's artwork: each bitmap is drawn from a short recipe (the manifest's
// look column) in one design: dark glass panels, a blue accent, white icons from the
// system's icon font, hard-edged key colour where the screen shows through.
//
// A recipe is one or more steps separated by '|':
//   STYLE[:ARG]            the whole bitmap in a style (see art.cpp for the list)
//   tile X Y W H [STYLE[:ARG]]
//                          a key-like tile inside a composite bitmap, in the bitmap's own
//                          (portrait) pixels; the style defaults to "key"
// Every bitmap is drawn in the landscape view the user sees (the portrait pixels turned a
// quarter to the right), then turned back, so that icons and digits read upright.
#pragma once

#include <memory>
#include <string>

#include "platform/gdi/surface.h"
#include "platform/res/resources.h"

namespace respack {

// Draws the bitmap of a manifest entry from its look; nullptr with error set when the
// recipe names a style or icon that does not exist.
std::shared_ptr<plat::gdi::Surface> draw_art(const plat::res::ManifestEntry& e, std::string* error);

}  // namespace respack
