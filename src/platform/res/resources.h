// Resource modules: the program loads its bitmaps by number from a resource library
// ("RAD_UVI.dll"). Here a resource library is a folder of BMP files named by number, the
// resource pack: <phone root>/Windows/<name without .dll>/<id>.bmp, or, when the phone
// root has none, $QV_RESOURCE_DIR/<name without .dll>/ (the pack the build makes). A
// bitmap that the phone root's pack lacks or holds damaged is taken from the build's
// pack, and that is said once (one line on stderr) for the pack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/gdi/gdi.h"

namespace plat::res {

using Module = uint32_t;  // 0 is "none"

// Opens the pack of that library name; 0 with last_error() 126 when there is none.
Module load_module(std::u16string_view library_name);
bool free_module(Module m);
std::string module_folder(Module m);

// A new bitmap object holding resource id of the module; 0 (last_error() 1813, resource
// not found) when the pack has no such bitmap or its file is damaged. Only the file's
// header is read here; its pixels are decoded when the bitmap is first drawn. A file
// changed or gone by then is reported there (last_error() 1813 too) and draws nothing.
gdi::Hbitmap load_bitmap(Module m, uint32_t id);

// One manifest row: what the placeholder for a bitmap number looks like.
struct ManifestEntry {
    uint32_t id = 0;
    int width = 0;
    int height = 0;
    std::string label;
    // Where keyed draws show through: "-" nowhere, "corners" the four corner triangles,
    // "hollow" everything inside a 2-pixel frame.
    std::string key = "-";
    // How the artwork draws it (the resource-pack tool's recipe); empty: not drawn yet.
    std::string look;
};
// Reads a manifest: tab-separated id, width, height, label, optional key, optional look;
// '#' starts a comment line. Malformed rows are reported in error (with their line) and skipped.
std::vector<ManifestEntry> parse_manifest(std::string_view text, std::string* error);
// Draws the placeholder bitmap of an entry: a colour derived from the id, a darker
// border, the id and label written at 2700 so they read in the landscape picture, and the
// key colour where the entry asks for it.
std::shared_ptr<gdi::Surface> make_placeholder(const ManifestEntry& e);
// The fill colour of an id's placeholder (never the key colour), as 0x00RRGGBB.
uint32_t placeholder_rgb(uint32_t id);

}  // namespace plat::res
