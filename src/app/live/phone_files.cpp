/*
 * Gives the phone root its image font file once: a target already there ends the call with true,
 * untouched. Otherwise the pack's file is copied to a side name and renamed into place.
 */
#include "app/live/phone_files.h"

#include <cstdlib>
#include <filesystem>

#include "platform/fs/path.h"

namespace live {

namespace fs = std::filesystem;

bool install_image_font(const std::string& pack_dir)
{
    const fs::path target = fs::path(plat::phone_root()) / "Windows" / "img_sdmb.fnt";
    std::error_code ec;
    if (fs::exists(target, ec))
        return true;
    std::string dir = pack_dir;
    if (dir.empty())
        if (const char* env = std::getenv("QV_RESOURCE_DIR"))
            dir = env;
    if (dir.empty())
        return false;
    const fs::path source = fs::path(dir) / "img_sdmb.fnt";
    if (!fs::exists(source, ec))
        return false;
    // A failure here needs no test: without the folder the copy below fails and returns false.
    fs::create_directories(target.parent_path(), ec);
    // Copied under another name and renamed, so that a phone never holds half a file.
    const fs::path temp = fs::path(target).concat(".part");
    // Overwriting lets a .part file left by an interrupted run be replaced.
    if (!fs::copy_file(source, temp, fs::copy_options::overwrite_existing, ec))
        return false;
    fs::rename(temp, target, ec);
    if (ec) {
        fs::remove(temp, ec);
        return false;
    }
    return true;
}

}  // namespace live
