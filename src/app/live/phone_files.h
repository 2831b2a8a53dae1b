// Files the phone carries beside the program: the image font file of the viewing screen
// ("\Windows\img_sdmb.fnt"), which the build draws next to the resource pack.
#pragma once

#include <string>

namespace live {

// Copies the image font file from `pack_dir` (default: $QV_RESOURCE_DIR) into the phone
// root's Windows folder when the phone has none. True when the phone has it afterwards.
bool install_image_font(const std::string& pack_dir = {});

}  // namespace live
