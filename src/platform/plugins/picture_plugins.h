// The phone's picture decoder plug-ins (BMP, GIF, PNG and WBMP components in one
// shared object, qv-pictures.so) and their entries in the plug-in registry
// through which the component manager finds and loads them.
#pragma once

#include <string>

namespace plat {

// The shared object: $QV_PLUGIN_DIR/qv-pictures.so when set, else lib/ beside
// the folder of the running executable (build/bin -> build/lib).
std::string picture_plugin_path();

// Writes (or rewrites) the four classes' entries under HKLM
// "SOFTWARE\Vantrel\product\kvdn\plug_in\<class>" with MAIN_TYPE, SUB_TYPE,
// PRIORITY and path. Returns false when the shared object is not there.
bool install_picture_plugins();

}  // namespace plat
