// The registry's text file as the phone's storage hands it back: any bytes load or
// are refused whole. What loads must save and load again to the same store, and save
// the second time to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>

#include <unistd.h>

#include "platform/registry/registry.h"

namespace reg = plat::registry;

namespace {

std::string g_dir;

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Every key and value below key, as one text, through the enumeration calls.
void dump(reg::Root root, const std::u16string& key, std::u16string* out, int depth)
{
    if (depth > 64)
        return;
    std::u16string name;
    reg::Value v;
    for (uint32_t i = 0; reg::enum_value(root, key, i, &name, &v) == 0; ++i) {
        reg::Value again;
        if (reg::get_value(root, key, name, &again) != 0 || !(again == v))
            __builtin_trap();  // what enumerates must read back
        *out += key + u"|" + name + u"=" + char16_t(v.type) + v.text + u"\n";
    }
    for (uint32_t i = 0; reg::enum_subkey(root, key, i, &name) == 0; ++i)
        dump(root, key.empty() ? name : key + u"\\" + name, out, depth + 1);
}

std::u16string dump_all()
{
    std::u16string out;
    dump(reg::Root::LocalMachine, u"", &out, 0);
    out += u"--\n";
    dump(reg::Root::CurrentUser, u"", &out, 0);
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (g_dir.empty()) {
        g_dir = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + "/qv-registry-fuzz-" +
                std::to_string(getpid());
        std::atexit([] { (void)!std::system(("rm -rf '" + g_dir + "'").c_str()); });
    }
    const std::string in = g_dir + "/in.txt", first = g_dir + "/first.txt", second = g_dir + "/second.txt";
    if (reg::save_file(in) != 0)  // makes the folder
        __builtin_trap();
    {
        std::ofstream f(in, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(data), std::streamsize(size));
    }
    reg::clear();
    reg::set_dword(reg::Root::CurrentUser, u"Before", u"Kept", 7);
    const uint32_t rc = reg::load_file(in);
    if (rc != 0) {
        uint32_t kept = 0;
        if (rc != reg::kErrorInvalidData || reg::get_dword(reg::Root::CurrentUser, u"Before", u"Kept", &kept) != 0 ||
            kept != 7)
            __builtin_trap();  // a refused file changes nothing
        return 0;
    }
    const std::u16string loaded = dump_all();
    if (reg::save_file(first) != 0)
        __builtin_trap();
    reg::clear();
    if (reg::load_file(first) != 0)
        __builtin_trap();  // what was saved loads
    if (dump_all() != loaded)
        __builtin_trap();  // to the same store
    if (reg::save_file(second) != 0 || slurp(first) != slurp(second))
        __builtin_trap();
    return 0;
}
