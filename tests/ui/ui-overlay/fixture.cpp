/*
 * Fills a scratch folder with one placeholder bitmap per manifest id, points the resource loader
 * at it through an environment variable and opens the module; the destructor closes it and clears
 * the variable. Beside that stand a pump that empties the message queue and the registration that
 * gives the remote-key messages their run-time ids. The ids must be in place before a test sends a
 * remote key.
 */
#include "fixture.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/display/compositor.h"
#include "platform/win/win.h"
#include "system/app_state.h"
#include "testsupport.h"

namespace ovtest {

namespace gdi = plat::gdi;
namespace fs = std::filesystem;

Pack::Pack()
{
    const fs::path src = qvtest::source_dir() / "tools" / "respack";
    std::vector<fs::path> manifests{src / "manifest.tsv"};
    if (fs::is_directory(src / "manifest.d"))
        for (const auto& e : fs::directory_iterator(src / "manifest.d"))
            if (e.path().extension() == ".tsv")
                manifests.push_back(e.path());
    const auto dir = qvtest::scratch_dir("ui-overlay-pack");
    fs::create_directories(dir / "RAD_UVI");
    for (const auto& m : manifests) {
        std::ifstream in(m);
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        for (const auto& e : plat::res::parse_manifest(text.str(), &error)) {
            const fs::path file = dir / "RAD_UVI" / (std::to_string(e.id) + ".bmp");
            // An id listed twice keeps the bitmap written first; manifest.tsv is read before the
            // files of manifest.d.
            if (!fs::exists(file))
                gdi::save_bmp_file(*plat::res::make_placeholder(e), file.string());
        }
    }
    // Set before the load below, because the module name alone says nothing of the scratch folder.
    setenv("QV_RESOURCE_DIR", dir.c_str(), 1);
    module = plat::res::load_module(u"RAD_UVI.dll");
}

Pack::~Pack()
{
    plat::res::free_module(module);
    unsetenv("QV_RESOURCE_DIR");
}

int pump()
{
    int n = 0;
    plat::win::Msg m;
    // The loop ends when nothing is left, so messages posted by a handler meanwhile are delivered
    // and counted too.
    while (plat::win::peek_message(&m, 0, 0, 0, true)) {
        plat::win::dispatch_message(m);
        ++n;
    }
    return n;
}

void register_remote_keys()
{
    app_state().rcKeyDown = plat::win::register_window_message(u"OEM_RC_KEYDOWN");
    app_state().rcKeyLong = plat::win::register_window_message(u"OEM_RC_KEYLONG");
    app_state().rcKeyUp = plat::win::register_window_message(u"OEM_RC_KEYUP");
    app_state().rcKeyUpFail = plat::win::register_window_message(u"OEM_RC_KEYUPFAIL");
}

}  // namespace ovtest
