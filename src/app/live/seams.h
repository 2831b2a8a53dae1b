// The seams of the program: the shell's providers, and every slot of every table by which
// a module reaches the one above it (the viewing screen's
// services; the overlay's and the popups' services; the reception engine's calls up into
// the screens, the recorder and the section handlers), each of which the program's
// wiring must fill. An empty one is never skipped in silence: the program refuses to
// start and names it.
//
// Not listed: the viewing screen's own parts (ViewParts), which the screen binds to the
// toolkit pieces it builds.
#pragma once

#include <string>
#include <vector>

#include "app/live/wiring.h"
#include "shell/shell.h"

namespace live {

// The names of the empty slots ("reception", "view.lists", "media.input", ...) of the
// program's seams, with `config` made by program.config(); empty when every seam is
// connected.
std::vector<std::string> unconnected_seams(Program& program, const ShellConfig& config);

}  // namespace live
