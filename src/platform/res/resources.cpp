#include "platform/res/resources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <sstream>

#include "platform/fs/path.h"
#include "platform/kernel/text.h"
#include "platform/kernel/types.h"
#include "platform/trace/trace.h"

namespace plat::res {

namespace {

constexpr uint32_t kErrorResourceNotFound = 1813;

struct Modules {
    std::mutex mu;
    std::map<Module, std::string> folders;
    // The build's pack behind a pack of the phone root: what the phone's pack lacks or
    // holds damaged is taken from there.
    std::map<Module, std::string> fallbacks;
    std::set<std::string> told;  // phone packs whose fallback has been said
    Module next = 1;
};

Modules& mods()
{
    static Modules m;
    return m;
}

std::string stem_of(std::u16string_view name)
{
    std::string s = u16_to_utf8(name);
    auto slash = s.find_last_of("\\/");
    if (slash != std::string::npos)
        s = s.substr(slash + 1);
    if (s.size() > 4) {
        std::string ext = s.substr(s.size() - 4);
        for (char& c : ext)
            c = char(std::tolower(static_cast<unsigned char>(c)));
        if (ext == ".dll")
            s.resize(s.size() - 4);
    }
    return s;
}

}  // namespace

Module load_module(std::u16string_view library_name)
{
    namespace fs = std::filesystem;
    const std::string stem = stem_of(library_name);
    if (stem.empty() || stem == "." || stem == "..") {
        set_last_error(kErrorModNotFound);
        return 0;
    }
    std::vector<fs::path> candidates{fs::path(phone_root()) / "Windows" / stem};
    if (const char* dir = std::getenv("QV_RESOURCE_DIR"); dir && *dir)
        candidates.push_back(fs::path(dir) / stem);
    for (size_t i = 0; i < candidates.size(); ++i) {
        std::error_code ec;
        if (fs::is_directory(candidates[i], ec)) {
            std::lock_guard lk(mods().mu);
            Module m = mods().next++;
            mods().folders[m] = candidates[i].string();
            if (i + 1 < candidates.size() && fs::is_directory(candidates[i + 1], ec))
                mods().fallbacks[m] = candidates[i + 1].string();
            return m;
        }
    }
    set_last_error(kErrorModNotFound);
    return 0;
}

bool free_module(Module m)
{
    std::lock_guard lk(mods().mu);
    mods().fallbacks.erase(m);
    return mods().folders.erase(m) > 0;
}

std::string module_folder(Module m)
{
    std::lock_guard lk(mods().mu);
    auto it = mods().folders.find(m);
    return it == mods().folders.end() ? std::string() : it->second;
}

namespace {

// The pictures of the resource files, while any bitmap still holds one: the screens load
// the same picture many times over (every button of a row, every menu), and each load
// gets a bitmap of its own over one shared picture. A picture is only looked at when it
// is loaded (its header, which tells its size and whether it can be decoded at all); its
// pixels are decoded when one of its bitmaps is first drawn, so the many that a session
// never shows cost neither the time nor the memory.
struct Picture {
    std::weak_ptr<gdi::LazyPicture> picture;
    timespec written{};
    off_t size = 0;
};
struct PictureCache {
    std::mutex mu;
    std::map<std::string, Picture> by_path;
};
PictureCache& pictures()
{
    static PictureCache c;
    return c;
}

// Decodes the pixels of a picture whose header was read at its load. Only a file changed
// or gone since then fails here: that is said where it is seen, and the bitmap then draws
// nothing, as a failed draw does.
std::shared_ptr<gdi::Surface> decode_picture(const std::string& path, uint32_t id, int width, int height)
{
    auto s = gdi::load_bmp_file(path);
    if (s && s->width == width && s->height == height)
        return s;
    const char* why = s ? "is no longer the picture that was loaded" : "can no longer be read";
    trace::recordf("resource", "bitmap %u: %s %s", unsigned(id), path.c_str(), why);
    std::fprintf(stderr, "qv: bitmap %u: %s %s: not drawn\n", unsigned(id), path.c_str(), why);
    set_last_error(kErrorResourceNotFound);
    return nullptr;
}

// The picture of a resource file, shared with the loads of it that are still alive (a
// file changed since is a new picture); null when the file is missing, not a regular
// file, or cannot be decoded.
std::shared_ptr<gdi::LazyPicture> picture_of(const std::string& path, uint32_t id)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return nullptr;
    PictureCache& c = pictures();
    {
        std::lock_guard lk(c.mu);
        auto it = c.by_path.find(path);
        if (it != c.by_path.end() && it->second.written.tv_sec == st.st_mtim.tv_sec &&
            it->second.written.tv_nsec == st.st_mtim.tv_nsec && it->second.size == st.st_size)
            if (auto p = it->second.picture.lock())
                return p;
    }
    int width = 0, height = 0;
    if (!gdi::probe_bmp_file(path, &width, &height))
        return nullptr;
    auto p = std::make_shared<gdi::LazyPicture>(
        width, height, [path, id, width, height] { return decode_picture(path, id, width, height); });
    std::lock_guard lk(c.mu);
    c.by_path[path] = Picture{p, st.st_mtim, st.st_size};
    return p;
}

}  // namespace

namespace {

gdi::Hbitmap load_from(const std::string& folder, uint32_t id)
{
    const std::string path = folder + "/" + std::to_string(id) + ".bmp";
    if (auto p = picture_of(path, id))
        return gdi::create_lazy_bitmap(std::move(p), id);
    // What is not a regular file (or not one we can look at) is decoded at once, as a
    // whole, or refused.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(path, ec)) {
        if (auto s = gdi::load_bmp_file(path))
            return gdi::create_shared_bitmap(std::move(s), id);
    }
    return 0;
}

}  // namespace

gdi::Hbitmap load_bitmap(Module m, uint32_t id)
{
    const std::string folder = module_folder(m);
    if (folder.empty()) {
        set_last_error(kErrorInvalidHandle);
        return 0;
    }
    if (gdi::Hbitmap b = load_from(folder, id))
        return b;
    std::string fallback;
    {
        std::lock_guard lk(mods().mu);
        auto it = mods().fallbacks.find(m);
        if (it != mods().fallbacks.end())
            fallback = it->second;
    }
    if (!fallback.empty()) {
        if (gdi::Hbitmap b = load_from(fallback, id)) {
            bool first;
            {
                std::lock_guard lk(mods().mu);
                first = mods().told.insert(folder).second;
            }
            if (first) {
                trace::recordf("resource", "bitmap %u missing or damaged in %s", unsigned(id), folder.c_str());
                std::fprintf(stderr,
                             "qv: the resource pack %s is damaged or incomplete (bitmap %u): the build's pack "
                             "stands in for what it lacks\n",
                             folder.c_str(), unsigned(id));
            }
            return b;
        }
    }
    set_last_error(kErrorResourceNotFound);
    return 0;
}

std::vector<ManifestEntry> parse_manifest(std::string_view text, std::string* error)
{
    std::vector<ManifestEntry> out;
    std::istringstream in{std::string(text)};
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == '#')
            continue;
        std::vector<std::string> cols;
        std::string col;
        std::istringstream ls(line);
        while (std::getline(ls, col, '\t'))
            cols.push_back(col);
        ManifestEntry e;
        char* end = nullptr;
        bool ok = cols.size() >= 4 && cols.size() <= 6;
        if (ok) {
            unsigned long id = std::strtoul(cols[0].c_str(), &end, 10);
            ok = *end == 0 && !cols[0].empty() && id > 0 && id < 0x10000;
            e.id = uint32_t(id);
            long w = std::strtol(cols[1].c_str(), &end, 10);
            ok = ok && *end == 0 && w > 0 && w <= 2048;
            long h = std::strtol(cols[2].c_str(), &end, 10);
            ok = ok && *end == 0 && h > 0 && h <= 2048;
            e.width = int(w);
            e.height = int(h);
            e.label = cols[3];
            if (cols.size() >= 5)
                e.key = cols[4];
            if (cols.size() >= 6)
                e.look = cols[5];
            ok = ok && (e.key == "-" || e.key == "corners" || e.key == "hollow");
        }
        if (!ok) {
            if (error)
                *error += "line " + std::to_string(number) + ": bad row\n";
            continue;
        }
        out.push_back(e);
    }
    return out;
}

uint32_t placeholder_rgb(uint32_t id)
{
    // Spread ids over hues and four brightness levels with a multiplicative hash, at
    // moderate saturation so that white and black text read on any of them; the levels
    // keep neighbouring hues of many ids apart.
    uint32_t h = (id * 2654435761u) >> 16;
    const int hue = int(h % 360);
    static constexpr int kLevels[4] = {200, 180, 160, 220};
    const int s = 150, v = kLevels[(h / 360) % 4];
    const int c = v * s / 255;
    const int x = c * (60 - std::abs(hue % 120 - 60)) / 60;
    const int m = v - c;
    int r = 0, g = 0, b = 0;
    switch (hue / 60) {
    case 0: r = c, g = x; break;
    case 1: r = x, g = c; break;
    case 2: g = c, b = x; break;
    case 3: g = x, b = c; break;
    case 4: r = x, b = c; break;
    default: r = c, b = x; break;
    }
    uint32_t rgb = uint32_t(r + m) << 16 | uint32_t(g + m) << 8 | uint32_t(b + m);
    return rgb == 0xFF00FF ? 0xFE00FF : rgb;  // unreachable at these levels, kept as a guard
}

std::shared_ptr<gdi::Surface> make_placeholder(const ManifestEntry& e)
{
    auto s = gdi::Surface::create(e.width, e.height, gdi::PixelFormat::Xrgb8888);
    if (!s)
        return nullptr;
    const uint32_t fill = placeholder_rgb(e.id);
    const uint32_t border = (fill >> 1) & 0x7F7F7F;
    for (int y = 0; y < e.height; ++y)
        for (int x = 0; x < e.width; ++x) {
            const bool edge = x == 0 || y == 0 || x == e.width - 1 || y == e.height - 1;
            s->set_rgb(x, y, edge ? border : fill);
        }
    // The number and the label, along the portrait y axis (the landscape reading line).
    gdi::Hdc dc = gdi::create_surface_dc(s, nullptr);
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    gdi::set_text_color(dc, 0xFFFFFF);
    const int em = std::clamp(std::min(e.width, e.height) / 3, 8, 20);
    gdi::LogFont lf;
    lf.height = -em;
    lf.escapement = lf.orientation = 2700;
    lf.quality = gdi::ANTIALIASED_QUALITY;
    lf.face = u"NanumGothic";
    gdi::Hfont font = gdi::create_font_indirect(lf);
    gdi::Hgdiobj old = gdi::select_object(dc, font);
    const gdi::Rect clip{1, 1, e.width - 1, e.height - 1};
    const int line = em + em / 4;
    gdi::ext_text_out(dc, e.width - 3, 3, gdi::ETO_CLIPPED, &clip, utf8_to_u16(std::to_string(e.id)));
    if (!e.label.empty())
        gdi::ext_text_out(dc, e.width - 3 - line, 3, gdi::ETO_CLIPPED, &clip, utf8_to_u16(e.label));
    gdi::select_object(dc, old);
    gdi::delete_object(font);
    gdi::delete_dc(dc);

    const uint32_t key = 0xFF00FF;
    if (e.key == "corners") {
        const int n = std::min({3, e.width / 2, e.height / 2});
        for (int i = 0; i < n; ++i)
            for (int j = 0; j + i < n; ++j) {
                s->set_rgb(i, j, key);
                s->set_rgb(e.width - 1 - i, j, key);
                s->set_rgb(i, e.height - 1 - j, key);
                s->set_rgb(e.width - 1 - i, e.height - 1 - j, key);
            }
    } else if (e.key == "hollow") {
        for (int y = 2; y < e.height - 2; ++y)
            for (int x = 2; x < e.width - 2; ++x)
                s->set_rgb(x, y, key);
    }
    return s;
}

}  // namespace plat::res
