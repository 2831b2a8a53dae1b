/*
 * Turns phone paths into host paths below one root folder. host_path() splits a path at either
 * separator, matches the first component against the known roots and joins the rest behind
 * phone_root(); host_path_mb() converts its text and then goes the same way. The root is read
 * under a mutex at each call, so a change by set_phone_root() reaches later lookups on other
 * threads too. The disk is not consulted, so a returned path need not exist.
 */
#include "platform/fs/path.h"

#include <cstdlib>
#include <mutex>
#include <vector>

#include "platform/kernel/text.h"

namespace plat {
namespace {

struct PhoneRoot {
    std::mutex mutex;
    std::string root;  // empty: the default
};
// The one folder that stands for the phone's file system, for every thread.
PhoneRoot g_root;

std::string default_root()
{
    // A variable set to the empty string counts as unset, here and for HOME below.
    if (const char* env = std::getenv("QV_PHONE_ROOT"); env && *env)
        return env;
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/qv/phone";
}

constexpr std::u16string_view kRoots[] = {u"Vexa Store", u"Windows"};

bool equal_folded(std::u16string_view a, std::u16string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z')
            x = static_cast<char16_t>(x + 32);
        if (y >= u'A' && y <= u'Z')
            y = static_cast<char16_t>(y + 32);
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

std::string phone_root()
{
    std::string r;
    {
        std::lock_guard lock(g_root.mutex);
        r = g_root.root;
    }
    if (r.empty())
        r = default_root();
    // host_path() adds its own '/', so trailing ones go; the size test keeps a root of "/" from
    // becoming empty.
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    return r;
}

void set_phone_root(const std::string& host_dir)
{
    std::lock_guard lock(g_root.mutex);
    g_root.root = host_dir;
}

std::optional<std::string> host_path(std::u16string_view ce_path)
{
    if (ce_path.empty() || (ce_path[0] != u'\\' && ce_path[0] != u'/'))
        return std::nullopt;
    std::vector<std::u16string_view> parts;
    size_t i = 0;
    while (i < ce_path.size()) {
        while (i < ce_path.size() && (ce_path[i] == u'\\' || ce_path[i] == u'/'))
            ++i;
        size_t start = i;
        while (i < ce_path.size() && ce_path[i] != u'\\' && ce_path[i] != u'/') {
            if (ce_path[i] == 0)
                return std::nullopt;
            ++i;
        }
        if (i > start)
            parts.push_back(ce_path.substr(start, i - start));
    }
    if (parts.empty())
        return std::nullopt;
    std::u16string_view root;
    for (std::u16string_view known : kRoots)
        if (equal_folded(parts[0], known))
            root = known;
    if (root.empty())
        return std::nullopt;
    // The known spelling goes in, not the caller's: "/windows//a.txt" ends as "/Windows/a.txt".
    std::string out = phone_root() + "/" + u16_to_utf8(root);
    for (size_t k = 1; k < parts.size(); ++k) {
        // Refused rather than resolved: a joined ".." could climb out of the root folder.
        if (parts[k] == u"." || parts[k] == u"..")
            return std::nullopt;
        out += "/" + u16_to_utf8(parts[k]);
    }
    return out;
}

std::optional<std::string> host_path_mb(std::string_view ce_path_cp949)
{
    return host_path(cp949_to_u16(ce_path_cp949));
}

}  // namespace plat
