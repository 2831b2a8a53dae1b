/*
 * Finds plug-in libraries through registry entries, loads them and lets them register their
 * components with a manager. An object from plugin_loader_create has to be opened on a registry
 * key before entries can be read, enumerated or loaded; each class has a subkey named by its id in
 * hex. Loaded library handles are collected in the object and given up when it is released, so the
 * object must live as long as code from those libraries is in use.
 */
#include "media/runtime/plugin_loader.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include "media/runtime/vec.h"
#include "platform/fs/path.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/library.h"
#include "platform/kernel/text.h"
#include "platform/registry/registry.h"

namespace {

namespace reg = plat::registry;

constexpr size_t kMaxPath = 260;

struct PluginLoader {
    CompObject base;  // first: the ops pointer
    // Handed to each plug-in's registration function; release does not free it, so it must stay
    // valid while plug-ins are being loaded.
    CompManager* manager = nullptr;
    bool open = false;
    std::u16string key;      // the open registry key
    Vec* modules = nullptr;  // loaded library handles
};

// The cast holds because base is the first member of a standard-layout struct; a member placed
// before it would break each operation.
PluginLoader* self_of(CompObject* o) { return reinterpret_cast<PluginLoader*>(o); }

std::u16string subkey_of(const PluginLoader& l, uint32_t class_id)
{
    char name[16];
    // Eight digits with leading zeros: id 0x1A2B looks for the subkey 00001A2B.
    std::snprintf(name, sizeof name, "%08X", class_id);
    std::u16string k = l.key;
    if (!k.empty() && k.back() != u'\\')
        k += u'\\';
    for (const char* c = name; *c; ++c)
        k += static_cast<char16_t>(*c);
    return k;
}

// Like wcstoul(name, 0, 16): leading blanks, an optional "0x", then hex digits.
uint32_t parse_hex(const std::u16string& s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == u' ' || s[i] == u'\t'))
        ++i;
    if (i + 1 < s.size() && s[i] == u'0' && (s[i + 1] == u'x' || s[i + 1] == u'X'))
        i += 2;
    // With 64 bits, one more digit on a 32-bit value cannot wrap before the test below.
    // "123456789" thus ends as 0xFFFFFFFF, "12G4" stops at 0x12, and a name without digits gives
    // 0.
    uint64_t v = 0;
    for (; i < s.size(); ++i) {
        char16_t c = s[i];
        int d = c >= u'0' && c <= u'9'   ? c - u'0'
                : c >= u'a' && c <= u'f' ? c - u'a' + 10
                : c >= u'A' && c <= u'F' ? c - u'A' + 10
                                         : -1;
        if (d < 0)
            break;
        v = v * 16 + static_cast<uint64_t>(d);
        if (v > 0xFFFFFFFFu)
            return 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

int32_t loader_open(CompObject* o, void* path)
{
    if (!o)
        return 2;
    PluginLoader& l = *self_of(o);
    std::u16string key = path ? std::u16string(static_cast<const char16_t*>(path)) : kPluginRegistryPath;
    // The checks come before any change to the object, so a failed open leaves an earlier key in
    // use.
    if (!reg::key_exists(reg::Root::LocalMachine, key))
        return 1;
    // Created once and kept when another key is opened, so libraries loaded under the earlier key
    // are still freed on release.
    if (!l.modules && vec_create(8, 0, &l.modules) != 0)
        return 1;
    l.key = key;
    l.open = true;
    return 0;
}

int32_t loader_release(CompObject* o)
{
    if (!o)
        return 2;
    PluginLoader* l = self_of(o);
    if (l->modules) {
        int32_t count = 0;
        vec_count(l->modules, &count);
        for (int32_t i = 0; i < count; ++i) {
            void* at = nullptr;
            vec_at(l->modules, i, &at);
            void* lib;
            // Slots are raw eight-byte storage, so the handle is copied out the way loader_load
            // copied it in.
            std::memcpy(&lib, at, sizeof lib);
            plat::free_library(lib);
        }
        vec_destroy(l->modules);
    }
    delete l;
    return 0;
}

int32_t loader_get_class_id(CompObject* o, uint32_t* id)
{
    if (!o || !id)
        return 2;
    *id = kPluginLoaderClass;
    return 0;
}

int32_t loader_get_version(CompObject* o, uint32_t* major, uint32_t* minor, uint32_t* build, char16_t* text,
                           uint32_t length)
{
    if (!o)
        return 2;
    if (major)
        *major = 1;
    if (minor)
        *minor = 0;
    if (build)
        *build = 0;
    if (text)
        return version_to_wstr(1, 0, 0, u"05072006", text, length);
    return 0;
}

int32_t loader_read_entry(CompObject* o, uint32_t class_id, CompClassInfo* out)
{
    if (!o || !out)
        return 2;
    PluginLoader& l = *self_of(o);
    if (!l.open)
        return 1;
    const std::u16string k = subkey_of(l, class_id);
    if (!reg::key_exists(reg::Root::LocalMachine, k))
        return 1;
    out->class_id = class_id;
    // All three values are required. On failure out may already hold the class id and some of
    // them, so it is meaningful only when the result is 0.
    if (reg::get_dword(reg::Root::LocalMachine, k, u"MAIN_TYPE", &out->main_type) ||
        reg::get_dword(reg::Root::LocalMachine, k, u"SUB_TYPE", &out->sub_type) ||
        reg::get_dword(reg::Root::LocalMachine, k, u"PRIORITY", &out->priority))
        return 1;
    return 0;
}

// The enumerator is nothing but a subkey index on the heap, which loader_enum_end must delete.
int32_t loader_enum_begin(CompObject* o, uint32_t** out)
{
    if (!o || !out)
        return 2;
    *out = new (std::nothrow) uint32_t(0);
    return *out ? 0 : 4;
}

int32_t loader_enum_next(CompObject* o, uint32_t* e, CompClassInfo* out)
{
    if (!o || !e || !out)
        return 2;
    PluginLoader& l = *self_of(o);
    if (!l.open)
        return 1;
    for (;;) {
        std::u16string name;
        // The index moves on before the entry is examined, so a skipped entry is not met again and
        // the loop ends when the subkeys run out.
        uint32_t index = (*e)++;
        if (reg::enum_subkey(reg::Root::LocalMachine, l.key, index, &name) != 0)
            return 1;
        if (name.size() > 31)  // the name buffer holds 32 characters with the terminator
            continue;
        // The name is parsed and then formatted anew as eight digits, so a subkey named 1A2B
        // counts only if 00001A2B exists with its values.
        if (loader_read_entry(o, parse_hex(name), out) == 0)
            return 0;
    }
}

int32_t loader_enum_end(CompObject* o, uint32_t* e)
{
    if (!o)
        return 2;
    delete e;
    return 0;
}

int32_t loader_load(CompObject* o, uint32_t class_id)
{
    if (!o)
        return 2;
    PluginLoader& l = *self_of(o);
    if (!l.open)
        return 1;
    const std::u16string k = subkey_of(l, class_id);
    // A class without an entry gets 5, which sets it apart from the general failure 1.
    if (!reg::key_exists(reg::Root::LocalMachine, k))
        return 5;
    std::u16string path;
    if (reg::get_string(reg::Root::LocalMachine, k, u"path", &path) != 0 || path.empty() || path.size() >= kMaxPath)
        return 1;
    std::string host;
    // Only a path with a leading backslash is mapped to a host path; others are just converted to
    // UTF-8.
    if (path[0] == u'\\') {
        auto mapped = plat::host_path(path);
        if (!mapped)
            return 1;
        host = *mapped;
    } else {
        host = plat::u16_to_utf8(path);
    }
    plat::LibraryHandle lib = plat::load_library(host);
    if (!lib)
        return 1;
    auto fn = reinterpret_cast<int32_t (*)(CompManager*)>(plat::get_symbol(lib, "APL_RegisterComponents"));
    if (!fn) {
        plat::debug_printf("plug-in %s has no APL_RegisterComponents", host.c_str());
        plat::free_library(lib);
        return 1;
    }
    uint8_t slot[8] = {};
    std::memcpy(slot, &lib, sizeof lib);
    // The library is recorded before its function runs, so release frees it even when registration
    // fails. Loading a class twice adds two records, matching the two load calls.
    if (int32_t s = vec_append(l.modules, slot, nullptr)) {
        plat::free_library(lib);
        return s;
    }
    return fn(l.manager);
}

// The entries are matched by position, so their order must follow the members of PluginLoaderOps.
const PluginLoaderOps kOps = {
    loader_open,      loader_release,  loader_get_class_id, loader_get_version, loader_enum_begin,
    loader_enum_next, loader_enum_end, loader_read_entry,   loader_load,
};

}  // namespace

extern "C" int32_t plugin_loader_create(CompManager* manager, CompObject** out)
{
    if (!manager || !out)
        return 2;
    auto* l = new (std::nothrow) PluginLoader;
    if (!l)
        return 4;
    // The new object is not yet open and has no module list; release copes with that state.
    l->base.ops = &kOps;
    l->manager = manager;
    *out = &l->base;
    return 0;
}
