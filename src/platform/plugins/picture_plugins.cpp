/*
 * Finds the decoder shared object and, when it can be read, writes one registry entry per picture
 * class that points to it. The object itself is not loaded here.
 */
#include "platform/plugins/picture_plugins.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace plat {

namespace {

namespace reg = plat::registry;

constexpr const char16_t* kRoot = u"SOFTWARE\\Vantrel\\product\\kvdn\\plug_in\\";

struct Entry {
    uint32_t class_id, sub_type;
};
// Decoder classes (MAIN_TYPE 0x1000000) by picture type: 1 BMP, 3 GIF, 4 PNG, 5 WBMP.
constexpr Entry kEntries[] = {{0x81001101, 1}, {0x81001103, 3}, {0x81001104, 4}, {0x81001105, 5}};

}  // namespace

std::string picture_plugin_path()
{
    namespace fs = std::filesystem;
    if (const char* dir = std::getenv("QV_PLUGIN_DIR"); dir && *dir)
        return (fs::path(dir) / "qv-pictures.so").string();
    std::error_code ec;
    // The link names the running program; dropping the file name and then its folder turns
    // /x/bin/app into /x/lib/qv-pictures.so. If the link cannot be read, the bare name is left,
    // relative to the working directory.
    fs::path exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "qv-pictures.so";
    return (exe.parent_path().parent_path() / "lib" / "qv-pictures.so").string();
}

bool install_picture_plugins()
{
    const std::string path = picture_plugin_path();
    // Tested before the first write, so a missing object leaves the registry as it was.
    if (access(path.c_str(), R_OK) != 0)
        return false;
    const std::u16string wide = utf8_to_u16(path);
    for (const Entry& e : kEntries) {
        char name[16];
        // Eight hex digits and the terminator fit in the 16 bytes.
        std::snprintf(name, sizeof name, "%08X", e.class_id);
        std::u16string key = kRoot;
        for (const char* c = name; *c; ++c)
            key += static_cast<char16_t>(*c);
        reg::set_dword(reg::Root::LocalMachine, key, u"MAIN_TYPE", 0x1000000);
        reg::set_dword(reg::Root::LocalMachine, key, u"SUB_TYPE", e.sub_type);
        reg::set_dword(reg::Root::LocalMachine, key, u"PRIORITY", 3);
        reg::set_string(reg::Root::LocalMachine, key, u"path", wide);
    }
    return true;
}

}  // namespace plat
